// A web player's VAST client (@dailymotion/vast-client) in Debian's headless Chromium, against
// the ads the service answers with. Two modes:
//
//   node vast_player.mjs corpus INPUT.json OUTPUT.json
//     INPUT: {"ours": "https://HOST/", "documents": [{"name", "served", "bidder"}, ...]}
//     For each document the client reads `served` (the creative of the service's answer: its
//     wrapper, followed to the service) and, separately, `bidder` (the bidder's own document),
//     both as a player given the markup does. What the player sees must be the same, less the
//     trackers whose links start with `ours`, which must be there: both impressions, and the
//     wrapper's event links on every linear or non-linear creative. OUTPUT gets the counts and
//     every difference; the exit status is 1 when there is a difference.
//
//   node vast_player.mjs playback INPUT.json OUTPUT.json
//     INPUT: {"served"}: the client follows the wrapper `served`, plays the linear creative's
//     first media file in a <video>, and its tracker
//     fires as playback passes: impression, start, quartiles, mute, unmute, pause, resume,
//     complete. OUTPUT gets the events the tracker emitted and every request the page made.
//
// The page comes from a server of this script on 127.0.0.1 (a page the browser fetched from this
// machine, as Chromium lets such a page call the service here); requests to 127.0.0.1 go out;
// every other request (such as a sample's own error pixel) is refused and listed in OUTPUT as
// "refused".

import { readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './chromium.mjs';

const [mode, inputPath, outputPath] = process.argv.slice(2);
if (!['corpus', 'playback'].includes(mode) || !inputPath || !outputPath) {
  console.error('usage: node vast_player.mjs corpus|playback INPUT.json OUTPUT.json');
  process.exit(2);
}
const input = JSON.parse(readFileSync(inputPath, 'utf8'));
const here = dirname(fileURLToPath(import.meta.url));
const clientSource = readFileSync(join(here, 'node_modules/@dailymotion/vast-client/dist/vast-client.js'));

const page_html = `<!doctype html><html><head><meta charset="utf-8"><title>player</title></head><body>
<video id="player" width="320" height="180" playsinline></video>
<script type="module">
import { VASTClient, VASTTracker } from '/vast-client.js';
window.VAST = { VASTClient, VASTTracker };
document.title = 'ready';
</script></body></html>`;

const server = createServer((request, response) => {
  const path = new URL(request.url, 'http://x').pathname;
  if (path === '/') {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(page_html);
  } else if (path === '/vast-client.js') {
    response.writeHead(200, { 'Content-Type': 'text/javascript' });
    response.end(clientSource);
  } else {
    response.writeHead(404);
    response.end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await launchChromium({ ignoreHTTPSErrors: true },  // the service's test certificate
  ['--autoplay-policy=no-user-gesture-required']);
const { context } = browser;
const output = { requests: [], refused: [], console: [] };
let status = 0;
try {
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === '127.0.0.1') {
      return route.continue();
    }
    output.refused.push(url.href);
    return route.abort();
  });
  const page = context.pages()[0] ?? (await context.newPage());
  page.on('request', (r) => output.requests.push(r.url()));
  page.on('console', (m) => output.console.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => output.console.push(`page error: ${e.message}`));
  await page.goto(origin + '/', { waitUntil: 'load', timeout: 30000 });
  await page.waitForFunction(() => document.title === 'ready', null, { timeout: 10000 });

  if (mode === 'corpus') {
    status = await corpus(page);
  } else {
    status = await playback(page);
  }
} catch (e) {
  output.failure = String(e && e.stack ? e.stack : e);
  status = 1;
} finally {
  await browser.close();
  server.close();
}
writeFileSync(outputPath, JSON.stringify(output, null, 1));
process.exit(status);

// ---- What the player sees ----------------------------------------------------------------------

/// Reads one document in the page as a player given the markup does; every ad resolved.
async function read(page, markup) {
  return page.evaluate(async (text) => {
    const client = new window.VAST.VASTClient();
    const parser = client.getParser();
    const warnings = [];
    const errors = [];
    parser.on('VAST-warning', (w) => warnings.push(`${w.parentElement}: ${w.message.trim()}`));
    parser.on('VAST-error', (e) => errors.push(e.ERRORCODE));
    const xml = new DOMParser().parseFromString(text, 'text/xml');
    try {
      const response = await client.parseVAST(xml, { resolveAll: true, timeout: 5000 });
      return { ads: JSON.parse(JSON.stringify(response.ads)), warnings, errors };
    } catch (e) {
      return { ads: [], failure: String(e), warnings, errors };
    }
  }, markup);
}

function urlsOf(list) {
  return (list || []).map((t) => (typeof t === 'string' ? t : t.url));
}

/// The parts of an ad a player acts on, with trackers as lists of links.
function viewOf(ad) {
  const creatives = (ad.creatives || []).map((c) => {
    const common = { type: c.type, id: c.id, adId: c.adId, apiFramework: c.apiFramework, universalAdIds: c.universalAdIds };
    if (c.type === 'linear') {
      return {
        ...common,
        duration: c.duration,
        skipDelay: c.skipDelay,
        mediaFiles: c.mediaFiles,
        mezzanine: c.mezzanine,
        interactiveCreativeFile: c.interactiveCreativeFile,
        closedCaptionFiles: c.closedCaptionFiles,
        trackingEvents: c.trackingEvents,
        clickThrough: c.videoClickThroughURLTemplate && urlsOf([c.videoClickThroughURLTemplate])[0],
        clickTracking: urlsOf(c.videoClickTrackingURLTemplates),
        customClick: urlsOf(c.videoCustomClickURLTemplates),
        icons: (c.icons || []).map((i) => ({
          ...i,
          iconClickTrackingURLTemplates: urlsOf(i.iconClickTrackingURLTemplates),
        })),
        adParameters: c.adParameters,
      };
    }
    if (c.type === 'nonlinear') {
      return {
        ...common,
        trackingEvents: c.trackingEvents,
        variations: (c.variations || []).map((v) => ({
          ...v,
          nonlinearClickTrackingURLTemplates: urlsOf(v.nonlinearClickTrackingURLTemplates),
        })),
      };
    }
    return {
      ...common,
      required: c.required,
      variations: (c.variations || []).map((v) => ({
        ...v,
        companionClickTrackingURLTemplates: urlsOf(v.companionClickTrackingURLTemplates),
      })),
    };
  });
  return {
    impressions: urlsOf(ad.impressionURLTemplates),
    errors: urlsOf(ad.errorURLTemplates),
    verifications: ad.adVerifications,
    creatives,
  };
}

/// Takes the links starting with `ours` out of the view's impressions and tracking events;
/// returns them as {impressions: [...], events: [[creative index, event, link]...]}.
function takeOurs(view, ours) {
  const taken = { impressions: [], events: [] };
  view.impressions = view.impressions.filter((u) => !(u.startsWith(ours) && taken.impressions.push(u)));
  view.creatives.forEach((c, i) => {
    if (!c.trackingEvents) return;
    for (const [event, links] of Object.entries(c.trackingEvents)) {
      c.trackingEvents[event] = links.filter((u) => !(u.startsWith(ours) && taken.events.push([i, event, u])));
      if (c.trackingEvents[event].length === 0) delete c.trackingEvents[event];
    }
  });
  return taken;
}

/// Lists sorted where order carries no meaning for a player, so that a tracker merged in
/// front or behind compares equal.
function canonical(value) {
  if (Array.isArray(value)) {
    const items = value.map(canonical);
    return items.every((v) => typeof v === 'string') ? [...items].sort() : items;
  }
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.keys(value).sort().map((k) => [k, canonical(value[k])]));
  }
  return value;
}

/// Paths where two values differ, at most `limit`.
function differences(a, b, path = '', out = [], limit = 12) {
  if (out.length >= limit) return out;
  if (JSON.stringify(a) === JSON.stringify(b)) return out;
  if (a && b && typeof a === 'object' && typeof b === 'object') {
    for (const k of new Set([...Object.keys(a), ...Object.keys(b)])) {
      differences(a[k], b[k], `${path}/${k}`, out, limit);
    }
    return out;
  }
  out.push(`${path}: bidder's ${JSON.stringify(a)}, through the wrapper ${JSON.stringify(b)}`);
  return out;
}

