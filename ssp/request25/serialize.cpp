/*
 * Writes a BidRequest as the JSON text sent to a bidder, member by member in a fixed order.
 * Serialize sets up a buffer, a Serializer walks the request and writes the structure, and its
 * Members helper writes the members that are dropped when empty; both use one writer, so their
 * output interleaves. The walk also stores video, audio and deal defaults in the request, so one
 * request must not be serialised by two threads at once. Failure is not looked for along the way
 * but once at the end, through Ok.
 */
#include "ssp/request25/serialize.h"

#include <cerrno>

#include "ssp/jsonwriter/jsonwriter.h"

namespace request25 {

namespace {

using Writer = jsonwriter::BufferWriter;

// Writes object members, leaving out those whose value is empty.
class Members {
  public:
    explicit Members(Writer& w) : w_(w) {}

    void Text(std::string_view key, const std::string& v) {
        if (!v.empty()) {
            w_.PlainKey(key);
            w_.String(v);
        }
    }
    // 0 counts as not given: a skipmin of 0 and an absent skipmin both produce nothing. Where a 0
    // has to reach the bidder, the value goes through OptInt or straight to w_.
    void Int(std::string_view key, std::int64_t v) {
        if (v != 0) {
            w_.PlainKey(key);
            w_.Int(v);
        }
    }
    // Presence decides, not the value: a boxingallowed of 0 is written as 0, an empty optional is
    // left out.
    void OptInt(std::string_view key, const std::optional<std::int64_t>& v) {
        if (v) {
            w_.PlainKey(key);
            w_.Int(*v);
        }
    }
    void Double(std::string_view key, double v) {
        // NaN compares unequal to 0, so it passes this test and reaches the writer, where it makes
        // the serialisation fail instead of silently disappearing.
        if (v != 0) {
            w_.PlainKey(key);
            w_.Double(v);
        }
    }
    void Texts(std::string_view key, const std::vector<std::string>& v) {
        if (!v.empty()) {
            w_.PlainKey(key);
            TextArray(v);
        }
    }
    void Ints(std::string_view key, const std::vector<std::int64_t>& v) {
        if (!v.empty()) {
            w_.PlainKey(key);
            w_.BeginArray();
            for (auto i : v) {
                w_.Int(i);
            }
            w_.EndArray();
        }
    }
    // The text becomes a member's value as a whole, so it has to be one complete JSON value; a
    // broken one would break the entire document.
    void Raw(std::string_view key, const RawJson& v) {
        if (!v.empty()) {
            w_.PlainKey(key);
            w_.Raw(v.json);
        }
    }
    // Writes no key, and writes [] for an empty list, so the caller has to deal with both.
    // AudioObject calls it directly for that reason.
    void TextArray(const std::vector<std::string>& v) {
        w_.BeginArray();
        for (const auto& s : v) {
            w_.String(s);
        }
        w_.EndArray();
    }

  private:
    // Refers to the Serializer's own writer, so calls made here and there land in the same text in
    // call order.
    Writer& w_;
};

// Most methods write one complete value, braces included, and expect the caller to have written
// its key. PublisherObject, GeoObject and Companions write their own key, because they write
// nothing at all when their value is missing. A method that takes a non-const reference may store
// defaults in the object or in something below it.
class Serializer {
  public:
    explicit Serializer(jsonwriter::Buffer& out) : w_(out), m_(w_) {}

    // Tells something about the whole document only after Request has returned.
    bool Ok() const { return w_.Ok(); }

