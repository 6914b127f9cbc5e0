/*
 * Builds the outgoing OpenRTB 2.5 bid request from the service's own ad request. FormCommonObjects
 * runs first and copies what bidders have in common, going down through one copy function per
 * object; SetDspFields then writes one bidder's values into the same request. The copy functions
 * take their input by const reference and return new objects, leaving optional parts unset where
 * the source has none. Privacy signals are stored beside the request and put in place by a
 * separate step.
 */
#include "ssp/request25/form.h"

#include "ssp/request25/privacy.h"

namespace request25 {

namespace {

Banner CopyBanner(const customapi::Banner& b) {
    return Banner{.W = b.W, .H = b.H, .Pos = b.Pos, .Mimes = b.Mimes, .ID = b.ID};
}

// Shared by video and audio; the order of the companions is kept.
std::vector<Banner> CopyCompanions(const std::vector<customapi::Banner>& list) {
    std::vector<Banner> out;
    out.reserve(list.size());
    for (const auto& b : list) {
        out.push_back(CopyBanner(b));
    }
    return out;
}

// Serves both an impression's video and the video of a native asset. Zeros are copied as they are:
// the defaults for Linearity and Sequence belong to the writing step, so a 0 is still a 0 here.
Video CopyVideo(const customapi::Video& v) {
    Video o;
    o.Mimes = v.Mimes;
    o.MinDuration = v.MinDuration;
    o.MaxDuration = v.MaxDuration;
    o.Protocols = v.Protocols;
    o.Protocol = v.Protocol;
    o.W = v.W;
    o.H = v.H;
    o.StartDelay = v.StartDelay;
    o.Placement = v.Placement;
    o.Linearity = v.Linearity;
    o.Skip = v.Skip;
    o.SkipMin = v.SkipMin;
    o.SkipAfter = v.SkipAfter;
    o.Sequence = v.Sequence;
    o.BAttr = v.BAttr;
    o.MaxExtended = v.MaxExtended;
    o.MinBitrate = v.MinBitrate;
    o.MaxBitrate = v.MaxBitrate;
    o.BoxingAllowed = v.BoxingAllowed;
    o.PlaybackMethod = v.PlaybackMethod;
    o.Delivery = v.Delivery;
    o.Pos = v.Pos;
    o.CompanionAd = CopyCompanions(v.CompanionAd);
    o.API = v.Api;
    o.CompanionType = v.CompanionType;
    o.Ext = v.Ext;
    return o;
}

Audio CopyAudio(const customapi::Audio& a) {
    Audio o;
    o.Mimes = a.Mimes;
    o.MinDuration = a.MinDuration;
    o.MaxDuration = a.MaxDuration;
    o.Protocols = a.Protocols;
    o.StartDelay = a.StartDelay;
    o.Sequence = a.Sequence;
    o.BAttr = a.BAttr;
    o.MaxExtended = a.MaxExtended;
    o.MinBitrate = a.MinBitrate;
    o.MaxBitrate = a.MaxBitrate;
    o.Delivery = a.Delivery;
    o.CompanionAd = CopyCompanions(a.CompanionAd);
    o.API = a.API;
    o.CompanionType = a.CompanionType;
    o.MaxSequence = a.MaxSequence;
    o.Feed = a.Feed;
    o.Stitched = a.Stitched;
    o.NVol = a.NVol;
    o.Ext = a.Ext;
    return o;
}

// Only the asset list of the native request travels; ver, api, battr and ext stay.
Native CopyNative(const customapi::Native& n) {
    Native o;
    // Without assets Request stays unset. The caller still stores the returned Native, so the
    // impression keeps an empty native object rather than none.
    if (!n.Request || n.Request->Asset.empty()) {
        return o;
    }
    auto& assets = o.Request.emplace().Assets;
    assets.reserve(n.Request->Asset.size());
    for (const auto& entry : n.Request->Asset) {
        // The slot is added before the entry is tested, so a null entry stays null at its own
        // position. Three entries with the second one null give three slots, and the third keeps
        // index 2.
        auto& out = assets.emplace_back();
        if (!entry) {
            continue;
        }
        Asset& a = out.emplace();
        a.ID = entry->Id;
        a.Required = entry->Req;
        if (entry->Title) {
            // Of the title only the length goes out.
            a.Title = Title{.Len = entry->Title->Len};
        }
        if (entry->Img) {
            const auto& i = *entry->Img;
            a.Img = Img{.Type = i.Type, .W = i.W, .WMin = i.Wmin, .H = i.H, .HMin = i.Hmin, .Mimes = i.Mime};
        }
        if (entry->Data) {
            a.Data = DataN{.Type = entry->Data->Type, .Len = entry->Data->Len};
        }
        if (entry->Video) {
            a.Video = CopyVideo(*entry->Video);
        }
    }
    return o;
}

// Deals travel only in a private auction.
Pmp CopyPmp(const customapi::Pmp& p) {
    Pmp o;
    o.PrivateAuction = p.Private;
    o.Ext = p.Ext;
    // With Private 0 and two deals, the result has no deals but still carries PrivateAuction and
    // Ext.
    if (!p.Deals.empty() && p.Private != 0) {
        o.Deals.reserve(p.Deals.size());
        for (const auto& d : p.Deals) {
            // AT is left at 0, which is written as 2.
            o.Deals.push_back(Deal{.ID = d.ID, .BidFloor = d.Flr});
        }
    }
    return o;
}

// The secure flag is a parameter because it belongs to the request's restrictions, not to the
// impression. Formats are tested independently, so one impression may carry several of them.
Impression CopyImpression(const customapi::Impression& imp, std::int64_t secure) {
    Impression o;
    o.ID = imp.ID;
    o.Metric.reserve(imp.Metric.size());
    for (const auto& m : imp.Metric) {
        o.Metric.push_back(Metric{.Type = m.Type, .Value = m.Value, .Vendor = m.Vendor, .Ext = m.Ext});
    }
    if (imp.Banner) {
        o.Banner = CopyBanner(*imp.Banner);
    }
    if (imp.Video) {
        o.Video = CopyVideo(*imp.Video);
    }
    if (imp.Audio) {
        o.Audio = CopyAudio(*imp.Audio);
    }
    if (imp.Native) {
        o.Native = CopyNative(*imp.Native);
    }
    if (imp.Pmp) {
        o.Pmp = CopyPmp(*imp.Pmp);
    }
    o.BidFloor = imp.BidFloor;
    o.Secure = secure;
    return o;
}

Publisher CopyPublisher(const customapi::ThirdParty& p) {
    return Publisher{.ID = p.ID, .Name = p.Name, .Cat = p.Cat, .Domain = p.Domain, .Ext = p.Ext};
}

// The site's categories, publisher and keywords come from its "Inventory" record;
// the rest from the site's own keys.
Site CopySite(const customapi::Site& s) {
    Site o;
    o.ID = s.ID;
    o.Name = s.Name;
    o.Domain = s.Domain;
    // Without an inventory record Cat, SectionCat, Publisher and Keywords stay empty. PageCat is
    // not part of this: it is read from the site itself below.
    if (s.Inventory) {
        o.Cat = s.Inventory->Cat;
        o.SectionCat = s.Inventory->SectionCat;
        if (s.Inventory->Publisher) {
            o.Publisher = CopyPublisher(*s.Inventory->Publisher);
        }
        o.Keywords = s.Inventory->Keywords;
    }
    o.PageCat = s.PageCat;
    o.PrivacyPolicy = s.PrivacyPolicy;
    o.AMP = s.Amp;
    o.Page = s.Page;
    o.Ref = s.Ref;
    o.Search = s.Search;
    o.Mobile = s.Mobile;
    return o;
}

// The app's publisher and keywords are forwarded from the app's own keys: the
// ad request has no other place for them, and bidders use the publisher id.
App CopyApp(const customapi::App& a) {
    App o;
    o.ID = a.ID;
    o.Name = a.Name;
    o.Domain = a.Domain;
    // Unlike a site's, these categories need no inventory record.
    o.Cat = a.Cat;
    o.SectionCat = a.SectionCat;
    o.PageCat = a.PageCat;
    o.PrivacyPolicy = a.PrivacyPolicy;
    if (a.Publisher) {
        o.Publisher = CopyPublisher(*a.Publisher);
    }
    o.Keywords = a.Keywords;
    o.Bundle = a.Bundle;
    o.StoreURL = a.StoreURL;
    o.Ver = a.Ver;
    o.Paid = a.Paid;
    return o;
}

Geo CopyGeo(const customapi::Geo& g) {
    return Geo{.Lat = g.Lat,
               .Lon = g.Lon,
               .Type = g.Type,
               .Accuracy = g.Accuracy,
               .LastFix = g.LastFix,
               .IPService = g.IPService,
               .Country = g.Country,
               .Region = g.Region,
               .RegionFIPS104 = g.RegionFIPS104,
               .Metro = g.Metro,
               .City = g.City,
               .Zip = g.Zip,
               .UTCOffset = g.UTCOffset,
               .Ext = g.Ext};
}

// Every device key but the connection type, which is never forwarded.
Device CopyDevice(const customapi::Device& d) {
    Device o;
    o.UA = d.UA;
    // Geo stays unset when the source has none, which keeps an unknown position apart from one at
    // 0, 0.
    if (d.Geo) {
        o.Geo = CopyGeo(*d.Geo);
    }
    o.DNT = d.DNT;
    o.LMT = d.LMT;
    o.IP = d.IP;
    o.IPv6 = d.IPv6;
    o.DeviceType = d.DeviceType;
    o.Make = d.Make;
    o.Model = d.Model;
    o.OS = d.OS;
    // From here some names differ between the two sides: OSVer becomes OSV, HwVer becomes HWV, and
    // the hashed ids below gain a leading D.
    o.OSV = d.OSVer;
    o.HWV = d.HwVer;
    o.H = d.H;
    o.W = d.W;
    o.PPI = d.PPI;
    o.PxRatio = d.PxRatio;
    o.JS = d.JS;
    o.GeoFetch = d.GeoFetch;
    o.FlashVer = d.FlashVer;
    o.Language = d.Language;
    o.Carrier = d.Carrier;
    o.MCCMNC = d.MCCMNC;
    o.IFA = d.IFA;
    o.DIDSHA1 = d.IDSHA1;
    o.DIDMD5 = d.IDMD5;
    o.DPIDSHA1 = d.PIDSHA1;
    o.DPIDMD5 = d.PIDMD5;
    o.MacSHA1 = d.MacSHA1;
    o.MacMD5 = d.MacMD5;
    o.Ext = d.Ext;
    return o;
}

User CopyUser(const customapi::User& u) {
    User o;
    o.ID = u.ID;
    o.Consent = u.Consent;
    o.BuyerID = u.BuyerID;
    o.BuyerUID = u.BuyerUID;
    o.YOB = u.YOB;
    o.Gender = u.Gender;
    o.Keywords = u.Keywords;
    o.CustomData = u.CustomData;
    if (u.Geo) {
        o.Geo = CopyGeo(*u.Geo);
    }
    o.Data.reserve(u.Data.size());
    for (const auto& d : u.Data) {
        // The reference is used only within this pass of the loop, before another emplace_back on
        // the vector.
        Data& od = o.Data.emplace_back();
        od.ID = d.ID;
        od.Name = d.Name;
        od.Ext = d.Ext;
        od.Segment.reserve(d.Segment.size());
        for (const auto& s : d.Segment) {
            od.Segment.push_back(Segment{.ID = s.ID, .Name = s.Name, .Value = s.Value, .Ext = s.Ext});
        }
    }
    o.Ext = u.Ext;
    return o;
}

}  // namespace

// Fills what does not depend on the bidder. TMax, Cur, AT and Source keep their defaults until
// SetDspFields sets them, so the result is not ready to send on its own.
BidRequest FormCommonObjects(const customapi::CustomRequest& req) {
    BidRequest br;
    br.ID = req.ID;

    // One secure flag for every impression; 0 without restrictions.
    const std::int64_t secure = req.Restrictions ? req.Restrictions->Secure : 0;
    br.Imp.reserve(req.Imp.size());
    for (const auto& imp : req.Imp) {
        br.Imp.push_back(CopyImpression(imp, secure));
    }

    // A site counts only with an ID and an app only with a bundle; otherwise the object is left
    // out whole, even if its other keys are filled. The two tests are independent, so a request
    // can end up with both or neither.
    if (req.Site && !req.Site->ID.empty()) {
        br.Site = CopySite(*req.Site);
    }
    if (req.App && !req.App->Bundle.empty()) {
        br.App = CopyApp(*req.App);
    }
    if (req.Device) {
        br.Device = CopyDevice(*req.Device);
    }
    if (req.User) {
        br.User = CopyUser(*req.User);
    }
    // gdpr and ccpa are placed per bidder, by the OpenRTB layout it reads.
    if (req.Regs) {
        // GDPR and USPrivacy keep their defaults at this point.
        br.Regs = Regulations{.COPPA = req.Regs->Coppa, .Ext = req.Regs->Ext};
    }
    // PlacePrivacy receives only the request and the layout, so the signals must be stored in br
    // first. It also has to follow the copies of User and Regs, since assigning those afterwards
    // would replace whatever it had put there. The 2.5 layout is the starting state; a bidder
    // reading another one needs a further placement.
    br.Privacy = PrivacyOf(req);
    PlacePrivacy(br, Layout::kOpenRtb25);
    // Without restrictions Test stays 0 and the three block lists stay empty.
    if (req.Restrictions) {
        br.Test = req.Restrictions->Test;
        br.BCat = req.Restrictions->Bcat;
        br.BAdv = req.Restrictions->Badv;
        br.BApp = req.Restrictions->Bapp;
    }
    return br;
}

// Overwrites the shared request in place, so a bidder's request must be written out before the
// next bidder's fields are set.
void SetDspFields(BidRequest& br, const customapi::Dsp& dsp, std::int64_t tmax) {
    br.TMax = tmax;
    br.Cur = dsp.Cur;
    br.AT = dsp.AT;
    if (dsp.Source) {
        // Assigns a whole new Source, which empties SChain and Ext; values meant for those have to
        // be added after this call.
        br.Source = Source{.TID = dsp.Source->TID};
    }
}

}  // namespace request25
