/*
 * Works out the privacy values that both OpenRTB layouts need and copies the right set into the
 * bid request. PrivacyOf prepares both variants up front; PlacePrivacy then only selects, so it
 * can run repeatedly on one BidRequest, provided br.Privacy was filled first.
 */
#include "ssp/request25/privacy.h"

#include "ssp/request25/json_members.h"
#include "ssp/textfmt/textfmt.h"

namespace request25 {

Layout LayoutFor(std::string_view ver) { return ver == "2.6" ? Layout::kOpenRtb26 : Layout::kOpenRtb25; }

std::string RegsExt25(const customapi::RawJson& ext, std::int64_t gdpr, std::string_view us_privacy) {
    std::vector<JsonMember> members;
    if (gdpr != 0) {
        std::string n;
        textfmt::AppendInt(n, gdpr);
        members.push_back({"gdpr", std::move(n)});
    }
    if (!us_privacy.empty()) {
        members.push_back({"us_privacy", JsonText(us_privacy)});
    }
    // Without this return an empty ext would come back from WithMembers as {} and be sent as an
    // empty object.
    if (members.empty()) {
        return ext.json;
    }
    return WithMembers(ext.json, members);
}

std::string UserExt25(const customapi::RawJson& ext, std::string_view consent) {
    if (consent.empty()) {
        return ext.json;
    }
    return WithMembers(ext.json, {{"consent", JsonText(consent)}});
}

PrivacySignals PrivacyOf(const customapi::CustomRequest& req) {
    PrivacySignals p;
    if (req.Regs) {
        p.gdpr = req.Regs->Gdpr;
        p.us_privacy = req.Regs->Ccpa;
        p.regs_ext = req.Regs->Ext;
        // Reads the three fields set just above, so it has to come after them.
        p.regs_ext25.json = RegsExt25(p.regs_ext, p.gdpr, p.us_privacy);
    }
    if (req.User) {
        p.user_ext = req.User->Ext;
        p.user_ext25.json = UserExt25(p.user_ext, req.User->Consent);
    }
    return p;
}

void PlacePrivacy(BidRequest& br, Layout layout) {
    const PrivacySignals& p = br.Privacy;
    const bool v26 = layout == Layout::kOpenRtb26;
    if (br.Regs) {
        // Both layouts assign every field, because the bidder before may have had the other one:
        // after a 2.6 bidder with gdpr 1, a 2.5 bidder needs GDPR back at 0.
        br.Regs->GDPR = v26 ? p.gdpr : 0;
        br.Regs->USPrivacy = v26 ? p.us_privacy : std::string();
        br.Regs->Ext = v26 ? p.regs_ext : p.regs_ext25;
    }
    if (br.User) {
        br.User->Ext = v26 ? p.user_ext : p.user_ext25;
    }
}

}  // namespace request25