    void Request(BidRequest& br) {
        w_.BeginObject();
        w_.PlainKey("id");
        w_.String(br.ID);
        if (!br.Imp.empty()) {
            w_.PlainKey("imp");
            w_.BeginArray();
            // Taken by non-const reference, so that defaults set deeper down stay in br rather
            // than in a copy.
            for (auto& imp : br.Imp) {
                Imp(imp);
            }
            w_.EndArray();
        }
        if (br.Site) {
            w_.PlainKey("site");
            SiteObject(*br.Site);
        }
        if (br.App) {
            w_.PlainKey("app");
            AppObject(*br.App);
        }
        if (br.Device) {
            w_.PlainKey("device");
            DeviceObject(*br.Device);
        }
        if (br.User) {
            w_.PlainKey("user");
            UserObject(*br.User);
        }
        m_.Int("test", br.Test);
        // Written through w_ because Int would drop a 0, and at must appear even before
        // SetDspFields has run: a request with only an id comes out as {"id":"r","at":0}.
        w_.PlainKey("at");
        w_.Int(br.AT);
        m_.Int("tmax", br.TMax);
        m_.Texts("cur", br.Cur);
        m_.Texts("bcat", br.BCat);
        m_.Texts("badv", br.BAdv);
        m_.Texts("bapp", br.BApp);
        // A source that is present but has no content is still written, as {}. The supply chain
        // arrives in SChain for the 2.6 layout and inside Ext for 2.5, so no layout check is
        // needed here.
        if (br.Source) {
            w_.PlainKey("source");
            w_.BeginObject();
            m_.Text("tid", br.Source->TID);
            m_.Raw("schain", br.Source->SChain);
            m_.Raw("ext", br.Source->Ext);
            w_.EndObject();
        }
        // For the 2.5 layout PlacePrivacy leaves GDPR at 0 and USPrivacy empty, so both drop out
        // here and ext alone carries the signals.
        if (br.Regs) {
            w_.PlainKey("regs");
            w_.BeginObject();
            m_.Int("coppa", br.Regs->COPPA);
            m_.Int("gdpr", br.Regs->GDPR);
            m_.Text("us_privacy", br.Regs->USPrivacy);
            m_.Raw("ext", br.Regs->Ext);
            w_.EndObject();
        }
        w_.EndObject();
    }

  private:
    void Imp(Impression& imp) {
        w_.BeginObject();
        w_.PlainKey("id");
        w_.String(imp.ID);
        // metric is written for every impression, as [] when there is none, and a metric's type
        // even when it is empty, so both bypass m_.
        w_.PlainKey("metric");
        w_.BeginArray();
        for (const auto& m : imp.Metric) {
            w_.BeginObject();
            w_.PlainKey("type");
            w_.String(m.Type);
            m_.Double("value", m.Value);
            m_.Text("vendor", m.Vendor);
            m_.Raw("ext", m.Ext);
            w_.EndObject();
        }
        w_.EndArray();
        if (imp.Banner) {
            w_.PlainKey("banner");
            BannerObject(*imp.Banner);
        }
        if (imp.Video) {
            w_.PlainKey("video");
            VideoObject(*imp.Video);
        }
        if (imp.Audio) {
            w_.PlainKey("audio");
            AudioObject(*imp.Audio);
        }
        if (imp.Native) {
            w_.PlainKey("native");
            NativeObject(*imp.Native);
        }
        if (imp.Pmp) {
            w_.PlainKey("pmp");
            PmpObject(*imp.Pmp);
        }
        m_.Double("bidfloor", imp.BidFloor);
        m_.Int("secure", imp.Secure);
        w_.EndObject();
    }

    // Serves the impression's own banner and each companion ad, so a member added here shows up in
    // both.
    void BannerObject(const Banner& b) {
        w_.BeginObject();
        m_.Int("w", b.W);
        m_.Int("h", b.H);
        m_.Int("pos", b.Pos);
        m_.Texts("mimes", b.Mimes);
        m_.Text("id", b.ID);
        w_.EndObject();
    }

    // Shared by video and audio; an empty list leaves out the key as well.
    void Companions(const std::vector<Banner>& list) {
        if (!list.empty()) {
            w_.PlainKey("companionad");
            w_.BeginArray();
            for (const auto& b : list) {
                BannerObject(b);
            }
            w_.EndArray();
        }
    }

