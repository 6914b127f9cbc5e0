#include "ssp/ad/vast_wrapper.h"

#include "ssp/vastxmlstructs/vast_xml_writer.h"

namespace ad {

const WrapperEvent kLinearEvents[13] = {
    {"start", "start"},
    {"firstQuartile", "firstquartile"},
    {"midpoint", "midpoint"},
    {"thirdQuartile", "thirdquartile"},
    {"complete", "complete"},
    {"pause", "pause"},
    {"mute", "mute"},
    {"fullscreen", "fullscreen"},
    {"unmute", "unmute"},
    {"creativeView", "creativeView"},
    {"acceptInvitation", "acceptInvitation"},
    {"rewind", "rewind"},
    {"resume", "resume"},
};

const std::string_view kOverlayEvents[8] = {
    "creativeView",        "adExpand",           "adCollapse", "acceptInvitation", "close",
    "overlayViewDuration", "otherAdInteraction", "minimize",
};

namespace {

// Values placed into attributes come from the bidder: escaped so that a quote or
// "<" in an ad id cannot break the document the player parses.
void AppendAttributeValue(std::string& out, std::string_view value) {
    vastxmlstructs::AppendXmlEscaped(out, value);
}

// The links are percent-encoded, so they cannot hold "]]>"; one CDATA section each.
void AppendTracking(std::string& out, std::string_view event, std::string_view link, bool space_after_cdata) {
    out += "\t\t\t\t\t\t";
    out += "<Tracking event=\"";
    out += event;
    out += "\"><![CDATA[";
    out += link;
    out += space_after_cdata ? "]]> </Tracking>\n" : "]]></Tracking>\n";
}

std::string WrapperHead(const WrapperLinks& links) {
    std::string out = "<VAST version=\"4.1\"><Ad id=\"";
    AppendAttributeValue(out, links.ad_id);
    // allowMultipleAds: without it a VAST 3 or 4 player must skip every ad of the bidder's
    // document that carries a sequence, which most do; with it the player plays the ads it
    // would play from the bidder's document directly.
    out += ":0.0-0\" >\n\t<Wrapper allowMultipleAds=\"true\">\n";
    out += "\t\t<AdSystem><![CDATA[Orvane Server]]></AdSystem>\n";
    out += "\t\t<Impression>\n\t\t\t<![CDATA[";
    out += links.impression;
    out += "]]>\n\t\t</Impression>\n\t\t<Impression>\n\t\t\t<![CDATA[";
    out += links.billing;
    out += "]]>\n\t\t</Impression>\n\t\t<VASTAdTagURI><![CDATA[";
    out += links.ad_tag;
    out += "]]></VASTAdTagURI>\n";
    return out;
}

}  // namespace

std::string LinearWrapper(const WrapperLinks& links, const LinkSettings& s) {
    std::string out = WrapperHead(links);
    out += "\t\t<Creatives>\n\t\t\t<Creative>\n\t\t\t\t<Linear>\n\t\t\t\t\t<TrackingEvents>\n";
    for (const WrapperEvent& e : kLinearEvents) {
        // Only the last event has a space between its CDATA section and the end tag.
        const bool last = &e == &kLinearEvents[std::size(kLinearEvents) - 1];
        AppendTracking(out, e.attribute, TrackingLink(s, links.site_id, links.bidder_id, links.ad, e.link_value), last);
    }
    out +=
        "\t\t\t\t\t</TrackingEvents>\n\t\t\t\t</Linear>\n\t\t\t</Creative>\n\t\t</Creatives>\n"
        "\t</Wrapper>\n</Ad></VAST>";
    return out;
}

std::string OverlayWrapper(const WrapperLinks& links, const LinkSettings& s) {
    std::string out = WrapperHead(links);
    out += "\t\t<Creatives>\n\t\t\t<Creative id=\"";
    AppendAttributeValue(out, links.ad_id);
    out += "\" sequence=\"1\">\n\t\t\t\t<NonLinearAds>\n\t\t\t\t\t<TrackingEvents>\n";
    for (std::string_view event : kOverlayEvents) {
        AppendTracking(out, event, TrackingLink(s, links.site_id, links.bidder_id, links.ad, event), false);
    }
    out +=
        "\t\t\t\t\t</TrackingEvents>\n\t\t\t\t</NonLinearAds>\n"
        "\t\t\t</Creative>\n\t\t</Creatives>\n\t</Wrapper>\n</Ad></VAST>";
    return out;
}
}  // namespace ad
