#pragma once
// The ad request as publishers post it to "/ssp_request". Field names follow the
// request's JSON vocabulary; the JSON key of each field is given beside it.
//
// Empty values: text "", numbers 0, lists empty, optional records and optional
// integers absent, raw JSON values empty. A request is only ever decoded.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ssp/customapi/raw_json.h"

namespace customapi {

struct Ads_txt {
    std::int64_t Status = 0;  // "status"
    std::string Auth_id;      // "auth_id"
    std::string Pub_id;       // "pub_id"
};

struct Detected_vertical {
    std::int64_t Id = 0;  // "id"
    double Weight = 0;    // "weight"
};

struct Google {
    std::optional<customapi::Detected_vertical> Detected_vertical;  // "detected_vertical"
};

/// A bidder's extension block: accepted, read by nothing.
struct Ext {
    std::string SSP;                            // "ssp"
    std::int64_t At = 0;                        // "at"
    std::optional<customapi::Ads_txt> Ads_txt;  // "ads_txt"
    std::optional<customapi::Google> Google;    // "google"
};

struct Source {
    std::string TID;      // "tid": the bid request's source transaction id
    std::int64_t TS = 0;  // "ts"
    std::string DS;       // "ds"
};

/// One bidder to ask, in list order.
struct Dsp {
    std::int64_t ID = 0;                      // "id": bidder id in statistics, links, auction
    std::string Ver;                          // "ver": OpenRTB version ("2.5")
    std::string Ping_url;                     // "ping_url": bid endpoint
    std::int64_t AT = 0;                      // "at": auction type
    std::vector<std::string> Cur;             // "cur"
    std::optional<customapi::Ext> Ext;        // "ext"
    std::optional<customapi::Source> Source;  // "source"
    std::optional<std::int64_t> Gzip;         // "gzip": 1 asks for a gzip body
    double SeconBidBuffer = 0;                // "seconBidBuffer"
};

struct Metric {
    std::string Type;    // "type"
    double Value = 0;    // "value"
    std::string Vendor;  // "vendor"
    RawJson Ext;         // "ext"
};

/// A banner slot; also the companion ads of videos and audios.
struct Banner {
    std::int64_t W = 0;              // "w"
    std::int64_t H = 0;              // "h"
    std::int64_t Pos = 0;            // "pos"
    std::vector<std::string> Mimes;  // "mimes"
    std::string ID;                  // "id"
};

/// A video slot; also a native asset's video.
struct Video {
    std::vector<std::string> Mimes;              // "mimes"
    std::int64_t MinDuration = 0;                // "minduration"
    std::int64_t MaxDuration = 0;                // "maxduration"
    std::vector<std::int64_t> Protocols;         // "protocols"
    std::int64_t Protocol = 0;                   // "protocol"
    std::int64_t W = 0;                          // "w"
    std::int64_t H = 0;                          // "h"
    std::int64_t StartDelay = 0;                 // "startdelay"
    std::int64_t Linearity = 0;                  // "linearity"
    std::int64_t Skip = 0;                       // "skip"
    std::int64_t SkipMin = 0;                    // "skipmin"
    std::int64_t SkipAfter = 0;                  // "skipafter"
    std::int64_t Sequence = 0;                   // "sequence"
    std::vector<std::int64_t> BAttr;             // "battr"
    std::int64_t MaxExtended = 0;                // "maxextended"
    std::int64_t MinBitrate = 0;                 // "minbitrate"
    std::int64_t MaxBitrate = 0;                 // "maxbitrate"
    std::optional<std::int64_t> BoxingAllowed;   // "boxingallowed"
    std::vector<std::int64_t> PlaybackMethod;    // "playbackmethod"
    std::vector<std::int64_t> Delivery;          // "delivery"
    std::int64_t Pos = 0;                        // "pos"
    std::vector<customapi::Banner> CompanionAd;  // "companionad"
    std::vector<std::int64_t> Api;               // "api"
    std::vector<std::int64_t> CompanionType;     // "companiontype"
    std::int64_t Placement = 0;                  // "placement"
    RawJson Ext;                                 // "ext"
};

struct Audio {
    std::vector<std::string> Mimes;              // "mimes"
    std::int64_t MinDuration = 0;                // "minduration"
    std::int64_t MaxDuration = 0;                // "maxduration"
    std::vector<std::int64_t> Protocols;         // "protocols"
    std::int64_t StartDelay = 0;                 // "startdelay"
    std::int64_t Sequence = 0;                   // "sequence"
    std::vector<std::int64_t> BAttr;             // "battr"
    std::int64_t MaxExtended = 0;                // "maxextended"
    std::int64_t MinBitrate = 0;                 // "minbitrate"
    std::int64_t MaxBitrate = 0;                 // "maxbitrate"
    std::vector<std::int64_t> Delivery;          // "delivery"
    std::vector<customapi::Banner> CompanionAd;  // "companionad"
    std::vector<std::int64_t> API;               // "api"
    std::vector<std::int64_t> CompanionType;     // "companiontype"
    std::int64_t MaxSequence = 0;                // "maxseq"
    std::int64_t Feed = 0;                       // "feed"
    std::int64_t Stitched = 0;                   // "stitched"
    std::int64_t NVol = 0;                       // "nvol"
    RawJson Ext;                                 // "ext"
};

struct Title {
    std::int64_t Len = 0;  // "len"
};

struct Img {
    std::int64_t Type = 0;          // "type"
    std::int64_t W = 0;             // "w"
    std::int64_t Wmin = 0;          // "wmin"
    std::int64_t H = 0;             // "h"
    std::int64_t Hmin = 0;          // "hmin"
    std::vector<std::string> Mime;  // "mime"
};

struct DataN {
    std::int64_t Type = 0;  // "type"
    std::int64_t Len = 0;   // "len"
};

struct Asset {
    std::int64_t Id = 0;                    // "id"
    std::int64_t Req = 0;                   // "req"
    std::optional<customapi::Title> Title;  // "title"
    std::optional<customapi::Img> Img;      // "img"
    std::optional<customapi::DataN> Data;   // "data"
    std::optional<customapi::Video> Video;  // "video"
};

/// The native request object: its asset list. A null entry stays in the list.
struct Nativefmt {
    std::vector<std::optional<customapi::Asset>> Asset;  // "assets"
};

struct Native {
    std::optional<customapi::Nativefmt> Request;  // "request"
    std::string Ver;                              // "ver"
    std::vector<std::int64_t> API;                // "api"
    std::vector<std::int64_t> BAttr;              // "battr"
    RawJson Ext;                                  // "ext"
};

struct Deal {
    std::string ID;  // "id"
    double Flr = 0;  // "bidfloor"
};

struct Pmp {
    std::int8_t Private = 0;             // "private_auction" (-128..127, else undecodable)
    std::vector<customapi::Deal> Deals;  // "deals"
    RawJson Ext;                         // "ext"
};

/// One ad slot. At most one of Banner, Video and Native may be present.
struct Impression {
    std::string ID;                           // "id"
    double BidFloor = 0;                      // "bidfloor"
    std::string BidFloorCur;                  // "bidfloorcur": the floor's currency; empty: the exchange's
    std::vector<customapi::Metric> Metric;    // "metric"
    std::optional<customapi::Banner> Banner;  // "banner"
    std::optional<customapi::Video> Video;    // "video"
    std::optional<customapi::Audio> Audio;    // "audio"
    std::optional<customapi::Native> Native;  // "native"
    std::optional<customapi::Pmp> Pmp;        // "pmp"
};

/// A publisher of an inventory record, or a DOOH venue owner.
struct ThirdParty {
    std::string ID;                // "id"
    std::string Name;              // "name"
    std::vector<std::string> Cat;  // "cat"
    std::string Domain;            // "domain"
    RawJson Ext;                   // "ext"
};

/// The part common to a site and an app.
struct Inventory {
    std::string ID;                                  // "id"
    std::string Name;                                // "name"
    std::string Domain;                              // "domain"
    std::vector<std::string> Cat;                    // "cat"
    std::vector<std::string> SectionCat;             // "sectioncat"
    std::vector<std::string> PageCat;                // "pagecat"
    std::optional<std::int64_t> PrivacyPolicy;       // "privacypolicy"
    std::optional<customapi::ThirdParty> Publisher;  // "publisher"
    std::string Keywords;                            // "keywords"
    RawJson Ext;                                     // "ext"
};

/// A site: its own inventory keys plus a second inventory record under "Inventory".
/// ID is the publisher's zone id.
struct Site {
    std::optional<customapi::Inventory> Inventory;   // "Inventory"
    std::string ID;                                  // "id"
    std::string Name;                                // "name"
    std::string Domain;                              // "domain"
    std::vector<std::string> Cat;                    // "cat"
    std::vector<std::string> SectionCat;             // "sectioncat"
    std::vector<std::string> PageCat;                // "pagecat"
    std::optional<std::int64_t> PrivacyPolicy;       // "privacypolicy"
    std::optional<customapi::ThirdParty> Publisher;  // "publisher"
    std::string Keywords;                            // "keywords"
    RawJson Ext;                                     // "ext"
    std::int64_t Amp = 0;                            // "amp"
    std::string Page;                                // "page"
    std::string Ref;                                 // "ref"
    std::string Search;                              // "search"
    std::int64_t Mobile = 0;                         // "mobile"
};

/// An app. `Inventory` has no JSON key: every inventory key belongs to the app's
/// own fields, so decoding never fills it and it stays empty.
struct App {
    customapi::Inventory Inventory;                  // (none)
    std::string ID;                                  // "id"
    std::string Name;                                // "name"
    std::string Domain;                              // "domain"
    std::vector<std::string> Cat;                    // "cat"
    std::vector<std::string> SectionCat;             // "sectioncat"
    std::vector<std::string> PageCat;                // "pagecat"
    std::optional<std::int64_t> PrivacyPolicy;       // "privacypolicy"
    std::optional<customapi::ThirdParty> Publisher;  // "publisher"
    std::string Keywords;                            // "keywords"
    RawJson Ext;                                     // "ext"
    std::string Bundle;                              // "bundle"
    std::string StoreURL;                            // "storeurl"
    std::string Ver;                                 // "ver"
    std::int64_t Paid = 0;                           // "paid"
};

struct Geo {
    double Lat = 0;              // "lat"
    double Lon = 0;              // "lon"
    std::int64_t Type = 0;       // "type"
    std::int64_t Accuracy = 0;   // "accuracy"
    std::int64_t LastFix = 0;    // "lastfix"
    std::int64_t IPService = 0;  // "ipservice"
    std::string Country;         // "country"
    std::string Region;          // "region"
    std::string RegionFIPS104;   // "regionFIPS104"
    std::string Metro;           // "metro"
    std::string City;            // "city"
    std::string Zip;             // "zip"
    std::int64_t UTCOffset = 0;  // "utcoffset"
    RawJson Ext;                 // "ext"
};

struct Device {
    std::string UA;                     // "ua"
    std::optional<customapi::Geo> Geo;  // "geo"
    std::int64_t DNT = 0;               // "dnt"
    std::int64_t LMT = 0;               // "lmt"
    std::string IP;                     // "ip"
    std::string IPv6;                   // "ipv6"
    std::int64_t DeviceType = 0;        // "devicetype"
    std::string Make;                   // "make"
    std::string Model;                  // "model"
    std::string OS;                     // "os"
    std::string OSVer;                  // "osv"
    std::string HwVer;                  // "hwv"
    std::int64_t H = 0;                 // "h"
    std::int64_t W = 0;                 // "w"
    std::int64_t PPI = 0;               // "ppi"
    double PxRatio = 0;                 // "pxratio"
    std::int64_t JS = 0;                // "js"
    std::int64_t GeoFetch = 0;          // "geofetch"
    std::string FlashVer;               // "flashver"
    std::string Language;               // "language"
    std::string Carrier;                // "carrier"
    std::string MCCMNC;                 // "mccmnc"
    std::int64_t ConnType = 0;          // "connectiontype"
    std::string IFA;                    // "ifa"
    std::string IDSHA1;                 // "didsha1"
    std::string IDMD5;                  // "didmd5"
    std::string PIDSHA1;                // "dpidsha1"
    std::string PIDMD5;                 // "dpidmd5"
    std::string MacSHA1;                // "macsha1"
    std::string MacMD5;                 // "macmd5"
    RawJson Ext;                        // "ext"
};

struct Segment {
    std::string ID;     // "id"
    std::string Name;   // "name"
    std::string Value;  // "value"
    RawJson Ext;        // "ext"
};

struct Data {
    std::string ID;                           // "id"
    std::string Name;                         // "name"
    std::vector<customapi::Segment> Segment;  // "segment"
    RawJson Ext;                              // "ext"
};

struct User {
    std::string ID;                     // "id"
    std::string Consent;                // "consent"
    std::string BuyerID;                // "buyerid"
    std::string BuyerUID;               // "buyeruid"
    std::int64_t YOB = 0;               // "yob"
    std::string Gender;                 // "gender"
    std::string Keywords;               // "keywords"
    std::string CustomData;             // "customdata"
    std::optional<customapi::Geo> Geo;  // "geo"
    std::vector<customapi::Data> Data;  // "data"
    RawJson Ext;                        // "ext"
};

struct Regulations {
    std::int64_t Coppa = 0;  // "coppa"
    std::int64_t Gdpr = 0;   // "gdpr"
    std::string Ccpa;        // "ccpa"
    RawJson Ext;             // "ext"
};

/// Blocking lists and the secure / test flags.
struct Restrictions {
    std::int64_t Cattax = 0;          // "cattax"
    std::int64_t Secure = 0;          // "secure"
    std::int64_t Test = 0;            // "test"
    std::vector<std::string> Bcat;    // "bcat"
    std::vector<std::string> Badv;    // "badv"
    std::vector<std::string> Bapp;    // "bapp"
    std::vector<std::int64_t> Battr;  // "battr"
    RawJson Ext;                      // "ext"
};

/// Digital out-of-home venue: accepted, read by nothing.
struct Dooh {
    std::string ID;                            // "id"
    std::optional<customapi::ThirdParty> Pub;  // "pub"
    std::int64_t Fixed = 0;                    // "fixed"
    std::int64_t Etime = 0;                    // "etime"
};

/// The ad request. ID and TMax (milliseconds) must be set and Imp hold at least
/// one entry (see validate::ValidateRequest).
struct CustomRequest {
    std::string ID;                                       // "id"
    std::int64_t TMax = 0;                                // "tmax"
    std::vector<customapi::Dsp> Dsp;                      // "dsp"
    std::vector<customapi::Impression> Imp;               // "imp"
    std::optional<customapi::Site> Site;                  // "site"
    std::optional<customapi::App> App;                    // "app"
    std::optional<customapi::Device> Device;              // "device"
    std::optional<customapi::User> User;                  // "user"
    std::optional<customapi::Regulations> Regs;           // "regs"
    std::optional<customapi::Restrictions> Restrictions;  // "restrictions"
    std::optional<customapi::Dooh> Dooh;                  // "dooh"
    RawJson SChain;  // "schain": the supply chain so far (IAB SupplyChain 1.0), when the seller is not the owner
};

}  // namespace customapi