    // Also reached from AssetObject, so a video inside a native asset gets the same defaults:
    // {"mimes":["video/mp4"]} comes out with "linearity":1 and "sequence":1 added.
    void VideoObject(Video& v) {
        // Has to happen before the members are written, as Int would leave out a 0. The 1 stays in
        // the request, so a later serialisation finds it set.
        if (v.Sequence == 0) {
            v.Sequence = 1;
        }
        if (v.Linearity == 0) {
            v.Linearity = 1;
        }
        w_.BeginObject();
        m_.Texts("mimes", v.Mimes);
        m_.Int("minduration", v.MinDuration);
        m_.Int("maxduration", v.MaxDuration);
        m_.Ints("protocols", v.Protocols);
        m_.Int("protocol", v.Protocol);
        m_.Int("w", v.W);
        m_.Int("h", v.H);
        m_.Int("startdelay", v.StartDelay);
        m_.Int("placement", v.Placement);
        m_.Int("linearity", v.Linearity);
        m_.Int("skip", v.Skip);
        m_.Int("skipmin", v.SkipMin);
        m_.Int("skipafter", v.SkipAfter);
        m_.Int("sequence", v.Sequence);
        m_.Ints("battr", v.BAttr);
        m_.Int("maxextended", v.MaxExtended);
        m_.Int("minbitrate", v.MinBitrate);
        m_.Int("maxbitrate", v.MaxBitrate);
        // A given 0 has to be sent here, hence the optional.
        m_.OptInt("boxingallowed", v.BoxingAllowed);
        m_.Ints("playbackmethod", v.PlaybackMethod);
        m_.Ints("delivery", v.Delivery);
        m_.Int("pos", v.Pos);
        Companions(v.CompanionAd);
        m_.Ints("api", v.API);
        m_.Ints("companiontype", v.CompanionType);
        m_.Raw("ext", v.Ext);
        w_.EndObject();
    }

    void AudioObject(Audio& a) {
        if (a.Sequence == 0) {
            a.Sequence = 1;
        }
        w_.BeginObject();
        w_.PlainKey("mimes");
        // The key is already out, so a value must follow in both branches: null for a missing or
        // empty list, otherwise the array.
        if (a.Mimes.empty()) {
            w_.Null();
        } else {
            m_.TextArray(a.Mimes);
        }
        m_.Int("minduration", a.MinDuration);
        m_.Int("maxduration", a.MaxDuration);
        m_.Ints("protocols", a.Protocols);
        m_.Int("startdelay", a.StartDelay);
        m_.Int("sequence", a.Sequence);
        m_.Ints("battr", a.BAttr);
        m_.Int("maxextended", a.MaxExtended);
        m_.Int("minbitrate", a.MinBitrate);
        m_.Int("maxbitrate", a.MaxBitrate);
        m_.Ints("delivery", a.Delivery);
        Companions(a.CompanionAd);
        m_.Ints("api", a.API);
        m_.Ints("companiontype", a.CompanionType);
        m_.Int("maxseq", a.MaxSequence);
        m_.Int("feed", a.Feed);
        m_.Int("stitched", a.Stitched);
        m_.Int("nvol", a.NVol);
        m_.Raw("ext", a.Ext);
        w_.EndObject();
    }

    // The request is nested as a JSON object, not as a string that holds JSON. Without a Request
    // the result is {}.
    void NativeObject(Native& n) {
        w_.BeginObject();
        if (n.Request) {
            w_.PlainKey("request");
            w_.BeginObject();
            w_.PlainKey("assets");
            w_.BeginArray();
            for (auto& entry : n.Request->Assets) {
                // A null entry is written as null and keeps its place, so the array has as many
                // entries as Assets.
                if (!entry) {
                    w_.Null();
                    continue;
                }
                AssetObject(*entry);
            }
            w_.EndArray();
            w_.EndObject();
        }
        w_.EndObject();
    }

    // Non-const because of the video, whose defaults VideoObject stores. Title, image, video and
    // data are checked independently, so an asset that has several of them gets them all.
    void AssetObject(Asset& a) {
        w_.BeginObject();
        m_.Int("id", a.ID);
        m_.Int("required", a.Required);
        if (a.Title) {
            w_.PlainKey("title");
            w_.BeginObject();
            m_.Int("len", a.Title->Len);
            w_.EndObject();
        }
        if (a.Img) {
            w_.PlainKey("img");
            w_.BeginObject();
            m_.Int("type", a.Img->Type);
            m_.Int("w", a.Img->W);
            m_.Int("wmin", a.Img->WMin);
            m_.Int("h", a.Img->H);
            m_.Int("hmin", a.Img->HMin);
            m_.Texts("mimes", a.Img->Mimes);
            w_.EndObject();
        }
        if (a.Video) {
            w_.PlainKey("video");
            VideoObject(*a.Video);
        }
        if (a.Data) {
            w_.PlainKey("data");
            w_.BeginObject();
            m_.Int("type", a.Data->Type);
            m_.Int("len", a.Data->Len);
            w_.EndObject();
        }
        w_.EndObject();
    }

