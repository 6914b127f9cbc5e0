/*
 * Turns each ad request record into a constexpr table, so one untyped decoder loop can fill every
 * record without code of its own per type. F takes a pointer to member, works out the value's Kind
 * from the member's C++ type and stores small functions that work on void pointers. Decoding
 * starts at kCustomRequestDesc: a key picks a FieldDesc, access gives the field's address, and for
 * nested records enter gives the address of the record that sub describes. Tables have to stand in
 * dependency order, nested records first. Everything here is constant and holds no state, so it
 * can be shared freely between decodes.
 */
#pragma once
// Field tables of the ad request records for the decoder: for each record, its
// JSON keys in declared order, the kind of each value and how to reach the field.
// Internal to the decoder.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ssp/customapi/request.h"

namespace customapi::schema {

// How a value is to be read and stored. It tells the decoder what type lies behind the void
// pointer from access, so a wrong Kind would make it write through the wrong type. F derives it
// from the member's type to keep the two in step.
enum class Kind : std::uint8_t {
    kString,
    // Null leaves this kind as it was, whereas for kOptInt it makes the value absent.
    kInt,
    // Has its own range of -128 to 127: 127 decodes, 128 fails instead of wrapping.
    kInt8,
    // Integer text is accepted too, so 2 reads as 2.0; a number too large for a double fails.
    kDouble,
    // Keeps an absent value apart from 0, which a plain kInt cannot do.
    kOptInt,
    // Keeps the value as JSON text of whatever type it is. Even null is kept, as the text null.
    kRaw,
    kStringList,
    kIntList,
    kObject,              // std::optional<Record>
    kObjectList,          // std::vector<Record>
    // A null element keeps its place as an empty optional. In a kObjectList it becomes a record
    // with default values instead.
    kNullableObjectList,  // std::vector<std::optional<Record>>
};

// Declared early because the two types refer to each other: a field points to the descriptor of
// its nested record, and a descriptor points to its fields.
struct RecordDesc;

// One key of one record. The functions take void pointers so that fields of unrelated types fit in
// the same array; none of them checks the type, so callers must pass only the record or field this
// entry was made for.
struct FieldDesc {
    // A view, not a copy: the text must outlive the table, as the string literals below do.
    std::string_view key;
    Kind kind;
    void* (*access)(void* record);  // the field inside its record
    // Set only for the three object kinds; null for the others.
    const RecordDesc* sub = nullptr;
    // Returns the address of a record, ready to be filled through sub. It is null for scalars, raw
    // values and lists of strings or integers, so kind has to be looked at before calling.
    void* (*enter)(void* field) = nullptr;  // object: make present; lists: append an element
    // Serves both a null value and the fresh start of a repeated list. It is also null for
    // kOptInt, which has to be reset by its kind.
    void (*clear)(void* field) = nullptr;   // object: make absent; lists: empty
    // Set only for kNullableObjectList.
    void (*append_null)(void* field) = nullptr;
};

// A view of a static field array with its length; it owns nothing.
struct RecordDesc {
    const FieldDesc* fields;
    std::size_t count;
};

namespace detail {

// Splits a pointer to member into its class and its field type. Left undefined here, so handing F
// something that is not a pointer to member does not compile.
template <class M>
struct MemberTraits;
template <class C, class T>
struct MemberTraits<T C::*> {
    using Class = C;
    using Type = T;
};

// Maps a field's C++ type to its Kind. There is no general definition, so a field of an
// unsupported type, such as bool, stops the build rather than being skipped at run time. A new
// field type needs a specialization here and a Kind that the decoder handles.
template <class T>
struct FieldTraits;
template <>
struct FieldTraits<std::string> {
    static constexpr Kind kKind = Kind::kString;
};
template <>
struct FieldTraits<std::int64_t> {
    static constexpr Kind kKind = Kind::kInt;
};
template <>
struct FieldTraits<std::int8_t> {
    static constexpr Kind kKind = Kind::kInt8;
};
template <>
struct FieldTraits<double> {
    static constexpr Kind kKind = Kind::kDouble;
};
// This full specialization wins over the one for std::optional<R> below; without it an optional
// integer would be taken for a nested record.
template <>
struct FieldTraits<std::optional<std::int64_t>> {
    static constexpr Kind kKind = Kind::kOptInt;
};
template <>
struct FieldTraits<RawJson> {
    static constexpr Kind kKind = Kind::kRaw;
};
// As with the optional integer, the two full vector specializations keep strings and integers away
// from the record list rule.
template <>
struct FieldTraits<std::vector<std::string>> {
    static constexpr Kind kKind = Kind::kStringList;
};
template <>
struct FieldTraits<std::vector<std::int64_t>> {
    static constexpr Kind kKind = Kind::kIntList;
};
// Any other optional is taken to hold a record. If its type has no table, the build fails in
// kDescOf.
template <class R>
struct FieldTraits<std::optional<R>> {
    static constexpr Kind kKind = Kind::kObject;
    using Record = R;
};
template <class R>
struct FieldTraits<std::vector<R>> {
    static constexpr Kind kKind = Kind::kObjectList;
    using Record = R;
};
// More specialized than std::vector<R>, so the compiler prefers it for a list of optionals; R is
// then the record itself and not the optional around it.
template <class R>
struct FieldTraits<std::vector<std::optional<R>>> {
    static constexpr Kind kKind = Kind::kNullableObjectList;
    using Record = R;
};

// Each member gets its own instantiation, which is how a plain function pointer can stand for one
// particular field.
template <auto M>
void* Access(void* record) {
    using C = typename MemberTraits<decltype(M)>::Class;
    // The cast back from void is right only if the pointer was made from a C, the class that the
    // member pointer names.
    return &(static_cast<C*>(record)->*M);
}

// A repeated object key reads into the record the first one filled.
template <class R>
void* EnterOptional(void* field) {
    auto& o = *static_cast<std::optional<R>*>(field);
    if (!o) {
        o.emplace();
    }
    return &*o;
}
// Destroys the record and all it held. A later object under the same key then starts from default
// values.
template <class R>
void ResetOptional(void* field) {
    static_cast<std::optional<R>*>(field)->reset();
}
// The returned address holds until the vector grows or is cleared, because growth may move the
// elements. One element therefore has to be read to its end before the next is appended.
template <class R>
void* AppendElement(void* field) {
    return &static_cast<std::vector<R>*>(field)->emplace_back();
}
template <class R>
void ClearList(void* field) {
    static_cast<std::vector<R>*>(field)->clear();
}
// Like AppendElement, but the element is an optional: emplace_back adds an empty one and emplace
// then puts a default record in it. The address returned is the record's, which is what sub
// describes.
template <class R>
void* AppendPresent(void* field) {
    return &static_cast<std::vector<std::optional<R>>*>(field)->emplace_back().emplace();
}
// Adds the empty optional and stops there, so later elements keep their index.
template <class R>
void AppendNull(void* field) {
    static_cast<std::vector<std::optional<R>>*>(field)->emplace_back();
}

}  // namespace detail

/// The descriptor of record type R, given below for each record with nested records first
/// (using a record that is not yet described does not compile).
template <class R>
inline constexpr const RecordDesc* kDescOf = R::kNotDescribedYet;

// Builds the table entry for member M under the given key. For example,
// F<&Impression::Banner>("banner") finds an optional record, so it gets kObject, the Banner
// descriptor, EnterOptional and ResetOptional. F<&Dsp::Gzip>("gzip") finds an optional integer, so
// it gets kOptInt and no helpers.
template <auto M>
constexpr FieldDesc F(std::string_view key) {
    using T = typename detail::MemberTraits<decltype(M)>::Type;
    using Tr = detail::FieldTraits<T>;
    // The remaining pointers start as null through their default initializers; the branches below
    // fill in those that the kind needs.
    FieldDesc d{key, Tr::kKind, &detail::Access<M>};
    // Must be if constexpr: the scalar traits have no Record, so a plain if would not compile for
    // them.
    if constexpr (Tr::kKind == Kind::kObject) {
        // Reads the nested descriptor at this point, so its kDescOf specialization has to stand
        // above the table being built. For the same reason a record cannot contain itself, even
        // through a list.
        d.sub = kDescOf<typename Tr::Record>;
        d.enter = &detail::EnterOptional<typename Tr::Record>;
        d.clear = &detail::ResetOptional<typename Tr::Record>;
    } else if constexpr (Tr::kKind == Kind::kObjectList) {
        d.sub = kDescOf<typename Tr::Record>;
        d.enter = &detail::AppendElement<typename Tr::Record>;
        d.clear = &detail::ClearList<typename Tr::Record>;
    } else if constexpr (Tr::kKind == Kind::kNullableObjectList) {
        d.sub = kDescOf<typename Tr::Record>;
        d.enter = &detail::AppendPresent<typename Tr::Record>;
        // The elements are optionals here, so the vector has to be cleared under its real type,
        // not as a vector of records.
        d.clear = &detail::ClearList<std::optional<typename Tr::Record>>;
        d.append_null = &detail::AppendNull<typename Tr::Record>;
    }
    return d;
}

// clang-format off
#define CUSTOMAPI_DESC(Type) \
    inline constexpr RecordDesc k##Type##Desc{k##Type##Fields, std::size(k##Type##Fields)};

// Each record below follows the same three steps: the field array, its descriptor, then the
// kDescOf specialization that lets later tables nest it. A member left out of its array is never
// filled, since its key counts as unknown.
inline constexpr FieldDesc kAds_txtFields[] = {
    F<&Ads_txt::Status>("status"), F<&Ads_txt::Auth_id>("auth_id"), F<&Ads_txt::Pub_id>("pub_id")};
// Takes the count from the array itself, so adding a field needs no second edit.
CUSTOMAPI_DESC(Ads_txt)
template <> inline constexpr const RecordDesc* kDescOf<Ads_txt> = &kAds_txtDesc;

inline constexpr FieldDesc kDetected_verticalFields[] = {
    F<&Detected_vertical::Id>("id"), F<&Detected_vertical::Weight>("weight")};
CUSTOMAPI_DESC(Detected_vertical)
template <> inline constexpr const RecordDesc* kDescOf<Detected_vertical> = &kDetected_verticalDesc;

inline constexpr FieldDesc kGoogleFields[] = {F<&Google::Detected_vertical>("detected_vertical")};
CUSTOMAPI_DESC(Google)
template <> inline constexpr const RecordDesc* kDescOf<Google> = &kGoogleDesc;

// Ads_txt and Google are described above because this table nests them.
inline constexpr FieldDesc kExtFields[] = {
    F<&Ext::SSP>("ssp"), F<&Ext::At>("at"), F<&Ext::Ads_txt>("ads_txt"), F<&Ext::Google>("google")};
CUSTOMAPI_DESC(Ext)
template <> inline constexpr const RecordDesc* kDescOf<Ext> = &kExtDesc;

inline constexpr FieldDesc kSourceFields[] = {
    F<&Source::TID>("tid"), F<&Source::TS>("ts"), F<&Source::DS>("ds")};
CUSTOMAPI_DESC(Source)
template <> inline constexpr const RecordDesc* kDescOf<Source> = &kSourceDesc;

// The key seconBidBuffer is spelled as senders must spell it, apart from letter case; correcting
// it would make the decoder skip the value.
inline constexpr FieldDesc kDspFields[] = {
    F<&Dsp::ID>("id"), F<&Dsp::Ver>("ver"), F<&Dsp::Ping_url>("ping_url"), F<&Dsp::AT>("at"),
    F<&Dsp::Cur>("cur"), F<&Dsp::Ext>("ext"), F<&Dsp::Source>("source"), F<&Dsp::Gzip>("gzip"),
    F<&Dsp::SeconBidBuffer>("seconBidBuffer")};
CUSTOMAPI_DESC(Dsp)
template <> inline constexpr const RecordDesc* kDescOf<Dsp> = &kDspDesc;

inline constexpr FieldDesc kMetricFields[] = {
    F<&Metric::Type>("type"), F<&Metric::Value>("value"), F<&Metric::Vendor>("vendor"),
    F<&Metric::Ext>("ext")};
CUSTOMAPI_DESC(Metric)
template <> inline constexpr const RecordDesc* kDescOf<Metric> = &kMetricDesc;

inline constexpr FieldDesc kBannerFields[] = {
    F<&Banner::W>("w"), F<&Banner::H>("h"), F<&Banner::Pos>("pos"), F<&Banner::Mimes>("mimes"),
    F<&Banner::ID>("id")};
CUSTOMAPI_DESC(Banner)
template <> inline constexpr const RecordDesc* kDescOf<Banner> = &kBannerDesc;

inline constexpr FieldDesc kVideoFields[] = {
    F<&Video::Mimes>("mimes"), F<&Video::MinDuration>("minduration"),
    F<&Video::MaxDuration>("maxduration"), F<&Video::Protocols>("protocols"),
    F<&Video::Protocol>("protocol"), F<&Video::W>("w"), F<&Video::H>("h"),
    F<&Video::StartDelay>("startdelay"), F<&Video::Linearity>("linearity"), F<&Video::Skip>("skip"),
    F<&Video::SkipMin>("skipmin"), F<&Video::SkipAfter>("skipafter"), F<&Video::Sequence>("sequence"),
    F<&Video::BAttr>("battr"), F<&Video::MaxExtended>("maxextended"),
    F<&Video::MinBitrate>("minbitrate"), F<&Video::MaxBitrate>("maxbitrate"),
    F<&Video::BoxingAllowed>("boxingallowed"), F<&Video::PlaybackMethod>("playbackmethod"),
    F<&Video::Delivery>("delivery"), F<&Video::Pos>("pos"), F<&Video::CompanionAd>("companionad"),
    F<&Video::Api>("api"), F<&Video::CompanionType>("companiontype"),
    F<&Video::Placement>("placement"), F<&Video::Ext>("ext")};
CUSTOMAPI_DESC(Video)
template <> inline constexpr const RecordDesc* kDescOf<Video> = &kVideoDesc;

inline constexpr FieldDesc kAudioFields[] = {
    F<&Audio::Mimes>("mimes"), F<&Audio::MinDuration>("minduration"),
    F<&Audio::MaxDuration>("maxduration"), F<&Audio::Protocols>("protocols"),
    F<&Audio::StartDelay>("startdelay"), F<&Audio::Sequence>("sequence"), F<&Audio::BAttr>("battr"),
    F<&Audio::MaxExtended>("maxextended"), F<&Audio::MinBitrate>("minbitrate"),
    F<&Audio::MaxBitrate>("maxbitrate"), F<&Audio::Delivery>("delivery"),
    F<&Audio::CompanionAd>("companionad"), F<&Audio::API>("api"),
    F<&Audio::CompanionType>("companiontype"), F<&Audio::MaxSequence>("maxseq"),
    F<&Audio::Feed>("feed"), F<&Audio::Stitched>("stitched"), F<&Audio::NVol>("nvol"),
    F<&Audio::Ext>("ext")};
CUSTOMAPI_DESC(Audio)
template <> inline constexpr const RecordDesc* kDescOf<Audio> = &kAudioDesc;

inline constexpr FieldDesc kTitleFields[] = {F<&Title::Len>("len")};
CUSTOMAPI_DESC(Title)
template <> inline constexpr const RecordDesc* kDescOf<Title> = &kTitleDesc;

inline constexpr FieldDesc kImgFields[] = {
    F<&Img::Type>("type"), F<&Img::W>("w"), F<&Img::Wmin>("wmin"), F<&Img::H>("h"),
    F<&Img::Hmin>("hmin"), F<&Img::Mime>("mime")};
CUSTOMAPI_DESC(Img)
template <> inline constexpr const RecordDesc* kDescOf<Img> = &kImgDesc;

inline constexpr FieldDesc kDataNFields[] = {F<&DataN::Type>("type"), F<&DataN::Len>("len")};
CUSTOMAPI_DESC(DataN)
template <> inline constexpr const RecordDesc* kDescOf<DataN> = &kDataNDesc;

inline constexpr FieldDesc kAssetFields[] = {
    F<&Asset::Id>("id"), F<&Asset::Req>("req"), F<&Asset::Title>("title"), F<&Asset::Img>("img"),
    F<&Asset::Data>("data"), F<&Asset::Video>("video")};
CUSTOMAPI_DESC(Asset)
template <> inline constexpr const RecordDesc* kDescOf<Asset> = &kAssetDesc;

// The member is Asset but the key is assets. It is a list of optionals, so a null entry is kept.
inline constexpr FieldDesc kNativefmtFields[] = {F<&Nativefmt::Asset>("assets")};
CUSTOMAPI_DESC(Nativefmt)
template <> inline constexpr const RecordDesc* kDescOf<Nativefmt> = &kNativefmtDesc;

// The request is a nested object. The same JSON sent as text inside a string is a wrong type and
// fails the decode.
inline constexpr FieldDesc kNativeFields[] = {
    F<&Native::Request>("request"), F<&Native::Ver>("ver"), F<&Native::API>("api"),
    F<&Native::BAttr>("battr"), F<&Native::Ext>("ext")};
CUSTOMAPI_DESC(Native)
template <> inline constexpr const RecordDesc* kDescOf<Native> = &kNativeDesc;

// Key and member names differ here: bidfloor fills Flr.
inline constexpr FieldDesc kDealFields[] = {F<&Deal::ID>("id"), F<&Deal::Flr>("bidfloor")};
CUSTOMAPI_DESC(Deal)
template <> inline constexpr const RecordDesc* kDescOf<Deal> = &kDealDesc;

// private_auction is an eight-bit integer, so 300 fails the whole decode.
inline constexpr FieldDesc kPmpFields[] = {
    F<&Pmp::Private>("private_auction"), F<&Pmp::Deals>("deals"), F<&Pmp::Ext>("ext")};
CUSTOMAPI_DESC(Pmp)
template <> inline constexpr const RecordDesc* kDescOf<Pmp> = &kPmpDesc;

// These nested records can each be absent, so code reading an impression has to test them before
// use.
inline constexpr FieldDesc kImpressionFields[] = {
    F<&Impression::ID>("id"), F<&Impression::BidFloor>("bidfloor"), F<&Impression::BidFloorCur>("bidfloorcur"),
    F<&Impression::Metric>("metric"),
    F<&Impression::Banner>("banner"), F<&Impression::Video>("video"), F<&Impression::Audio>("audio"),
    F<&Impression::Native>("native"), F<&Impression::Pmp>("pmp")};
CUSTOMAPI_DESC(Impression)
template <> inline constexpr const RecordDesc* kDescOf<Impression> = &kImpressionDesc;

inline constexpr FieldDesc kThirdPartyFields[] = {
    F<&ThirdParty::ID>("id"), F<&ThirdParty::Name>("name"), F<&ThirdParty::Cat>("cat"),
    F<&ThirdParty::Domain>("domain"), F<&ThirdParty::Ext>("ext")};
CUSTOMAPI_DESC(ThirdParty)
template <> inline constexpr const RecordDesc* kDescOf<ThirdParty> = &kThirdPartyDesc;

// Nested by the site table, which also repeats these keys for the site's own fields.
inline constexpr FieldDesc kInventoryFields[] = {
    F<&Inventory::ID>("id"), F<&Inventory::Name>("name"), F<&Inventory::Domain>("domain"),
    F<&Inventory::Cat>("cat"), F<&Inventory::SectionCat>("sectioncat"),
    F<&Inventory::PageCat>("pagecat"), F<&Inventory::PrivacyPolicy>("privacypolicy"),
    F<&Inventory::Publisher>("publisher"), F<&Inventory::Keywords>("keywords"),
    F<&Inventory::Ext>("ext")};
CUSTOMAPI_DESC(Inventory)
template <> inline constexpr const RecordDesc* kDescOf<Inventory> = &kInventoryDesc;

// The keys id to ext fill the site itself, while the same keys inside the Inventory object fill a
// separate optional record. Neither is copied to the other. Lower-case inventory matches as well,
// because keys are compared without regard to case when no exact match exists.
inline constexpr FieldDesc kSiteFields[] = {
    F<&Site::Inventory>("Inventory"), F<&Site::ID>("id"), F<&Site::Name>("name"),
    F<&Site::Domain>("domain"), F<&Site::Cat>("cat"), F<&Site::SectionCat>("sectioncat"),
    F<&Site::PageCat>("pagecat"), F<&Site::PrivacyPolicy>("privacypolicy"),
    F<&Site::Publisher>("publisher"), F<&Site::Keywords>("keywords"), F<&Site::Ext>("ext"),
    F<&Site::Amp>("amp"), F<&Site::Page>("page"), F<&Site::Ref>("ref"), F<&Site::Search>("search"),
    F<&Site::Mobile>("mobile")};
CUSTOMAPI_DESC(Site)
template <> inline constexpr const RecordDesc* kDescOf<Site> = &kSiteDesc;

// App::Inventory has no key: decoding never fills it.
inline constexpr FieldDesc kAppFields[] = {
    F<&App::ID>("id"), F<&App::Name>("name"), F<&App::Domain>("domain"), F<&App::Cat>("cat"),
    F<&App::SectionCat>("sectioncat"), F<&App::PageCat>("pagecat"),
    F<&App::PrivacyPolicy>("privacypolicy"), F<&App::Publisher>("publisher"),
    F<&App::Keywords>("keywords"), F<&App::Ext>("ext"), F<&App::Bundle>("bundle"),
    F<&App::StoreURL>("storeurl"), F<&App::Ver>("ver"), F<&App::Paid>("paid")};
CUSTOMAPI_DESC(App)
template <> inline constexpr const RecordDesc* kDescOf<App> = &kAppDesc;

// The mixed case in regionFIPS104 is only the exact spelling; REGIONFIPS104 reaches the same
// field.
inline constexpr FieldDesc kGeoFields[] = {
    F<&Geo::Lat>("lat"), F<&Geo::Lon>("lon"), F<&Geo::Type>("type"), F<&Geo::Accuracy>("accuracy"),
    F<&Geo::LastFix>("lastfix"), F<&Geo::IPService>("ipservice"), F<&Geo::Country>("country"),
    F<&Geo::Region>("region"), F<&Geo::RegionFIPS104>("regionFIPS104"), F<&Geo::Metro>("metro"),
    F<&Geo::City>("city"), F<&Geo::Zip>("zip"), F<&Geo::UTCOffset>("utcoffset"),
    F<&Geo::Ext>("ext")};
CUSTOMAPI_DESC(Geo)
template <> inline constexpr const RecordDesc* kDescOf<Geo> = &kGeoDesc;

// The hash members have keys that differ from their names, for example IDSHA1 from didsha1 and
// PIDSHA1 from dpidsha1, so they are easy to mix up when editing.
inline constexpr FieldDesc kDeviceFields[] = {
    F<&Device::UA>("ua"), F<&Device::Geo>("geo"), F<&Device::DNT>("dnt"), F<&Device::LMT>("lmt"),
    F<&Device::IP>("ip"), F<&Device::IPv6>("ipv6"), F<&Device::DeviceType>("devicetype"),
    F<&Device::Make>("make"), F<&Device::Model>("model"), F<&Device::OS>("os"),
    F<&Device::OSVer>("osv"), F<&Device::HwVer>("hwv"), F<&Device::H>("h"), F<&Device::W>("w"),
    F<&Device::PPI>("ppi"), F<&Device::PxRatio>("pxratio"), F<&Device::JS>("js"),
    F<&Device::GeoFetch>("geofetch"), F<&Device::FlashVer>("flashver"),
    F<&Device::Language>("language"), F<&Device::Carrier>("carrier"), F<&Device::MCCMNC>("mccmnc"),
    F<&Device::ConnType>("connectiontype"), F<&Device::IFA>("ifa"), F<&Device::IDSHA1>("didsha1"),
    F<&Device::IDMD5>("didmd5"), F<&Device::PIDSHA1>("dpidsha1"), F<&Device::PIDMD5>("dpidmd5"),
    F<&Device::MacSHA1>("macsha1"), F<&Device::MacMD5>("macmd5"), F<&Device::Ext>("ext")};
CUSTOMAPI_DESC(Device)
template <> inline constexpr const RecordDesc* kDescOf<Device> = &kDeviceDesc;

inline constexpr FieldDesc kSegmentFields[] = {
    F<&Segment::ID>("id"), F<&Segment::Name>("name"), F<&Segment::Value>("value"),
    F<&Segment::Ext>("ext")};
CUSTOMAPI_DESC(Segment)
template <> inline constexpr const RecordDesc* kDescOf<Segment> = &kSegmentDesc;

inline constexpr FieldDesc kDataFields[] = {
    F<&Data::ID>("id"), F<&Data::Name>("name"), F<&Data::Segment>("segment"), F<&Data::Ext>("ext")};
CUSTOMAPI_DESC(Data)
template <> inline constexpr const RecordDesc* kDescOf<Data> = &kDataDesc;

inline constexpr FieldDesc kUserFields[] = {
    F<&User::ID>("id"), F<&User::Consent>("consent"), F<&User::BuyerID>("buyerid"),
    F<&User::BuyerUID>("buyeruid"), F<&User::YOB>("yob"), F<&User::Gender>("gender"),
    F<&User::Keywords>("keywords"), F<&User::CustomData>("customdata"), F<&User::Geo>("geo"),
    F<&User::Data>("data"), F<&User::Ext>("ext")};
CUSTOMAPI_DESC(User)
template <> inline constexpr const RecordDesc* kDescOf<User> = &kUserDesc;

inline constexpr FieldDesc kRegulationsFields[] = {
    F<&Regulations::Coppa>("coppa"), F<&Regulations::Gdpr>("gdpr"), F<&Regulations::Ccpa>("ccpa"),
    F<&Regulations::Ext>("ext")};
CUSTOMAPI_DESC(Regulations)
template <> inline constexpr const RecordDesc* kDescOf<Regulations> = &kRegulationsDesc;

inline constexpr FieldDesc kRestrictionsFields[] = {
    F<&Restrictions::Cattax>("cattax"), F<&Restrictions::Secure>("secure"),
    F<&Restrictions::Test>("test"), F<&Restrictions::Bcat>("bcat"), F<&Restrictions::Badv>("badv"),
    F<&Restrictions::Bapp>("bapp"), F<&Restrictions::Battr>("battr"), F<&Restrictions::Ext>("ext")};
CUSTOMAPI_DESC(Restrictions)
template <> inline constexpr const RecordDesc* kDescOf<Restrictions> = &kRestrictionsDesc;

inline constexpr FieldDesc kDoohFields[] = {
    F<&Dooh::ID>("id"), F<&Dooh::Pub>("pub"), F<&Dooh::Fixed>("fixed"), F<&Dooh::Etime>("etime")};
CUSTOMAPI_DESC(Dooh)
template <> inline constexpr const RecordDesc* kDescOf<Dooh> = &kDoohDesc;

// The root of the tree: all the records above are reached from here, directly or through other
// records.
inline constexpr FieldDesc kCustomRequestFields[] = {
    F<&CustomRequest::ID>("id"), F<&CustomRequest::TMax>("tmax"), F<&CustomRequest::Dsp>("dsp"),
    F<&CustomRequest::Imp>("imp"), F<&CustomRequest::Site>("site"), F<&CustomRequest::App>("app"),
    F<&CustomRequest::Device>("device"), F<&CustomRequest::User>("user"),
    F<&CustomRequest::Regs>("regs"), F<&CustomRequest::Restrictions>("restrictions"),
    F<&CustomRequest::Dooh>("dooh"), F<&CustomRequest::SChain>("schain")};
// No kDescOf specialization follows, since no record nests this one; the root is used through
// kCustomRequestDesc itself.
CUSTOMAPI_DESC(CustomRequest)
// clang-format on

#undef CUSTOMAPI_DESC

}  // namespace customapi::schema