/// Warnings of the first list that the second does not account for, one for one.
function extraWarnings(wrapped, direct) {
  const left = [...direct];
  return wrapped.filter((w) => {
    const at = left.indexOf(w);
    if (at < 0) return true;
    left.splice(at, 1);
    return false;
  });
}

async function corpus(page) {
  const ours = input.ours;
  const linearEvents = ['start', 'firstQuartile', 'midpoint', 'thirdQuartile', 'complete', 'pause', 'mute',
    'fullscreen', 'unmute', 'creativeView', 'acceptInvitation', 'rewind', 'resume'];
  const overlayEvents = ['creativeView', 'adExpand', 'adCollapse', 'acceptInvitation', 'close',
    'overlayViewDuration', 'otherAdInteraction', 'minimize'];
  const counts = { documents: 0, read_directly: 0, compared: 0, no_ad_through_wrapper: 0, ads: 0,
    media_files: 0, trackers: 0, extra_warnings: 0, passed_through: 0 };
  const documents = [];
  for (const doc of input.documents) {
    counts.documents++;
    const direct = await read(page, doc.bidder);
    const wrapped = await read(page, doc.served);
    const result = { name: doc.name, direct_ads: direct.ads.length, wrapped_ads: wrapped.ads.length, problems: [] };
    documents.push(result);
    if (direct.ads.length === 0) {
      result.skipped = direct.failure || 'the client finds no ad in the bidder\'s document';
      continue;
    }
    counts.read_directly++;
    if (wrapped.ads.length === 0) {
      counts.no_ad_through_wrapper++;
      result.problems.push(`no ad through the wrapper (errors ${wrapped.errors.join(',')}${wrapped.failure ? ', ' + wrapped.failure : ''})`);
      continue;
    }
    counts.compared++;
    // A creative with neither a linear nor a non-linear part goes out as the bidder sent it.
    const passedThrough = doc.served === doc.bidder;
    if (passedThrough) counts.passed_through++;
    if (wrapped.ads.length !== direct.ads.length) {
      result.problems.push(`${wrapped.ads.length} ads through the wrapper, ${direct.ads.length} from the bidder`);
    }
    direct.ads.forEach((ad, n) => {
      if (!wrapped.ads[n]) return;
      counts.ads++;
      const expected = viewOf(ad);
      const seen = viewOf(wrapped.ads[n]);
      const taken = takeOurs(seen, ours);
      const beacon = taken.impressions.filter((u) => u.includes('/imp_url?'));
      const billing = taken.impressions.filter((u) => u.includes('/billing_notice?'));
      if (passedThrough) {
        // nothing of ours to look for
      } else if (beacon.length !== 1 || billing.length !== 1 || taken.impressions.length !== 2) {
        result.problems.push(`ad ${n}: our impressions ${JSON.stringify(taken.impressions)}`);
      }
      seen.creatives.forEach((c, i) => {
        const events = c.type === 'linear' ? linearEvents : c.type === 'nonlinear' ? overlayEvents : [];
        const got = taken.events.filter(([at]) => at === i);
        const eventsGot = got.map(([, e]) => e).sort();
        // The tracking links of the wrapper of the creative's kind, each on its event once.
        if (events.length > 0 && got.length > 0 && JSON.stringify(eventsGot) !== JSON.stringify([...events].sort())) {
          result.problems.push(`ad ${n} creative ${i} (${c.type}): our events ${JSON.stringify(eventsGot)}`);
        }
        if (events.length === 0 && got.length > 0) {
          result.problems.push(`ad ${n} creative ${i} (${c.type}): our events on a ${c.type} creative`);
        }
        for (const [, event, link] of got) {
          if (!link.includes('/vast_tracking?') || !link.includes('&event=')) {
            result.problems.push(`ad ${n} creative ${i}: ${event} link ${link}`);
          }
        }
      });
      const trackedKinds = new Set(taken.events.map(([at]) => seen.creatives[at].type));
      const kinds = new Set(seen.creatives.map((c) => c.type).filter((t) => t !== 'companion'));
      if (!passedThrough && kinds.size > 0 && ![...kinds].some((k) => trackedKinds.has(k))) {
        result.problems.push(`ad ${n}: none of our event links on its ${[...kinds].join('/')} creatives`);
      }
      counts.trackers += taken.impressions.length + taken.events.length;
      for (const c of expected.creatives) counts.media_files += (c.mediaFiles || []).length;
      for (const d of differences(canonical(expected), canonical(seen))) {
        result.problems.push(`ad ${n}${d}`);
      }
    });
    const extra = extraWarnings(wrapped.warnings, direct.warnings);
    if (extra.length > 0) {
      counts.extra_warnings += extra.length;
      result.problems.push(`warnings the bidder's document does not cause: ${JSON.stringify(extra)}`);
    }
  }
  output.counts = counts;
  output.documents = documents;
  const failing = documents.filter((d) => d.problems.length > 0);
  for (const d of failing) {
    console.log(`${d.name}:\n  ${d.problems.join('\n  ')}`);
  }
  console.log(JSON.stringify(counts));
  // Refused requests are the documents' own links (error pixels the client fires for an ad it
  // cannot play): kept off the network, and no fault of the wrapper.
  return failing.length === 0 ? 0 : 1;
}

