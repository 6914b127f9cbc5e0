#include "ssp/vastxml/inspect.h"

#include "ssp/vastxml/classify.h"
#include "ssp/vastxml/vast_reader.h"

namespace vastxml {

vastxmlstructs::VastTypes InspectVast(std::string_view markup) {
    vastxmlstructs::VastTypes out;
    switch (ClassifyVast(markup)) {
        case VastKind::kNone:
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
