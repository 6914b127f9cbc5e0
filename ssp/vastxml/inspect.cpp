#include "ssp/vastxml/inspect.h"

#include "ssp/vastxml/classify.h"
#include "ssp/vastxml/vast_reader.h"
#include "ssp/vastxml/xml_reader.h"
#include "ssp/vastxmlstructs/vast_describe.h"

namespace vastxml {
namespace {

/// True when the markup's first element is VAST and holds an Ad element.
bool IsVastWithAd(std::string_view markup) {
    XmlReader reader(markup);
    XmlToken token = reader.Next();
    while (token == XmlToken::kText) {
        token = reader.Next();
    }
    if (token != XmlToken::kStartElement || reader.Name() != vastxmlstructs::kRootElement) {
        return false;
    }
    for (;;) {
        switch (reader.Next()) {
            case XmlToken::kStartElement:
                if (reader.Name() == "Ad") {
                    return true;
                }
                if (!reader.SkipElement()) {
                    return false;
                }
                break;
            case XmlToken::kText:
                break;
            case XmlToken::kEndElement:
            case XmlToken::kEndOfInput:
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
            if (IsVastWithAd(markup)) {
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
