/*
 * Checks ClassifyVast against short markup fragments, one per row, with the kind each must give.
 * The fragments are mostly unclosed, which does not matter because the classifier only looks for
 * substrings.
 */
#include "ssp/vastxml/classify.h"

#include <gtest/gtest.h>

namespace vastxml {
namespace {

// Several rows differ from a passing one in a single detail, so a failure points at one substring.
// With version 3.0, a wrapper tag with attributes gives none because "<Wrapper>" is searched with
// its bracket; the same tag under 4.0 passes, since only "<Wrapper" is searched there.
TEST(ClassifyVast, FollowsTheVersionTableAndItsQuirks) {
    struct Case {
        const char* name;
        const char* markup;
        VastKind kind;
    };
    // The "no linear" row holds "<NonLinearAds>", which does not contain "<Linear" because the
    // bracket is followed by "Non". The two rows with 2.0 inside a 4.1 document show that a
    // version text counts wherever it stands, not just in the root element.
    const Case cases[] = {
        {"2.0 in-line", R"(<VAST version="2.0"><Ad><InLine><Linear>)", VastKind::kVAST2},
        {"2.0 wrapper", R"(<VAST version="2.0"><Ad><Wrapper><Linear>)", VastKind::kWVAST2},
        {"2.0 linear with attributes", R"(<VAST version="2.0"><InLine><Linear skipoffset="5">)",
         VastKind::kNone},
        {"2.0 wrapper with attributes", R"(<VAST version="2.0"><Wrapper a="1"><Linear>)", VastKind::kNone},
        {"3.0 in-line, linear with attributes", R"(<VAST version="3.0"><InLine><Linear skipoffset="5">)",
         VastKind::kVAST3},
        {"3.0 wrapper", R"(<VAST version="3.0"><Wrapper><Linear>)", VastKind::kWVAST3},
        {"3.0 wrapper with attributes", R"(<VAST version="3.0"><Wrapper fallbackOnNoAd="1"><Linear>)",
         VastKind::kNone},
        {"4.0 in-line", R"(<VAST version="4.0"><InLine><Linear>)", VastKind::kVAST4},
        {"4.0 wrapper with attributes", R"(<VAST version="4.0"><Wrapper fallbackOnNoAd="1"><Linear>)",
         VastKind::kWVAST4},
        {"4.1 in-line", R"(<VAST version="4.1"><InLine><Linear>)", VastKind::kVAST41},
        {"4.1 wrapper", R"(<VAST version="4.1"><Wrapper><Linear>)", VastKind::kWVAST41},
        {"in-line wins over wrapper", R"(<VAST version="4.1"><Wrapper><InLine><Linear>)", VastKind::kVAST41},
        {"in-line needs its >", R"(<VAST version="4.1"><InLine x="1"><Linear>)", VastKind::kNone},
        {"4.1 holding 2.0 elsewhere, read as 2.0",
         R"(<VAST version="4.1"><InLine><AdSystem version="2.0"/><Linear>)", VastKind::kVAST2},
        {"4.1 holding 2.0 elsewhere, no 2.0 linear",
         R"(<VAST version="4.1"><InLine><AdSystem version="2.0"/><Linear skipoffset="1">)", VastKind::kNone},
        {"single quotes", R"(<VAST version='4.1'><InLine><Linear>)", VastKind::kNone},
        {"other version", R"(<VAST version="4.2"><InLine><Linear>)", VastKind::kNone},
        {"no linear", R"(<VAST version="3.0"><InLine><NonLinearAds>)", VastKind::kNone},
        {"letter case counts", R"(<VAST version="3.0"><inline><Linear>)", VastKind::kNone},
        {"empty", "", VastKind::kNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyVast(c.markup), c.kind) << c.name;
    }
}

}  // namespace
}  // namespace vastxml
