#pragma once
// The bid request one DSP receives: the upstream's request as it came, every
// member in its place and every byte of it kept, with only the changes below.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ssp/openrtb/json_text.h"

namespace openrtb {

/// Where a request carries the supply chain and the privacy signals: OpenRTB
/// 2.5 in extensions (source.ext.schain, regs.ext.gdpr, regs.ext.us_privacy,
/// user.ext.consent, user.ext.eids), 2.6 in places of their own (source.schain,
/// regs.gdpr, regs.us_privacy, user.consent, user.eids).
enum class Layout { k25, k26 };

/// The layout a DSP entry's "ver" asks for: "2.6" the 2.6 places, any other the 2.5 ones.
Layout LayoutOf(std::string_view ver);

/// What changes for one DSP.
struct DspEdits {
    std::string_view request_id;  // "id": ours in place of the upstream's
    std::int64_t tmax = 0;        // "tmax": what is left for the DSP, in ms
    std::int64_t at = 0;          // "at": the DSP entry's; 0 keeps the upstream's
    const std::vector<std::string>* cur = nullptr;  // "cur": the entry's; none or empty keeps the upstream's
    Layout layout = Layout::k25;
    /// The supply chain the DSP gets (JSON text), put in the layout's place in
    /// place of the upstream's; empty: the upstream's, moved into the layout.
    std::string_view schain;
};

/// `object` with the named members moved into `to`'s places: out of its "ext"
/// for 2.6, into it for 2.5. A member already in the target place stays and the
/// other copy goes; an "ext" the move leaves empty goes too. Nothing to move:
/// `object` as it is.
std::string ToLayout(std::string_view object, std::initializer_list<std::string_view> names, Layout to);

/// The body for one DSP, from the top members of the upstream request
/// (Members(text)): "id", "tmax", "at" and "cur" as `edits` says (added when the
/// upstream has none), "source", "regs" and "user" in the layout asked for (the
/// source holding `edits.schain` when given, made when the upstream has none),
/// and every other member as the upstream wrote it, in its order.
std::string DspBody(const std::vector<Member>& upstream, const DspEdits& edits);

/// The supply chain object `source` (a request's "source" member, JSON text)
/// carries: its 2.6 "schain", else its "ext"."schain"; empty when none.
std::string_view SupplyChainOf(std::string_view source);

}  // namespace openrtb
