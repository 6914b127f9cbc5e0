/*
 * Picks the record kind for a markup by searching its raw text, without parsing it. The table is
 * walked from top to bottom, and the first version text found settles the outcome, even if that
 * outcome is none.
 */
#include "ssp/vastxml/classify.h"

#include <array>

namespace vastxml {
namespace {

struct VersionRule {
    std::string_view version;
    std::string_view linear;
    std::string_view wrapper;
    VastKind in_line_kind;
    VastKind wrapper_kind;
};

constexpr std::array<VersionRule, 4> kRules{{
    {R"(version="2.0")", "<Linear>", "<Wrapper>", VastKind::kVAST2, VastKind::kWVAST2},
    {R"(version="3.0")", "<Linear", "<Wrapper>", VastKind::kVAST3, VastKind::kWVAST3},
    {R"(version="4.0")", "<Linear", "<Wrapper", VastKind::kVAST4, VastKind::kWVAST4},
    {R"(version="4.1")", "<Linear", "<Wrapper", VastKind::kVAST41, VastKind::kWVAST41},
}};

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

VastKind ClassifyVast(std::string_view markup) {
    for (const VersionRule& rule : kRules) {
        if (!Contains(markup, rule.version)) {
            continue;
        }
        // Later rules are not tried: a 4.1 document that also contains version="2.0" but no
        // "<Linear>" ends here.
        if (!Contains(markup, rule.linear)) {
            return VastKind::kNone;
        }
        // Tested before the wrapper, so markup holding both counts as in-line.
        if (Contains(markup, "<InLine>")) {
            return rule.in_line_kind;
        }
        return Contains(markup, rule.wrapper) ? rule.wrapper_kind : VastKind::kNone;
    }
    return VastKind::kNone;
}

}  // namespace vastxml
