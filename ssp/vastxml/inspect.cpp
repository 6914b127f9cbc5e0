#include "ssp/vastxml/inspect.h"

#include <cstddef>

#include "ssp/vastxml/classify.h"
#include "ssp/vastxml/vast_reader.h"
#include "ssp/vastxml/xml_reader.h"
#include "ssp/vastxmlstructs/vast_describe.h"
#include "ssp/vastxmlstructs/xml_chars.h"

namespace vastxml {
namespace {

/// True when the markup's first element is VAST and holds an Ad element, and the whole
/// markup reads without error: a document that is not even that would fail in the player
/// too, and its text may not survive the store's JSON form (invalid UTF-8).
bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const vastxmlstructs::Utf8Char c = vastxmlstructs::DecodeUtf8At(text, i);
        if (!c.valid) {
            return false;
        }
        i += c.length;
    }
    return true;
}

bool IsServableVastWithAd(std::string_view markup) {
    if (!IsValidUtf8(markup)) {
        return false;  // names and declarations are not checked by the reader
    }
    XmlReader reader(markup);
    XmlToken token = reader.Next();
    while (token == XmlToken::kText) {
        token = reader.Next();
    }
    if (token != XmlToken::kStartElement || reader.Name() != vastxmlstructs::kRootElement) {
        return false;
    }
    bool ad = false;
    std::size_t depth = 1;
    for (;;) {
        switch (reader.Next()) {
            case XmlToken::kStartElement:
                ad = ad || (depth == 1 && reader.Name() == "Ad");
                ++depth;
                break;
            case XmlToken::kEndElement:
                --depth;
                break;
            case XmlToken::kText:
                break;
            case XmlToken::kEndOfInput:
                return ad;
            case XmlToken::kError:
                return false;
        }
    }
}

}  // namespace

vastxmlstructs::VastTypes InspectVast(std::string_view markup) {
    vastxmlstructs::VastTypes out;
    switch (ClassifyVast(markup)) {
        case VastKind::kNone:
            // A version or form the records do not cover: the player gets the bidder's
            // document as it came rather than nothing.
            if (IsServableVastWithAd(markup)) {
                out.Document = std::string(markup);
            }
            break;
        case VastKind::kVAST2:
            ReadVastRecord(markup, out.VAST2);
            break;
        case VastKind::kWVAST2:
            ReadVastRecord(markup, out.WVAST2);
            break;
        case VastKind::kVAST3:
            ReadVastRecord(markup, out.VAST3);
            break;
        case VastKind::kWVAST3:
            ReadVastRecord(markup, out.WVAST3);
            break;
        case VastKind::kVAST4:
            ReadVastRecord(markup, out.VAST4);
            break;
        case VastKind::kWVAST4:
            ReadVastRecord(markup, out.WVAST4);
            break;
        case VastKind::kVAST41:
            ReadVastRecord(markup, out.VAST41);
            break;
        case VastKind::kWVAST41:
            ReadVastRecord(markup, out.WVAST41);
            break;
    }
    return out;
}

}  // namespace vastxml