    void PmpObject(Pmp& p) {
        w_.BeginObject();
        m_.Int("private_auction", p.PrivateAuction);
        // private_auction plays no part in this choice: deals are written whenever the list has
        // entries, so keeping them out is up to the code that fills it.
        if (!p.Deals.empty()) {
            w_.PlainKey("deals");
            w_.BeginArray();
            for (auto& d : p.Deals) {
                // Only a 0 is replaced, and the 2 stays in the stored deal. Int then sees a
                // nonzero value, so each deal written has an at.
                if (d.AT == 0) {
                    d.AT = 2;
                }
                w_.BeginObject();
                m_.Text("id", d.ID);
                m_.Double("bidfloor", d.BidFloor);
                m_.Int("at", d.AT);
                w_.EndObject();
            }
            w_.EndArray();
        }
        m_.Raw("ext", p.Ext);
        w_.EndObject();
    }

    // Shared by site and app. It takes the optional itself and writes the key only after the
    // check, so callers need no test and no key is left without a value.
    void PublisherObject(const std::optional<Publisher>& p) {
        if (!p) {
            return;
        }
        w_.PlainKey("publisher");
        w_.BeginObject();
        m_.Text("id", p->ID);
        m_.Text("name", p->Name);
        m_.Texts("cat", p->Cat);
        m_.Text("domain", p->Domain);
        m_.Raw("ext", p->Ext);
        w_.EndObject();
    }

    void SiteObject(const Site& s) {
        w_.BeginObject();
        m_.Text("id", s.ID);
        m_.Text("name", s.Name);
        m_.Text("domain", s.Domain);
        m_.Texts("cat", s.Cat);
        m_.Texts("sectioncat", s.SectionCat);
        m_.Texts("pagecat", s.PageCat);
        // A privacypolicy of 0 is sent, whereas a 0 in amp or mobile below is dropped.
        m_.OptInt("privacypolicy", s.PrivacyPolicy);
        PublisherObject(s.Publisher);
        m_.Text("keywords", s.Keywords);
        m_.Int("amp", s.AMP);
        m_.Text("page", s.Page);
        m_.Text("ref", s.Ref);
        m_.Text("search", s.Search);
        m_.Int("mobile", s.Mobile);
        w_.EndObject();
    }

    void AppObject(const App& a) {
        w_.BeginObject();
        m_.Text("id", a.ID);
        m_.Text("name", a.Name);
        m_.Text("domain", a.Domain);
        m_.Texts("cat", a.Cat);
        m_.Texts("sectioncat", a.SectionCat);
        m_.Texts("pagecat", a.PageCat);
        m_.OptInt("privacypolicy", a.PrivacyPolicy);
        PublisherObject(a.Publisher);
        m_.Text("keywords", a.Keywords);
        m_.Text("bundle", a.Bundle);
        m_.Text("storeurl", a.StoreURL);
        m_.Text("ver", a.Ver);
        m_.Int("paid", a.Paid);
        w_.EndObject();
    }

    // Used for device and user. A geo that is present but has nothing set still gives "geo":{}.
    void GeoObject(const std::optional<Geo>& g) {
        if (!g) {
            return;
        }
        w_.PlainKey("geo");
        w_.BeginObject();
        m_.Double("lat", g->Lat);
        m_.Double("lon", g->Lon);
        m_.Int("type", g->Type);
        m_.Int("accuracy", g->Accuracy);
        m_.Int("lastfix", g->LastFix);
        m_.Int("ipservice", g->IPService);
        m_.Text("country", g->Country);
        m_.Text("region", g->Region);
        m_.Text("regionFIPS104", g->RegionFIPS104);
        m_.Text("metro", g->Metro);
        m_.Text("city", g->City);
        m_.Text("zip", g->Zip);
        m_.Int("utcoffset", g->UTCOffset);
        m_.Raw("ext", g->Ext);
        w_.EndObject();
    }

