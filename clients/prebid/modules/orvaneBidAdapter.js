// The Orvane bid adapter for Prebid.js: bids for the page's ad units come from the
// exchange's OpenRTB route ("/openrtb2/auction"), called from the visitor's browser.
//
// Bid params:
//   endpoint     the route's URL, e.g. "https://ssp.example.com/openrtb2/auction" (required)
//   key          the publisher's API key; sent as the "key" query parameter
//   publisherId  the site's publisher id the exchange knows (site.publisher.id), for
//                accounts without keys
//   bidfloor, bidfloorcur   the impression's floor, when the page sets none
//
// Banner, video (instream: the exchange's VAST wrapper is the bid's vastXml) and native
// ad units. The request's tmax is Prebid's timeout; the consent Prebid holds (TCF, US
// privacy, GPP) travels in regs and user.

import { ortbConverter } from 'prebid-src/libraries/ortbConverter/converter.js';
import { registerBidder } from 'prebid-src/src/adapters/bidderFactory.js';
import { BANNER, NATIVE, VIDEO } from 'prebid-src/src/mediaTypes.js';
import { deepAccess, deepSetValue, logWarn, triggerPixel } from 'prebid-src/src/utils.js';

export const BIDDER_CODE = 'orvane';
const DEFAULT_TTL = 300;

// The media type of an answered bid: its mtype, else the only kind its impression
// asked for, else what the markup looks like.
export function mediaTypeOf(bid, imp) {
  const byMtype = { 1: BANNER, 2: VIDEO, 4: NATIVE }[bid.mtype];
  if (byMtype) {
    return byMtype;
  }
  const asked = [BANNER, VIDEO, NATIVE].filter((kind) => imp && imp[kind]);
  if (asked.length === 1) {
    return asked[0];
  }
  const adm = typeof bid.adm === 'string' ? bid.adm.trim() : '';
  if (/^(<\?xml[^>]*>\s*)?<VAST[\s>]/i.test(adm)) {
    return VIDEO;
  }
  if (adm.startsWith('{') && asked.includes(NATIVE)) {
    return NATIVE;
  }
  return BANNER;
}

// Sets `path` when the request has nothing there yet.
function setIfAbsent(request, path, value) {
  if (value !== undefined && value !== null && deepAccess(request, path) === undefined) {
    deepSetValue(request, path, value);
  }
}

// The consent Prebid's consent modules gathered, in the places Prebid itself puts
// them (regs.ext.gdpr, user.ext.consent, regs.ext.us_privacy, regs.gpp, regs.gpp_sid),
// unless the page's first-party data holds them already.
export function addConsent(request, bidderRequest) {
  const gdpr = bidderRequest.gdprConsent;
  if (gdpr) {
    if (typeof gdpr.gdprApplies === 'boolean') {
      setIfAbsent(request, 'regs.ext.gdpr', gdpr.gdprApplies ? 1 : 0);
    }
    setIfAbsent(request, 'user.ext.consent', gdpr.consentString);
  }
  setIfAbsent(request, 'regs.ext.us_privacy', bidderRequest.uspConsent || undefined);
  const gpp = bidderRequest.gppConsent;
  if (gpp) {
    setIfAbsent(request, 'regs.gpp', gpp.gppString);
    setIfAbsent(request, 'regs.gpp_sid', gpp.applicableSections);
  }
}

const converter = ortbConverter({
  context: {
    netRevenue: true,
    ttl: DEFAULT_TTL,
  },
  imp(buildImp, bidRequest, context) {
    const imp = buildImp(bidRequest, context);
    const { bidfloor, bidfloorcur } = bidRequest.params;
    if (imp.bidfloor === undefined && typeof bidfloor === 'number') {
      imp.bidfloor = bidfloor;
      imp.bidfloorcur = bidfloorcur || 'USD';
    }
    if (imp.tagid === undefined) {
      imp.tagid = bidRequest.adUnitCode;
    }
    return imp;
  },
  request(buildRequest, imps, bidderRequest, context) {
    const request = buildRequest(imps, bidderRequest, context);
    const { publisherId } = context.bidRequests[0].params;
    if (publisherId !== undefined && request.site) {
      setIfAbsent(request, 'site.publisher.id', String(publisherId));
    }
    addConsent(request, bidderRequest);
    return request;
  },
  bidResponse(buildBidResponse, bid, context) {
    context.mediaType = mediaTypeOf(bid, context.imp);
    const response = buildBidResponse(bid, context);
    if (response.mediaType === VIDEO && bid.adm) {
      // The answer's nurl is the exchange's win link, not a VAST document: the
      // wrapper in adm is what the player reads.
      delete response.vastUrl;
      response.nurl = bid.nurl;
    }
    return response;
  },
});

// The route's URL for a key: the key in the query, since a page's cross-origin call
// carries no Authorization header without a preflight of its own.
export function endpointUrl(endpoint, key) {
  if (!key) {
    return endpoint;
  }
  const url = new URL(endpoint, window.location.href);
  url.searchParams.set('key', key);
  return url.href;
}

export const spec = {
  code: BIDDER_CODE,
  supportedMediaTypes: [BANNER, VIDEO, NATIVE],

  isBidRequestValid(bid) {
    const params = bid && bid.params;
    if (!params || typeof params.endpoint !== 'string' || params.endpoint === '') {
      logWarn(`${BIDDER_CODE}: params.endpoint is required`);
      return false;
    }
    if (params.key !== undefined && typeof params.key !== 'string') {
      logWarn(`${BIDDER_CODE}: params.key must be a string`);
      return false;
    }
    return true;
  },

  // One request per endpoint and key: each is one account's auction.
  buildRequests(validBidRequests, bidderRequest) {
    const groups = new Map();
    for (const bidRequest of validBidRequests) {
      const url = endpointUrl(bidRequest.params.endpoint, bidRequest.params.key);
      if (!groups.has(url)) {
        groups.set(url, []);
      }
      groups.get(url).push(bidRequest);
    }
    return [...groups].map(([url, bidRequests]) => ({
      method: 'POST',
      url,
      data: converter.toORTB({ bidRequests, bidderRequest }),
      options: { contentType: 'text/plain', withCredentials: true },
    }));
  },

  interpretResponse(response, request) {
    if (!response || !response.body || typeof response.body !== 'object') {
      return [];  // 204: no bid
    }
    return converter.fromORTB({ response: response.body, request: request.data }).bids;
  },

  // The exchange's win link of a bid whose markup was not rendered by the banner
  // path (which adds it as a pixel itself).
  onBidWon(bid) {
    if (bid.mediaType !== BANNER && bid.nurl) {
      triggerPixel(bid.nurl);
    }
  },

  onBidBillable(bid) {
    if (bid.burl) {
      triggerPixel(bid.burl);
    }
  },
};

registerBidder(spec);
