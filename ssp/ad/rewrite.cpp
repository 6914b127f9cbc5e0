/*
 * Works on its own copy of the winning bid, mostly by plain text search in the creative rather
 * than by parsing markup. The order of steps shapes the result: the win link and beacon come
 * first, then the pixel or native tracker goes in, then placeholders are filled, and last a VAST
 * creative is copied out before a wrapper may overwrite it.
 */
#include "ssp/ad/rewrite.h"

#include <algorithm>
#include <string_view>

#include "ssp/ad/link_text.h"
#include "ssp/ad/native_trackers.h"
#include "ssp/ad/store_keys.h"
#include "ssp/ad/vast_wrapper.h"
#include "ssp/redisClient/key_space.h"
#include "ssp/textfmt/textfmt.h"

namespace ad {
namespace {

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Copies into a fresh string in one pass and never searches inserted text again. That matters for
// the pixel, whose replacement itself ends in "</div>" and would otherwise match without end.
// `from` must not be empty, or the position would not advance.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (!Contains(text, from)) {
        return;
    }
    std::string out;
    out.reserve(text.size() + to.size());
    std::size_t pos = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, pos)) {
        out.append(text, pos, at - pos);
        out += to;
        pos = at + from.size();
    }
    out.append(text, pos);
    text = std::move(out);
}

}  // namespace

std::string ImpressionPixel(std::string_view beacon) {
    std::string pixel = "<img src=";
    pixel += beacon;
    pixel += " width='0' height='0'/>";
    return pixel;
}

RewrittenWinner RewriteWinner(customapi::CustomResponse w, const RunValues& run, const LinkSettings& links,
                              const PriceKeys& keys, std::optional<double> won_price) {
    RewrittenWinner out;
    const std::string nurl = replaceMacros(w.NURL, w, keys);
    const std::string beacon =
        ImpressionLink(links, w, run.request_id, run.banner_type, run.zone_id, won_price.value_or(w.Price));
    out.win_link = WinLink(links, w, nurl);
    w.NURL = out.win_link;

    std::string& adm = w.Adm;
    const bool vast = Contains(adm, "<VAST");
    if (!vast) {
        const std::string pixel = ImpressionPixel(beacon);
        ReplaceAll(adm, "</div>", pixel + "</div>");
    }
    if (Contains(adm, "native")) {
        if (auto rewritten = AddNativeImpTracker(adm, beacon)) {
            adm = std::move(*rewritten);
        }
    }

    const std::string burl = replaceMacros(w.BURL, w, keys);
    std::string bidder;
    textfmt::AppendInt(bidder, w.Bidderid);
    ReplaceAll(adm, "{ad_network_id}", bidder);
    ReplaceAll(adm, "{days}", "30");
    w.BURL = BillingLink(links, w, burl, run.request_id);

    // Tested again on the creative as it now stands: a native rewrite escapes "<".
    if (Contains(adm, "<VAST")) {
        std::string key = DocumentKey(run.request_id, w);
        std::string link = DocumentLink(links, key);
        // The document key past its kind names the ad: "<request id>:<ad digest>".
        std::string ad = key.substr(std::min(key.size(), redisClient::kDocumentPrefix.size()));
        out.document = StoreRequest{std::move(key), adm, std::move(link)};
        const bool inline_or_wrapper = Contains(adm, "<InLine>") || Contains(adm, "<Wrapper");
        WrapperLinks wrapper{w.AdID, beacon, w.BURL, {}, run.site_id, w.Bidderid, std::move(ad)};
        // "<Linear" cannot match inside "<NonLinearAds>" because of its opening bracket. A
        // creative with both takes this branch and gets no overlay.
        if (Contains(adm, "<Linear") && inline_or_wrapper) {
            wrapper.ad_tag = out.document->link;
            adm = LinearWrapper(wrapper, links);
        } else if (Contains(adm, "<NonLinearAds>") && inline_or_wrapper) {
            std::string overlay_key = OverlayKey(run.request_id, w);
            std::string overlay_link = OverlayLink(links, overlay_key);
            out.overlay = StoreRequest{std::move(overlay_key), adm, std::move(overlay_link)};
            wrapper.ad_tag = out.overlay->link;
            adm = OverlayWrapper(wrapper, links);
        }
    }
    // `adm` refers into `w`, so it must not be used after this move.
    out.winner = std::move(w);
    return out;
}

}  // namespace ad
