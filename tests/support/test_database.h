#pragma once
// Integration tests only: a ClickHouse database of the test's own, made from the
// shipped schema (or the cluster schema), so that its rows and roll-ups never meet
// another test's.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ssp/clickConnect/test_query.h"

namespace testsupport {

/// The text of `schema_path` (which names the database "Orvane") for database `db`.
inline std::string SchemaFor(const std::string& db, const std::string& schema_path) {
    std::ifstream in(schema_path);
    std::stringstream schema;
    schema << in.rdbuf();
    std::string text = schema.str();
    for (auto at = text.find("Orvane"); at != std::string::npos; at = text.find("Orvane", at)) {
        text.replace(at, 6, db);
    }
    return text;
}

/// Creates `db` with every table of `schema_path`.
/// Returns the first failing statement, or empty text.
inline std::string CreateTestDatabase(const std::string& db, const std::string& schema_path) {
    std::stringstream statements(SchemaFor(db, schema_path));
    for (std::string s; std::getline(statements, s, ';');) {
        if (auto at = s.find("CREATE"); at != std::string::npos) {
            if (clickConnect::testing::QueryTsv(s.substr(at)).rfind("ERROR", 0) == 0) {
                return s;
            }
        }
    }
    return {};
}

/// The cluster schema of `schema_path` under the database name `db`, applied on the
/// cluster server at `node` ("host:port") with clickhouse-client; `scratch` is a
/// folder for the edited schema. Empty text, or what failed.
inline std::string CreateClusterTestDatabase(const std::string& db, const std::string& schema_path,
                                             const std::string& node, const std::string& scratch) {
    const std::string file = scratch + "/" + db + ".sql";
    std::ofstream(file) << SchemaFor(db, schema_path);
    std::string host;
    std::string port;
    clickConnect::SplitHostPort(node, host, port);
    const std::string command =
        "clickhouse-client --host " + host + " --port " + port + " --multiquery < " + file + " 2>&1";
    const int status = std::system(command.c_str());
    std::remove(file.c_str());
    return status == 0 ? "" : "schema failed on " + node;
}

/// The parts of `text` between `sep`, empty ones left out.
inline std::vector<std::string> SplitText(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, sep);) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

}  // namespace testsupport
