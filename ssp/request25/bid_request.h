#pragma once
// The OpenRTB 2.5 bid request as this service sends it to bidders. Only the
// fields the service fills are modelled; each is written under its OpenRTB name
// (see Serialize for the exact form). Integers are 64-bit, prices and coordinates
// doubles, `ext` values raw JSON text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ssp/customapi/raw_json.h"

namespace request25 {

using RawJson = customapi::RawJson;

struct Metric {
    std::string Type;  // "type", always written
    double Value = 0;
    std::string Vendor;
    RawJson Ext;
};

struct Banner {
    std::int64_t W = 0;
    std::int64_t H = 0;
    std::int64_t Pos = 0;
    std::vector<std::string> Mimes;
    std::string ID;
};

struct Video {
    std::vector<std::string> Mimes;
    std::int64_t MinDuration = 0;
    std::int64_t MaxDuration = 0;
    std::vector<std::int64_t> Protocols;
    std::int64_t Protocol = 0;
    std::int64_t W = 0;
    std::int64_t H = 0;
    std::int64_t StartDelay = 0;
    std::int64_t Placement = 0;
    std::int64_t Linearity = 0;  // written as 1 when 0
    std::int64_t Skip = 0;
    std::int64_t SkipMin = 0;
    std::int64_t SkipAfter = 0;
    std::int64_t Sequence = 0;  // written as 1 when 0
    std::vector<std::int64_t> BAttr;
    std::int64_t MaxExtended = 0;
    std::int64_t MinBitrate = 0;
    std::int64_t MaxBitrate = 0;
    std::optional<std::int64_t> BoxingAllowed;
    std::vector<std::int64_t> PlaybackMethod;
    std::vector<std::int64_t> Delivery;
    std::int64_t Pos = 0;
    std::vector<request25::Banner> CompanionAd;
    std::vector<std::int64_t> API;
    std::vector<std::int64_t> CompanionType;
    RawJson Ext;
};

struct Audio {
    std::vector<std::string> Mimes;  // always written, null when empty
    std::int64_t MinDuration = 0;
    std::int64_t MaxDuration = 0;
    std::vector<std::int64_t> Protocols;
    std::int64_t StartDelay = 0;
    std::int64_t Sequence = 0;  // written as 1 when 0
    std::vector<std::int64_t> BAttr;
    std::int64_t MaxExtended = 0;
    std::int64_t MinBitrate = 0;
    std::int64_t MaxBitrate = 0;
    std::vector<std::int64_t> Delivery;
    std::vector<request25::Banner> CompanionAd;
    std::vector<std::int64_t> API;
    std::vector<std::int64_t> CompanionType;
    std::int64_t MaxSequence = 0;  // "maxseq"
    std::int64_t Feed = 0;
    std::int64_t Stitched = 0;
    std::int64_t NVol = 0;
    RawJson Ext;
};

struct Title {
    std::int64_t Len = 0;
};

struct Img {
    std::int64_t Type = 0;
    std::int64_t W = 0;
    std::int64_t WMin = 0;
    std::int64_t H = 0;
    std::int64_t HMin = 0;
    std::vector<std::string> Mimes;
};

struct DataN {
    std::int64_t Type = 0;
    std::int64_t Len = 0;
};

struct Asset {
    std::int64_t ID = 0;  // left out when 0
    std::int64_t Required = 0;
    std::optional<request25::Title> Title;
    std::optional<request25::Img> Img;
    std::optional<request25::Video> Video;
    std::optional<request25::DataN> Data;
};

/// The native request, sent as an object (not as an escaped string).
struct Nativefmt {
    std::vector<std::optional<request25::Asset>> Assets;  // always written; null entries stay
};

struct Native {
    std::optional<request25::Nativefmt> Request;
};

struct Deal {
    std::string ID;
    double BidFloor = 0;
    std::int64_t AT = 0;  // written as 2 when 0
};

struct Pmp {
    std::int64_t PrivateAuction = 0;
    std::vector<request25::Deal> Deals;
    RawJson Ext;
};

struct Impression {
    std::string ID;                         // always written
    std::vector<request25::Metric> Metric;  // always written, [] when empty
    std::optional<request25::Banner> Banner;
    std::optional<request25::Video> Video;
    std::optional<request25::Audio> Audio;
    std::optional<request25::Native> Native;
    std::optional<request25::Pmp> Pmp;
    double BidFloor = 0;
    std::int64_t Secure = 0;
};

struct Publisher {
    std::string ID;
    std::string Name;
    std::vector<std::string> Cat;
    std::string Domain;
    RawJson Ext;
};

struct Site {
    std::string ID;
    std::string Name;
    std::string Domain;
    std::vector<std::string> Cat;
    std::vector<std::string> SectionCat;
    std::vector<std::string> PageCat;
    std::optional<std::int64_t> PrivacyPolicy;
    std::optional<request25::Publisher> Publisher;
    std::string Keywords;
    std::int64_t AMP = 0;
    std::string Page;
    std::string Ref;
    std::string Search;
    std::int64_t Mobile = 0;
};

struct App {
    std::string ID;
    std::string Name;
    std::string Domain;
    std::vector<std::string> Cat;
    std::vector<std::string> SectionCat;
    std::vector<std::string> PageCat;
    std::optional<std::int64_t> PrivacyPolicy;
    std::optional<request25::Publisher> Publisher;
    std::string Keywords;
    std::string Bundle;
    std::string StoreURL;
    std::string Ver;
    std::int64_t Paid = 0;
};

struct Geo {
    double Lat = 0;
    double Lon = 0;
    std::int64_t Type = 0;
    std::int64_t Accuracy = 0;
    std::int64_t LastFix = 0;
    std::int64_t IPService = 0;
    std::string Country;
    std::string Region;
    std::string RegionFIPS104;  // "regionFIPS104"
    std::string Metro;
    std::string City;
    std::string Zip;
    std::int64_t UTCOffset = 0;
    RawJson Ext;
};

struct Device {
    std::string UA;
    std::optional<request25::Geo> Geo;
    std::int64_t DNT = 0;
    std::int64_t LMT = 0;
    std::string IP;
    std::string IPv6;
    std::int64_t DeviceType = 0;
    std::string Make;
    std::string Model;
    std::string OS;
    std::string OSV;
    std::string HWV;
    std::int64_t H = 0;
    std::int64_t W = 0;
    std::int64_t PPI = 0;
    double PxRatio = 0;
    std::int64_t JS = 0;
    std::int64_t GeoFetch = 0;
    std::string FlashVer;
    std::string Language;
    std::string Carrier;
    std::string MCCMNC;
    std::string IFA;
    std::string DIDSHA1;
    std::string DIDMD5;
    std::string DPIDSHA1;
    std::string DPIDMD5;
    std::string MacSHA1;
    std::string MacMD5;
    RawJson Ext;
};

struct Segment {
    std::string ID;
    std::string Name;
    std::string Value;
    RawJson Ext;
};

struct Data {
    std::string ID;
    std::string Name;
    std::vector<request25::Segment> Segment;
    RawJson Ext;
};

struct User {
    std::string ID;
    std::string Consent;  // not a standard 2.5 key, sent on the user itself
    std::string BuyerID;  // likewise
    std::string BuyerUID;
    std::int64_t YOB = 0;
    std::string Gender;
    std::string Keywords;
    std::string CustomData;
    std::optional<request25::Geo> Geo;
    std::vector<request25::Data> Data;
    RawJson Ext;
};

struct Regulations {
    std::int64_t COPPA = 0;
    std::int64_t GDPR = 0;  // OpenRTB 2.6 "gdpr"; 2.5 bidders read it from ext (privacy.h)
    std::string USPrivacy{};  // OpenRTB 2.6 "us_privacy"; likewise
    RawJson Ext;
};

struct Source {
    std::string TID;
    RawJson SChain{};  // OpenRTB 2.6 "schain"
    RawJson Ext{};     // 2.5 bidders read the supply chain from ext.schain
};

/// The privacy signals of the ad request, kept to place them for each bidder's
/// layout (privacy.h); never serialised themselves.
struct PrivacySignals {
    std::int64_t gdpr = 0;
    std::string us_privacy;
    RawJson regs_ext;    // as the publisher sent them
    RawJson user_ext;
    RawJson regs_ext25;  // with the signals added for 2.5 bidders
    RawJson user_ext25;
};

/// One bid request per ad request, shared by every bidder call of that request:
/// only AT, TMax, Cur and Source change between bidders (see SetDspFields).
struct BidRequest {
    std::string ID;  // always written
    std::vector<request25::Impression> Imp;
    std::optional<request25::Site> Site;
    std::optional<request25::App> App;
    std::optional<request25::Device> Device;
    std::optional<request25::User> User;
    std::int64_t Test = 0;
    std::int64_t AT = 0;  // always written
    std::int64_t TMax = 0;
    std::vector<std::string> Cur;
    std::vector<std::string> BCat;
    std::vector<std::string> BAdv;
    std::vector<std::string> BApp;
    std::optional<request25::Source> Source;
    std::optional<request25::Regulations> Regs;
    PrivacySignals Privacy;  // not serialised: see PlacePrivacy
};

}  // namespace request25
