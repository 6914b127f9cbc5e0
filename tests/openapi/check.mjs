// Checks docs/openapi.yaml: the document against the OpenAPI 3.1 schema, every
// response example against its own schema, and, given a running service, every
// request example against the live route (its answer's status must be one the
// document lists, and a JSON answer must match that response's schema).
//   node check.mjs SPEC [BASE_URL DSP_URL]
// DSP_URL replaces every "ping_url" of the examples, so no call leaves 127.0.0.1.
import { readFileSync } from "node:fs";
import { Validator } from "@seriousme/openapi-schema-validator";
import Ajv2020 from "ajv/dist/2020.js";
import YAML from "yaml";

const [specPath, base, dspUrl] = process.argv.slice(2);
const failures = [];
const fail = (what) => failures.push(what);

const validator = new Validator();
const result = await validator.validate(specPath);
if (!result.valid) {
    fail("document: " + JSON.stringify(result.errors));
}
const spec = YAML.parse(readFileSync(specPath, "utf8"));

// Resolves local "#/..." references, recursively.
function deref(node) {
    if (Array.isArray(node)) {
        return node.map(deref);
    }
    if (node && typeof node === "object") {
        if (typeof node.$ref === "string" && node.$ref.startsWith("#/")) {
            let target = spec;
            for (const part of node.$ref.slice(2).split("/")) {
                target = target[part];
            }
            return deref(target);
        }
        return Object.fromEntries(Object.entries(node).map(([k, v]) => [k, deref(v)]));
    }
    return node;
}

const ajv = new Ajv2020({ strict: false, allErrors: true });
function matches(schema, value, where) {
    if (!schema) {
        return;
    }
    const check = ajv.compile(schema);
    if (!check(value)) {
        fail(where + ": " + ajv.errorsText(check.errors));
    }
}

function withDsp(value) {
    if (Array.isArray(value)) {
        return value.map(withDsp);
    }
    if (value && typeof value === "object") {
        return Object.fromEntries(
            Object.entries(value).map(([k, v]) => [k, k === "ping_url" && dspUrl ? dspUrl : withDsp(v)]));
    }
    return value;
}

async function call(method, url, body, op, where) {
    const init = { method, redirect: "manual", signal: AbortSignal.timeout(10000) };
    if (body !== undefined) {
        init.body = JSON.stringify(body);
        init.headers = { "Content-Type": "application/json" };
    }
    const answer = await fetch(url, init);
    const text = await answer.text();
    const documented = op.responses[String(answer.status)];
    if (!documented) {
        fail(`${where}: status ${answer.status} is not documented (${text.slice(0, 200)})`);
        return;
    }
    const schema = documented.content?.["application/json"]?.schema;
    if (schema) {
        let parsed;
        try {
            parsed = JSON.parse(text);
        } catch (e) {
            fail(`${where}: answer is not JSON: ${text.slice(0, 200)}`);
            return;
        }
        matches(schema, parsed, `${where}: answer ${answer.status}`);
    }
    console.log(`${where}: ${answer.status}`);
}

for (const [path, item] of Object.entries(spec.paths)) {
    for (const [method, rawOp] of Object.entries(item)) {
        const op = deref(rawOp);
        const where = `${method.toUpperCase()} ${path}`;
        for (const [status, response] of Object.entries(op.responses)) {
            for (const [type, content] of Object.entries(response.content ?? {})) {
                for (const [name, example] of Object.entries(content.examples ?? {})) {
                    matches(content.schema, example.value, `${where} ${status} example ${name} (${type})`);
                }
            }
        }
        const requestExamples = op.requestBody?.content?.["application/json"]?.examples ?? {};
        for (const [name, example] of Object.entries(requestExamples)) {
            matches(op.requestBody.content["application/json"].schema, example.value, `${where} example ${name}`);
            if (base) {
                await call(method.toUpperCase(), base + path, withDsp(example.value), op, `${where} example ${name}`);
            }
        }
        if (base && !op.requestBody) {
            const query = new URLSearchParams();
            for (const p of op.parameters ?? []) {
                if (p.in === "query" && p.example !== undefined) {
                    query.append(p.name, String(p.example));
                }
            }
            await call(method.toUpperCase(), `${base}${path}?${query}`, undefined, op, `${where} parameter examples`);
        }
    }
}

if (failures.length > 0) {
    for (const f of failures) {
        console.error(f);
    }
    process.exit(1);
}
console.log("openapi: document and examples check");