    // There is no connectiontype here, and a test expects it to be missing even when the ad
    // request has one.
    void DeviceObject(const Device& d) {
        w_.BeginObject();
        m_.Text("ua", d.UA);
        GeoObject(d.Geo);
        m_.Int("dnt", d.DNT);
        m_.Int("lmt", d.LMT);
        m_.Text("ip", d.IP);
        m_.Text("ipv6", d.IPv6);
        m_.Int("devicetype", d.DeviceType);
        m_.Text("make", d.Make);
        m_.Text("model", d.Model);
        m_.Text("os", d.OS);
        m_.Text("osv", d.OSV);
        m_.Text("hwv", d.HWV);
        m_.Int("h", d.H);
        m_.Int("w", d.W);
        m_.Int("ppi", d.PPI);
        m_.Double("pxratio", d.PxRatio);
        m_.Int("js", d.JS);
        m_.Int("geofetch", d.GeoFetch);
        m_.Text("flashver", d.FlashVer);
        m_.Text("language", d.Language);
        m_.Text("carrier", d.Carrier);
        m_.Text("mccmnc", d.MCCMNC);
        m_.Text("ifa", d.IFA);
        m_.Text("didsha1", d.DIDSHA1);
        m_.Text("didmd5", d.DIDMD5);
        m_.Text("dpidsha1", d.DPIDSHA1);
        m_.Text("dpidmd5", d.DPIDMD5);
        m_.Text("macsha1", d.MacSHA1);
        m_.Text("macmd5", d.MacMD5);
        m_.Raw("ext", d.Ext);
        w_.EndObject();
    }

    // consent is written at this level in both layouts. For 2.5, PlacePrivacy has chosen a u.Ext
    // that holds it as well, so it appears twice.
    void UserObject(const User& u) {
        w_.BeginObject();
        m_.Text("id", u.ID);
        m_.Text("consent", u.Consent);
        m_.Text("buyerid", u.BuyerID);
        m_.Text("buyeruid", u.BuyerUID);
        m_.Int("yob", u.YOB);
        m_.Text("gender", u.Gender);
        m_.Text("keywords", u.Keywords);
        m_.Text("customdata", u.CustomData);
        GeoObject(u.Geo);
        if (!u.Data.empty()) {
            w_.PlainKey("data");
            w_.BeginArray();
            for (const auto& d : u.Data) {
                w_.BeginObject();
                m_.Text("id", d.ID);
                m_.Text("name", d.Name);
                // Without segments only this key is left out; the data entry itself stays, as
                // {"id":"e"} does in the tests.
                if (!d.Segment.empty()) {
                    w_.PlainKey("segment");
                    w_.BeginArray();
                    for (const auto& s : d.Segment) {
                        w_.BeginObject();
                        m_.Text("id", s.ID);
                        m_.Text("name", s.Name);
                        m_.Text("value", s.Value);
                        m_.Raw("ext", s.Ext);
                        w_.EndObject();
                    }
                    w_.EndArray();
                }
                m_.Raw("ext", d.Ext);
                w_.EndObject();
            }
            w_.EndArray();
        }
        m_.Raw("ext", u.Ext);
        w_.EndObject();
    }

    // Declared before m_, because members are initialised in declaration order and m_ is given a
    // reference to this one. A copied Serializer would have an m_ tied to the original's writer.
    Writer w_;
    Members m_;
};

}  // namespace

// Serialises into a string of its own first, so on failure out is exactly as the caller left it.
// On success the text goes behind whatever out held, and the default error_code means no error.
boost::system::error_code AppendJson(std::string& out, BidRequest& br) {
    auto json = Serialize(br);
    if (!json) {
        return json.error();
    }
    out += *json;
    return {};
}

boost::system::result<std::string> Serialize(BidRequest& br) {
    jsonwriter::Buffer buf(4096);
    Serializer s(buf);
    s.Request(br);
    // Checked after the whole walk: the text written so far is given up with the buffer, and the
    // caller gets EDOM in the generic category. A bidfloor of NaN ends here.
    if (!s.Ok()) {
        return boost::system::error_code(EDOM, boost::system::generic_category());
    }
    return buf.Take();
}

}  // namespace request25
