// Loads the report page in Debian's headless Chromium and checks it as a user's
// browser sees it: no console errors, no request leaving the admin listener, the
// three charts drawn with the expected series and points, the tables sortable.
//
//   node report_page.mjs URL SCREENSHOT.png HOURS DSPS
//
// HOURS is the number of hours the page covers, DSPS the number of DSPs with
// revenue in it. Exit status 0 when every check passed; failures are printed.

import { launchChromium } from './chromium.mjs';

const [url, screenshot, hoursText, dspsText] = process.argv.slice(2);
if (!url || !screenshot || !hoursText || !dspsText) {
  console.error('usage: node report_page.mjs URL SCREENSHOT.png HOURS DSPS');
  process.exit(2);
}
const hours = Number(hoursText);
const dsps = Number(dspsText);
const origin = new URL(url).origin;

const failures = [];
const check = (ok, what) => {
  if (!ok) failures.push(what);
};

const browser = await launchChromium({
  viewport: { width: 1280, height: 900 },
  // The admin listener's token, when it wants one (ORVANE_ADMIN_TOKEN).
  extraHTTPHeaders: process.env.ORVANE_ADMIN_TOKEN
    ? { Authorization: `Bearer ${process.env.ORVANE_ADMIN_TOKEN}` }
    : {},
});
const { context } = browser;
try {
  const page = context.pages()[0] ?? (await context.newPage());
  const consoleErrors = [];
  const requests = [];
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') consoleErrors.push(`${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => consoleErrors.push(`page error: ${e.message}`));
  page.on('request', (r) => requests.push(r.url()));

  const response = await page.goto(url, { waitUntil: 'networkidle', timeout: 30000 });
  check(response && response.status() === 200, `page status ${response && response.status()}`);
  check(consoleErrors.length === 0, `console: ${consoleErrors.join(' | ')}`);
  const outside = requests.filter((r) => !r.startsWith(origin + '/') && !r.startsWith('data:'));
  check(outside.length === 0, `requests outside the admin listener: ${outside.join(', ')}`);

  const charts = await page.evaluate(() => {
    const shapes = (id) =>
      Array.from(document.querySelectorAll(`svg#${id} .series`)).map((el) => ({
        tag: el.tagName,
        name: el.getAttribute('data-series'),
        points: el.points.numberOfItems,
        box: el.getBBox().width,
      }));
    return {
      traffic: shapes('traffic-chart'),
      revenue: shapes('revenue-chart'),
      video: shapes('video-chart'),
    };
  });
  const expectSeries = (name, list, count, tag, points) => {
    check(list.length === count, `${name}: ${list.length} series, expected ${count}`);
    for (const s of list) {
      check(s.tag === tag, `${name} ${s.name}: a ${s.tag}, expected ${tag}`);
      check(s.points === points, `${name} ${s.name}: ${s.points} points, expected ${points}`);
      check(hours < 2 || s.box > 100, `${name} ${s.name}: drawn ${s.box} wide`);
    }
  };
  expectSeries('traffic', charts.traffic, 4, 'polyline', hours);
  expectSeries('revenue', charts.revenue, dsps, 'polygon', 2 * hours);
  expectSeries('video', charts.video, 5, 'polyline', hours);

  // Sorting: a click on the revenue heading orders the DSP rows by revenue.
  const order = async () =>
    page.$$eval('#dsp-table tbody tr', (rows) => rows.map((r) => Number(r.cells[5].getAttribute('data-value'))));
  await page.click('#dsp-table thead th:nth-child(6)');
  const up = await order();
  check(up.every((v, i) => i === 0 || up[i - 1] <= v), `ascending revenue: ${up}`);
  await page.click('#dsp-table thead th:nth-child(6)');
  const down = await order();
  check(down.every((v, i) => i === 0 || down[i - 1] >= v), `descending revenue: ${down}`);
  await page.click('#dsp-table thead th:nth-child(1)');
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: screenshot });
  check(consoleErrors.length === 0, `console after clicks: ${consoleErrors.join(' | ')}`);
} finally {
  await browser.close();
}

if (failures.length > 0) {
  for (const f of failures) console.error('FAIL', f);
  process.exit(1);
}
console.log('report page: all checks passed');