// ---- One ad played ----------------------------------------------------------------------------

async function playback(page) {
  const result = await page.evaluate(async (markup) => {
    const client = new window.VAST.VASTClient();
    const xml = new DOMParser().parseFromString(markup, 'text/xml');
    const response = await client.parseVAST(xml, { resolveAll: true, timeout: 5000 });
    const ad = response.ads[0];
    if (!ad) return { failure: 'no ad' };
    const creative = ad.creatives.find((c) => c.type === 'linear');
    if (!creative || creative.mediaFiles.length === 0) return { failure: 'no linear creative with a media file' };
    const tracker = new window.VAST.VASTTracker(client, ad, creative);
    const emitted = [];
    for (const e of ['creativeView', 'start', 'firstQuartile', 'midpoint', 'thirdQuartile', 'complete', 'mute',
      'unmute', 'pause', 'resume']) {
      tracker.on(e, () => emitted.push(e));
    }
    const video = document.getElementById('player');
    // Steps taken as playback passes their times: mute, unmute, pause (resumed 200 ms later).
    const steps = [
      [0.3, () => { video.muted = true; }],
      [0.6, () => { video.muted = false; }],
      [0.9, () => { video.pause(); setTimeout(() => video.play(), 200); }],
    ];
    let pausedByUs = false;
    const done = new Promise((resolve, reject) => {
      video.addEventListener('playing', () => tracker.trackImpression());
      video.addEventListener('timeupdate', () => {
        tracker.setProgress(video.currentTime);
        if (steps.length > 0 && video.currentTime >= steps[0][0]) steps.shift()[1]();
      });
      video.addEventListener('volumechange', () => tracker.setMuted(video.muted));
      video.addEventListener('pause', () => {
        if (!video.ended) {
          pausedByUs = true;
          tracker.setPaused(true);
        }
      });
      video.addEventListener('play', () => {
        if (pausedByUs) tracker.setPaused(false);
      });
      video.addEventListener('ended', () => {
        tracker.complete();
        resolve();
      });
      video.addEventListener('error', () => reject(new Error(`media error ${video.error && video.error.code}`)));
      setTimeout(() => reject(new Error('playback did not end within 20 s')), 20000);
    });
    video.src = creative.mediaFiles[0].fileURL;
    await video.play();
    await done;
    return { emitted, duration: creative.duration, media: video.currentSrc, played: video.currentTime };
  }, input.served);
  Object.assign(output, result);
  // Tracking pixels go out as images after the last event: give them time to leave.
  await page.waitForTimeout(1500);
  return result.failure ? 1 : 0;
}
