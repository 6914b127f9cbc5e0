#pragma once
// Which VAST record a bidder's markup is read into, decided by plain substring tests.

#include <string_view>

namespace vastxml {

/// The record of `VastTypes` chosen for a markup, or none.
enum class VastKind { kNone, kVAST2, kWVAST2, kVAST3, kWVAST3, kVAST4, kWVAST4, kVAST41, kWVAST41 };

/// Tests, in this order, for version="2.0", "3.0", "4.0" and "4.1" (double quotes only); the
/// first version found decides. Within it an in-line ad needs the linear tag and "<InLine>",
/// a wrapper the linear tag and the wrapper tag. The linear tag is "<Linear>" for 2.0 and the
/// prefix "<Linear" later; the wrapper tag is "<Wrapper>" up to 3.0 and the prefix "<Wrapper"
/// for 4.x.
VastKind ClassifyVast(std::string_view markup);

}  // namespace vastxml
