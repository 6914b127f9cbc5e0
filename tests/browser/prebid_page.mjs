// A publisher's page with Prebid.js and the Orvane adapter (clients/prebid) in Debian's
// headless Chromium.
//
//   node prebid_page.mjs INPUT.json OUTPUT.json
//     INPUT: {"page": "http://127.0.0.1:PORT/page.html"}: the page, served by the test (its
//     origin is the one the account lists). The page runs one Prebid.js auction of a banner
//     and a video unit, renders the banner through Prebid.js and fetches the video's VAST.
//     OUTPUT: the page's outcome (window.orvaneTest), its console messages and page errors,
//     every request it made and the requests that failed. Exit status 1 when the page did
//     not finish.
//
// Requests to 127.0.0.1 go out; every other request is refused and listed as "refused".

import { readFileSync, writeFileSync } from 'node:fs';
import { launchChromium } from './chromium.mjs';

const [inputPath, outputPath] = process.argv.slice(2);
if (!inputPath || !outputPath) {
  console.error('usage: node prebid_page.mjs INPUT.json OUTPUT.json');
  process.exit(2);
}
const input = JSON.parse(readFileSync(inputPath, 'utf8'));

const browser = await launchChromium({ ignoreHTTPSErrors: true });  // the service's test certificate
const { context } = browser;
const output = { requests: [], failed: [], refused: [], console: [], errors: [] };
let status = 0;
try {
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === '127.0.0.1' || url.protocol === 'blob:' || url.protocol === 'about:') {
      return route.continue();
    }
    output.refused.push(url.href);
    return route.abort();
  });
  const page = context.pages()[0] ?? (await context.newPage());
  context.on('request', (r) => output.requests.push(r.url()));
  context.on('requestfailed', (r) => output.failed.push(`${r.url()}: ${r.failure()?.errorText}`));
  page.on('console', (m) => output.console.push({ type: m.type(), text: m.text() }));
  page.on('pageerror', (e) => output.errors.push(String(e && e.stack ? e.stack : e)));
  await page.goto(input.page, { waitUntil: 'load', timeout: 30000 });
  await page.waitForFunction(() => window.orvaneTest && window.orvaneTest.done, null, { timeout: 30000 });
  // The banner's pixels load once it is written into its frame: give them time to leave.
  await page.waitForTimeout(1500);
  output.page = await page.evaluate(() => window.orvaneTest);
  output.bannerFrame = await page.evaluate(() => {
    const frame = document.querySelector('#banner-slot iframe');
    return frame ? frame.contentWindow.document.body.innerHTML : null;
  });
} catch (e) {
  output.failure = String(e && e.stack ? e.stack : e);
  status = 1;
} finally {
  await browser.close();
}
writeFileSync(outputPath, JSON.stringify(output, null, 1));
process.exit(status);
