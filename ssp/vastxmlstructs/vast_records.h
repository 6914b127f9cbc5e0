#pragma once
// The service's own VAST model: the parts of a bidder's VAST document that are carried
// from the auction to the player's later fetch. What an element carries beyond its record's
// fields (other attributes, other child elements, later occurrences of an element that maps
// to a single value) rides along in the record's `Kept`, so that the document served to the
// player still holds all of the bidder's ad.
//
// Members are declared in the order of their JSON form; their XML form is described in
// vast_describe.h. Member types are spelled with the namespace because many members share
// the name of their record type.

#include <optional>
#include <string>
#include <vector>

namespace vastxmlstructs {

// ---- What a record's element carried beyond the record's fields ------------------------------

/// An attribute the record does not name. `Elem` is empty for the record's own element, or
/// names the text-only child or the wrapper element (such as "TrackingEvents") that carried it.
struct KeptAttribute {
    std::string Elem;
    std::string Name;  // as written, with its namespace prefix
    std::string Value;
    bool operator==(const KeptAttribute&) const = default;
};

/// A child element the record does not name, or a later occurrence of one that maps to a
/// single value, kept whole as XML. It is written after the elements of the field whose
/// element `After` names (at the start when empty), or inside the wrapper element `In`.
struct KeptElement {
    std::string After;
    std::string In;
    std::string Xml;
    bool operator==(const KeptElement&) const = default;
};

struct KeptXml {
    std::vector<KeptAttribute> Attributes;
    std::vector<KeptElement> Elements;
    bool operator==(const KeptXml&) const = default;
};

// ---- Small records of text and attributes ------------------------------------------------

struct Impression {
    std::string Value;
    std::optional<KeptXml> Kept{};
    bool operator==(const Impression&) const = default;
};

struct Tracking {
    std::string Key;  // attr event
    std::string Value;
    std::optional<KeptXml> Kept{};
    bool operator==(const Tracking&) const = default;
};

/// Companion tracking: like `Tracking`, but its value is written as CDATA.
struct CompTracking {
    std::string Key;  // attr event
    std::string Value;
    std::optional<KeptXml> Kept{};
    bool operator==(const CompTracking&) const = default;
};

struct StaticResource {
    std::string Key;  // attr creativeType
    std::string Value;
    std::optional<KeptXml> Kept{};
    bool operator==(const StaticResource&) const = default;
};

/// Icon HTML resource, written as plain text.
struct HTMLResource {
    std::string Value;
    std::optional<KeptXml> Kept{};
    bool operator==(const HTMLResource&) const = default;
};

/// Companion HTML resource, written as CDATA.
struct HtmlResource {
    std::string Data;
    std::optional<KeptXml> Kept{};
    bool operator==(const HtmlResource&) const = default;
};

struct AdSystem {
    std::string Key;  // attr version
    std::string Value;
    std::optional<KeptXml> Kept{};
    bool operator==(const AdSystem&) const = default;
};

struct Advertiser {
    std::string Key;  // attr id
    std::string Value;
    std::optional<KeptXml> Kept{};
    bool operator==(const Advertiser&) const = default;
};

struct Category {
    std::string Key;  // attr authority
    std::string Value;
    std::optional<KeptXml> Kept{};
    bool operator==(const Category&) const = default;
};

struct Pricing4 {
    std::string Model;
    std::string Currency;
    std::string Value;
    std::optional<KeptXml> Kept{};
    bool operator==(const Pricing4&) const = default;
};

struct UniversalAdId {
    std::string IdRegistry;
    std::string IdValue;
    std::string Value;
    std::optional<KeptXml> Kept{};
    bool operator==(const UniversalAdId&) const = default;
};

struct ClosedCaptionFile {
    std::string Type;
    std::string Language;
    std::string Value;
    std::optional<KeptXml> Kept{};
    bool operator==(const ClosedCaptionFile&) const = default;
};

struct Mezzanine {
    std::string Value;
    std::optional<KeptXml> Kept{};
    bool operator==(const Mezzanine&) const = default;
};

struct VideoClicks {
    std::string ClickThrough;
    std::optional<KeptXml> Kept{};
    bool operator==(const VideoClicks&) const = default;
};

// ---- Creative parts -------------------------------------------------------------------------

struct MediaFile {
    std::string Value;
    std::string Delivery;
    std::string Bitrate;
    std::string Width;
    std::string Height;
    std::string MaxBitrate;
    std::string MinBitrate;
    std::string Type;
    std::string Scalable;
    std::string MaintainAspectRatio;
    std::optional<KeptXml> Kept{};
    bool operator==(const MediaFile&) const = default;
};

struct ClosedCaptionFiles {
    std::vector<vastxmlstructs::ClosedCaptionFile> ClosedCaptionFile;
    std::optional<KeptXml> Kept{};
    bool operator==(const ClosedCaptionFiles&) const = default;
};

/// VAST 4.x media files.
struct MediaFiles {
    std::optional<vastxmlstructs::ClosedCaptionFiles> ClosedCaptionFiles;
    std::vector<vastxmlstructs::MediaFile> MediaFile;
    std::string InteractiveCreativeFile;
    std::vector<vastxmlstructs::Mezzanine> Mezzanine;
    std::optional<KeptXml> Kept{};
    bool operator==(const MediaFiles&) const = default;
};

struct Companion {
    std::string Id;
    std::string Width;
    std::string Height;
    vastxmlstructs::HtmlResource HTMLResource;
    vastxmlstructs::CompTracking TrackingEvents;
    std::string CompanionClickThrough;
    std::string CompanionClickTracking;
    std::optional<KeptXml> Kept{};
    bool operator==(const Companion&) const = default;
};

struct IconClicks {
    std::string Text;
    std::string IconClickThrough;
    std::string IconClickTracking;
    std::optional<KeptXml> Kept{};
    bool operator==(const IconClicks&) const = default;
};

struct Icon {
    std::string Program;
    std::string Height;
    std::string Width;
    std::string XPosition;
    std::string YPosition;
    std::string ApiFramework;
    std::string Offset;
    std::string Duration;
    vastxmlstructs::StaticResource StaticResource;
    vastxmlstructs::HTMLResource HTMLResource;
    std::optional<vastxmlstructs::IconClicks> IconClicks;
    std::string IconViewTracking;
    std::optional<KeptXml> Kept{};
    bool operator==(const Icon&) const = default;
};

/// VAST 2.0 and 3.0 linear creative.
struct Linear {
    std::string Skipoffset;
    std::string Duration;
    std::vector<vastxmlstructs::Tracking> TrackingEvents;
    vastxmlstructs::VideoClicks VideoClicks;
    vastxmlstructs::MediaFile MediaFiles;
    std::optional<vastxmlstructs::Icon> Icons;
    std::optional<KeptXml> Kept{};
    bool operator==(const Linear&) const = default;
};

/// VAST 4.x linear creative.
struct Linear4 {
    std::string Skipoffset;
    std::string Duration;
    std::vector<vastxmlstructs::Tracking> TrackingEvents;
    std::optional<vastxmlstructs::VideoClicks> VideoClicks;
    std::optional<vastxmlstructs::MediaFiles> MediaFiles;
    std::optional<vastxmlstructs::Icon> Icons;
    std::optional<KeptXml> Kept{};
    bool operator==(const Linear4&) const = default;
};

/// VAST 2.0 and 3.0 creative.
struct Creative {
    std::optional<vastxmlstructs::Linear> Linear;
    std::optional<vastxmlstructs::Companion> CompanionAds;
    std::optional<KeptXml> Kept{};
    bool operator==(const Creative&) const = default;
};

/// VAST 4.x creative.
struct Creative4 {
    std::optional<vastxmlstructs::Linear4> Linear;
    std::optional<vastxmlstructs::Companion> CompanionAds;
    std::optional<vastxmlstructs::UniversalAdId> UniversalAdId;
    std::optional<KeptXml> Kept{};
    bool operator==(const Creative4&) const = default;
};

struct ViewableImpression {
    std::string Id;
    std::string Viewable;
    std::string NotViewable;
    std::string ViewUndetermined;
    std::optional<KeptXml> Kept{};
    bool operator==(const ViewableImpression&) const = default;
};

struct Verification {
    std::string JavaScriptResource;
    std::string FlashResource;
    std::optional<KeptXml> Kept{};
    bool operator==(const Verification&) const = default;
};

struct AdVerifications {
    std::vector<vastxmlstructs::Verification> Verification;
    std::optional<KeptXml> Kept{};
    bool operator==(const AdVerifications&) const = default;
};

// ---- In-line and wrapper ads ----------------------------------------------------------------

/// VAST 2.0 in-line ad.
struct InLine {
    std::string AdSystem;
    std::string AdTitle;
    std::vector<vastxmlstructs::Impression> Impression;
    std::vector<vastxmlstructs::Creative> Creatives;
    std::optional<KeptXml> Kept{};
    bool operator==(const InLine&) const = default;
};

/// VAST 3.0 in-line ad.
struct InLine3 {
    std::string AdSystem;
    std::string AdTitle;
    Pricing4 Pricing;
    std::vector<vastxmlstructs::Impression> Impression;
    std::vector<vastxmlstructs::Creative> Creatives;
    std::optional<KeptXml> Kept{};
    bool operator==(const InLine3&) const = default;
};

/// VAST 4.0 in-line ad.
struct InLine4 {
    vastxmlstructs::AdSystem AdSystem;
    std::string AdTitle;
    std::optional<vastxmlstructs::AdVerifications> AdVerifications;
    std::optional<vastxmlstructs::ViewableImpression> ViewableImpression;
    std::vector<vastxmlstructs::Category> Category;
    Pricing4 Pricing;
    std::vector<vastxmlstructs::Impression> Impression;
    std::vector<Creative4> Creatives;
    std::optional<KeptXml> Kept{};
    bool operator==(const InLine4&) const = default;
};

/// VAST 4.1 in-line ad.
struct InLine41 {
    vastxmlstructs::AdSystem AdSystem;
    std::string AdServingId;
    vastxmlstructs::Advertiser Advertiser;
    std::string Description;
    std::string Expires;
    std::string AdTitle;
    std::optional<vastxmlstructs::AdVerifications> AdVerifications;
    std::optional<vastxmlstructs::ViewableImpression> ViewableImpression;
    std::vector<vastxmlstructs::Category> Category;
    Pricing4 Pricing;
    std::vector<vastxmlstructs::Impression> Impression;
    std::vector<Creative4> Creatives;
    std::optional<KeptXml> Kept{};
    bool operator==(const InLine41&) const = default;
};

/// VAST 2.0 and 3.0 wrapper ad.
struct Wrapper {
    std::string AdSystem;
    std::string AdTitle;
    std::vector<vastxmlstructs::Impression> Impression;
    std::string VASTAdTagURI;
    std::vector<vastxmlstructs::Creative> Creatives;
    std::optional<KeptXml> Kept{};
    bool operator==(const Wrapper&) const = default;
};

/// VAST 4.0 wrapper ad.
struct Wrapper4 {
    std::string FallbackOnNoAd;
    std::string AllowMultipleAds;
    std::string FollowAdditionalWrappers;
    std::string AdSystem;
    std::optional<vastxmlstructs::ViewableImpression> ViewableImpression;
    Pricing4 Pricing;
    std::vector<vastxmlstructs::Impression> Impression;
    std::string VASTAdTagURI;
    std::vector<Creative4> Creatives;
    std::optional<KeptXml> Kept{};
    bool operator==(const Wrapper4&) const = default;
};

/// VAST 4.1 wrapper ad.
struct Wrapper41 {
    std::string FallbackOnNoAd;
    std::string AllowMultipleAds;
    std::string FollowAdditionalWrappers;
    std::string AdSystem;
    std::string AdServingId;
    vastxmlstructs::Advertiser Advertiser;
    std::string Description;
    std::string Expires;
    std::optional<vastxmlstructs::ViewableImpression> ViewableImpression;
    Pricing4 Pricing;
    std::vector<vastxmlstructs::Impression> Impression;
    std::string VASTAdTagURI;
    std::vector<Creative4> Creatives;
    std::optional<KeptXml> Kept{};
    bool operator==(const Wrapper41&) const = default;
};

struct Ad {
    std::string Id;
    vastxmlstructs::InLine InLine;
    std::optional<KeptXml> Kept{};
    bool operator==(const Ad&) const = default;
};

struct Ad3 {
    std::string Id;
    InLine3 InLine;
    std::optional<KeptXml> Kept{};
    bool operator==(const Ad3&) const = default;
};

struct Ad4 {
    std::string Id;
    std::string ConditionalAd;
    InLine4 InLine;
    std::optional<KeptXml> Kept{};
    bool operator==(const Ad4&) const = default;
};

struct Ad41 {
    std::string Id;
    std::string AdType;
    InLine41 InLine;
    std::optional<KeptXml> Kept{};
    bool operator==(const Ad41&) const = default;
};

struct WAd {
    std::string Id;
    vastxmlstructs::Wrapper Wrapper;
    std::optional<KeptXml> Kept{};
    bool operator==(const WAd&) const = default;
};

struct WAd3 {
    std::string Id;
    vastxmlstructs::Wrapper Wrapper;
    std::optional<KeptXml> Kept{};
    bool operator==(const WAd3&) const = default;
};

struct WAd4 {
    std::string Id;
    std::string ConditionalAd;
    Wrapper4 Wrapper;
    std::optional<KeptXml> Kept{};
    bool operator==(const WAd4&) const = default;
};

struct WAd41 {
    std::string Id;
    std::string ConditionalAd;
    Wrapper41 Wrapper;
    std::optional<KeptXml> Kept{};
    bool operator==(const WAd41&) const = default;
};

// ---- Root records (element name "VAST") -----------------------------------------------------

/// The root records differ only in the kind of ad they hold.
template <class AdRecord>
struct VastRoot {
    std::string Xmlnsxsi;
    std::string Version;
    AdRecord Ad;
    std::optional<KeptXml> Kept{};
    bool operator==(const VastRoot&) const = default;
};

using VAST2 = VastRoot<vastxmlstructs::Ad>;
using WVAST2 = VastRoot<WAd>;
using VAST3 = VastRoot<Ad3>;
using WVAST3 = VastRoot<WAd3>;
using VAST4 = VastRoot<Ad4>;
using WVAST4 = VastRoot<WAd4>;
using VAST41 = VastRoot<Ad41>;
using WVAST41 = VastRoot<WAd41>;

/// The stored unit: at most one record is present.
struct VastTypes {
    std::optional<vastxmlstructs::VAST2> VAST2;
    std::optional<vastxmlstructs::WVAST2> WVAST2;
    std::optional<vastxmlstructs::VAST3> VAST3;
    std::optional<vastxmlstructs::WVAST3> WVAST3;
    std::optional<vastxmlstructs::VAST4> VAST4;
    std::optional<vastxmlstructs::WVAST4> WVAST4;
    std::optional<vastxmlstructs::VAST41> VAST41;
    std::optional<vastxmlstructs::WVAST41> WVAST41;
    /// The bidder's markup as received, kept when no record was chosen for a VAST document
    /// that holds an ad, so that it can still be served.
    std::string Document;
    bool operator==(const VastTypes&) const = default;
};

}  // namespace vastxmlstructs
