/*
 * Maps each record type to its XML and JSON names through overloads of Describe, which hold no
 * state and only make calls on the visitor. The overload is chosen at compile time by the exact
 * record type. A visitor goes down the tree by calling Describe again for what it receives in
 * Child, so a walk from VastTypes passes through the roots, ads and creatives to the small
 * records. The order of the calls inside a body matters, because the JSON writer emits its members
 * in that order. Helpers hold the calls that the 4.0 and 4.1 overloads share.
 */
#pragma once
// One description of every VAST record, shared by the XML reader, the XML writer and the
// JSON store form, so that the three cannot drift apart.
//
// `Describe(visitor, record)` calls the visitor once per field, in declaration order:
//   v.Attr(field, xml_name, text, when)   attribute of the record's element
//   v.Xsi(field, text)                    the root's xsi attribute (written only, never read)
//   v.Text(field, text)                   the element's own character content
//   v.Cdata(field, text)                  the same, written as a CDATA section
//   v.TextElem(field, text, when)         child element of the same name holding only text
//   v.Child(field, path, child)           child record: a record, an optional record or a list
//   v.JsonOnlyText(field, text)           a member of the stored JSON form only, written when
//                                         not empty (visited by the JSON visitors alone)
// `field` is the JSON member name; `path.wrapper`, when not empty, is an element written once
// around the elements named `path.name`. The record may be const (writers) or not (readers).

#include <concepts>
#include <string_view>
#include <type_traits>

#include "ssp/vastxmlstructs/vast_records.h"

namespace vastxmlstructs {

/// When an attribute or text element is written.
enum class When { kAlways, kIfNotEmpty };

/// Element path of a child field: `name`, or `wrapper`/`name` when wrapper is not empty.
struct Path {
    std::string_view wrapper;
    std::string_view name;
};

constexpr Path Elem(std::string_view name) { return {{}, name}; }
constexpr Path Nested(std::string_view wrapper, std::string_view name) { return {wrapper, name}; }

// Dropping const lets one overload serve both `Impression&` and `const Impression&`. The match is
// otherwise exact, which keeps the many Describe templates from competing for the same argument.
template <class R, class T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

template <class T>
struct IsVastRoot : std::false_type {};
// Matches only the type without const, so a caller has to strip const first, as the Describe
// overload for roots does.
template <class A>
struct IsVastRoot<VastRoot<A>> : std::true_type {};

/// Root element name of every record in `VastTypes`.
inline constexpr std::string_view kRootElement = "VAST";

/// Records carrying a `Kept` member. The XML reader and writer treat it apart (it has no XML
/// name of its own); the JSON form writes it last, and only when something was kept, so that
/// entries of records without it read the same.
template <class R>
concept HasKept = requires(R& r) {
    // Tests only that the member exists, not its type, so a record that gains a member of this
    // name takes the special path at once.
    r.Kept;
};

// Shared by the JSON writer and reader, since no Describe body passes this name to a visitor.
inline constexpr std::string_view kKeptField = "Kept";

// ---- What a record's element carried beyond its fields (JSON form only) --------------------

template <class V, RecordOf<KeptAttribute> R>
void Describe(V& v, R& r) {
    // The JSON visitors ignore the `When` argument, so these texts are stored even when empty,
    // whatever is passed here.
    v.TextElem("Elem", r.Elem, When::kAlways);
    v.TextElem("Name", r.Name, When::kAlways);
    v.TextElem("Value", r.Value, When::kAlways);
}
template <class V, RecordOf<KeptElement> R>
void Describe(V& v, R& r) {
    v.TextElem("After", r.After, When::kAlways);
    v.TextElem("In", r.In, When::kAlways);
    v.TextElem("Xml", r.Xml, When::kAlways);
}
template <class V, RecordOf<KeptXml> R>
void Describe(V& v, R& r) {
    v.Child("Attributes", Elem("Attribute"), r.Attributes);
    v.Child("Elements", Elem("Element"), r.Elements);
}

// ---- Small records ----------------------------------------------------------------------

template <class V, RecordOf<Impression> R>
void Describe(V& v, R& r) {
    v.Text("Value", r.Value);
}
template <class V, RecordOf<Tracking> R>
void Describe(V& v, R& r) {
    // The stored form calls this member "Key" while the XML attribute is "event", so changing one
    // string alters one format and leaves the other as it was. Several records below pair "Key"
    // with a different attribute name in the same way.
    v.Attr("Key", "event", r.Key, When::kIfNotEmpty);
    v.Text("Value", r.Value);
}
// Differs from Tracking only in asking for a CDATA section; the JSON form of both is the same.
template <class V, RecordOf<CompTracking> R>
void Describe(V& v, R& r) {
    v.Attr("Key", "event", r.Key, When::kIfNotEmpty);
    v.Cdata("Value", r.Value);
}
template <class V, RecordOf<StaticResource> R>
void Describe(V& v, R& r) {
    v.Attr("Key", "creativeType", r.Key, When::kIfNotEmpty);
    v.Text("Value", r.Value);
}
template <class V, RecordOf<HTMLResource> R>
void Describe(V& v, R& r) {
    v.Text("Value", r.Value);
}
// A separate type from HTMLResource above, told apart only by letter case. The member names differ
// too: an object holding "Value" finds no field here, so that member would be skipped.
template <class V, RecordOf<HtmlResource> R>
void Describe(V& v, R& r) {
    v.Cdata("Data", r.Data);
}
template <class V, RecordOf<AdSystem> R>
void Describe(V& v, R& r) {
    v.Attr("Key", "version", r.Key, When::kIfNotEmpty);
    v.Text("Value", r.Value);
}
template <class V, RecordOf<Advertiser> R>
void Describe(V& v, R& r) {
    v.Attr("Key", "id", r.Key, When::kIfNotEmpty);
    v.Text("Value", r.Value);
}
template <class V, RecordOf<Category> R>
void Describe(V& v, R& r) {
    v.Attr("Key", "authority", r.Key, When::kIfNotEmpty);
    v.Text("Value", r.Value);
}
template <class V, RecordOf<Pricing4> R>
void Describe(V& v, R& r) {
    v.Attr("Model", "model", r.Model, When::kIfNotEmpty);
    v.Attr("Currency", "currency", r.Currency, When::kIfNotEmpty);
    v.Text("Value", r.Value);
}
template <class V, RecordOf<UniversalAdId> R>
void Describe(V& v, R& r) {
    v.Attr("IdRegistry", "idRegistry", r.IdRegistry, When::kIfNotEmpty);
    v.Attr("IdValue", "idValue", r.IdValue, When::kIfNotEmpty);
    v.Text("Value", r.Value);
}
template <class V, RecordOf<ClosedCaptionFile> R>
void Describe(V& v, R& r) {
    v.Attr("Type", "type", r.Type, When::kIfNotEmpty);
    v.Attr("Language", "language", r.Language, When::kIfNotEmpty);
    v.Text("Value", r.Value);
}
template <class V, RecordOf<Mezzanine> R>
void Describe(V& v, R& r) {
    v.Text("Value", r.Value);
}
template <class V, RecordOf<VideoClicks> R>
void Describe(V& v, R& r) {
    v.TextElem("ClickThrough", r.ClickThrough, When::kIfNotEmpty);
}

// ---- Creative parts -----------------------------------------------------------------------

template <class V, RecordOf<MediaFile> R>
void Describe(V& v, R& r) {
    // The text comes before the attributes, so "Value" is the first member of the JSON object. A
    // visitor that writes XML cannot count on having seen the attributes when the content arrives.
    v.Text("Value", r.Value);
    v.Attr("Delivery", "delivery", r.Delivery, When::kIfNotEmpty);
    v.Attr("Bitrate", "bitrate", r.Bitrate, When::kIfNotEmpty);
    v.Attr("Width", "width", r.Width, When::kIfNotEmpty);
    v.Attr("Height", "height", r.Height, When::kIfNotEmpty);
    v.Attr("MaxBitrate", "maxBitrate", r.MaxBitrate, When::kIfNotEmpty);
    v.Attr("MinBitrate", "minBitrate", r.MinBitrate, When::kIfNotEmpty);
    v.Attr("Type", "type", r.Type, When::kIfNotEmpty);
    v.Attr("Scalable", "scalable", r.Scalable, When::kIfNotEmpty);
    v.Attr("MaintainAspectRatio", "maintainAspectRatio", r.MaintainAspectRatio, When::kIfNotEmpty);
}
template <class V, RecordOf<ClosedCaptionFiles> R>
void Describe(V& v, R& r) {
    v.Child("ClosedCaptionFile", Elem("ClosedCaptionFile"), r.ClosedCaptionFile);
}
template <class V, RecordOf<MediaFiles> R>
void Describe(V& v, R& r) {
    // ClosedCaptionFiles is a record of its own and not a wrapper path, so the JSON form has one
    // more level: the member "ClosedCaptionFile" sits inside "ClosedCaptionFiles".
    v.Child("ClosedCaptionFiles", Elem("ClosedCaptionFiles"), r.ClosedCaptionFiles);
    v.Child("MediaFile", Elem("MediaFile"), r.MediaFile);
    v.TextElem("InteractiveCreativeFile", r.InteractiveCreativeFile, When::kIfNotEmpty);
    v.Child("Mezzanine", Elem("Mezzanine"), r.Mezzanine);
}
template <class V, RecordOf<Companion> R>
void Describe(V& v, R& r) {
    v.Attr("Id", "id", r.Id, When::kIfNotEmpty);
    v.Attr("Width", "width", r.Width, When::kIfNotEmpty);
    v.Attr("Height", "height", r.Height, When::kIfNotEmpty);
    v.Child("HTMLResource", Elem("HTMLResource"), r.HTMLResource);
    // With a wrapper path the JSON form keeps a single level: the value stands directly under
    // "TrackingEvents", and the inner name "Tracking" appears only in XML.
    v.Child("TrackingEvents", Nested("TrackingEvents", "Tracking"), r.TrackingEvents);
    v.TextElem("CompanionClickThrough", r.CompanionClickThrough, When::kIfNotEmpty);
    v.TextElem("CompanionClickTracking", r.CompanionClickTracking, When::kIfNotEmpty);
}
template <class V, RecordOf<IconClicks> R>
void Describe(V& v, R& r) {
    // The element's own text is stored as "Text", unlike the "Value" of MediaFile. Both click
    // elements are written to XML even when empty, in contrast to IconViewTracking in the
    // enclosing Icon.
    v.Text("Text", r.Text);
    v.TextElem("IconClickThrough", r.IconClickThrough, When::kAlways);
    v.TextElem("IconClickTracking", r.IconClickTracking, When::kAlways);
}
template <class V, RecordOf<Icon> R>
void Describe(V& v, R& r) {
    v.Attr("Program", "program", r.Program, When::kIfNotEmpty);
    v.Attr("Height", "height", r.Height, When::kIfNotEmpty);
    v.Attr("Width", "width", r.Width, When::kIfNotEmpty);
    v.Attr("XPosition", "xPosition", r.XPosition, When::kIfNotEmpty);
    v.Attr("YPosition", "yPosition", r.YPosition, When::kIfNotEmpty);
    v.Attr("ApiFramework", "apiFramework", r.ApiFramework, When::kIfNotEmpty);
    v.Attr("Offset", "offset", r.Offset, When::kIfNotEmpty);
    v.Attr("Duration", "duration", r.Duration, When::kIfNotEmpty);
    v.Child("StaticResource", Elem("StaticResource"), r.StaticResource);
    v.Child("HTMLResource", Elem("HTMLResource"), r.HTMLResource);
    v.Child("IconClicks", Elem("IconClicks"), r.IconClicks);
    v.TextElem("IconViewTracking", r.IconViewTracking, When::kIfNotEmpty);
}
template <class V, RecordOf<Linear> R>
void Describe(V& v, R& r) {
    v.Attr("Skipoffset", "skipoffset", r.Skipoffset, When::kIfNotEmpty);
    v.TextElem("Duration", r.Duration, When::kIfNotEmpty);
    v.Child("TrackingEvents", Nested("TrackingEvents", "Tracking"), r.TrackingEvents);
    v.Child("VideoClicks", Elem("VideoClicks"), r.VideoClicks);
    // MediaFiles is only a wrapper here, so the value under this member is the MediaFile children
    // themselves. Linear4 uses the same member name for an element with more inside.
    v.Child("MediaFiles", Nested("MediaFiles", "MediaFile"), r.MediaFiles);
    v.Child("Icons", Nested("Icons", "Icon"), r.Icons);
}
template <class V, RecordOf<Linear4> R>
void Describe(V& v, R& r) {
    v.Attr("Skipoffset", "skipoffset", r.Skipoffset, When::kIfNotEmpty);
    v.TextElem("Duration", r.Duration, When::kIfNotEmpty);
    v.Child("TrackingEvents", Nested("TrackingEvents", "Tracking"), r.TrackingEvents);
    v.Child("VideoClicks", Elem("VideoClicks"), r.VideoClicks);
    // Passed as an element of its own, with no wrapper. The shape below "MediaFiles" therefore
    // differs from that in Linear, and JSON stored for one does not fit the other, although the
    // remaining calls are the same.
    v.Child("MediaFiles", Elem("MediaFiles"), r.MediaFiles);
    v.Child("Icons", Nested("Icons", "Icon"), r.Icons);
}
template <class V, RecordOf<Creative> R>
void Describe(V& v, R& r) {
    v.Child("Linear", Elem("Linear"), r.Linear);
    v.Child("CompanionAds", Nested("CompanionAds", "Companion"), r.CompanionAds);
}
// Adds UniversalAdId after the two members it has in common with Creative. Which overload handles
// r.Linear follows from that member's type, not from the path, which reads "Linear" in both.
template <class V, RecordOf<Creative4> R>
void Describe(V& v, R& r) {
    v.Child("Linear", Elem("Linear"), r.Linear);
    v.Child("CompanionAds", Nested("CompanionAds", "Companion"), r.CompanionAds);
    v.Child("UniversalAdId", Elem("UniversalAdId"), r.UniversalAdId);
}
template <class V, RecordOf<ViewableImpression> R>
void Describe(V& v, R& r) {
    // Written even when empty, unlike the three elements after it.
    v.Attr("Id", "id", r.Id, When::kAlways);
    v.TextElem("Viewable", r.Viewable, When::kIfNotEmpty);
    v.TextElem("NotViewable", r.NotViewable, When::kIfNotEmpty);
    v.TextElem("ViewUndetermined", r.ViewUndetermined, When::kIfNotEmpty);
}
template <class V, RecordOf<Verification> R>
void Describe(V& v, R& r) {
    v.TextElem("JavaScriptResource", r.JavaScriptResource, When::kIfNotEmpty);
    v.TextElem("FlashResource", r.FlashResource, When::kIfNotEmpty);
}
template <class V, RecordOf<AdVerifications> R>
void Describe(V& v, R& r) {
    v.Child("Verification", Elem("Verification"), r.Verification);
}

// ---- In-line and wrapper ads ----------------------------------------------------------------

template <class V, RecordOf<InLine> R>
void Describe(V& v, R& r) {
    v.TextElem("AdSystem", r.AdSystem, When::kAlways);
    v.TextElem("AdTitle", r.AdTitle, When::kAlways);
    v.Child("Impression", Elem("Impression"), r.Impression);
    v.Child("Creatives", Nested("Creatives", "Creative"), r.Creatives);
}
// Differs from InLine only by Pricing, which comes between the title and the impressions.
template <class V, RecordOf<InLine3> R>
void Describe(V& v, R& r) {
    v.TextElem("AdSystem", r.AdSystem, When::kAlways);
    v.TextElem("AdTitle", r.AdTitle, When::kAlways);
    v.Child("Pricing", Elem("Pricing"), r.Pricing);
    v.Child("Impression", Elem("Impression"), r.Impression);
    v.Child("Creatives", Nested("Creatives", "Creative"), r.Creatives);
}

/// The part shared by the VAST 4.0 and 4.1 in-line ads after their heading fields.
template <class V, class R>
void DescribeInLine4Tail(V& v, R& r) {
    // R is not constrained: the function fits a record that has these six members. Callers visit
    // their heading fields first, since the calls made here come last in the JSON object.
    v.Child("AdVerifications", Elem("AdVerifications"), r.AdVerifications);
    v.Child("ViewableImpression", Elem("ViewableImpression"), r.ViewableImpression);
    v.Child("Category", Elem("Category"), r.Category);
    v.Child("Pricing", Elem("Pricing"), r.Pricing);
    v.Child("Impression", Elem("Impression"), r.Impression);
    v.Child("Creatives", Nested("Creatives", "Creative"), r.Creatives);
}
template <class V, RecordOf<InLine4> R>
void Describe(V& v, R& r) {
    // A child with an attribute, where InLine and InLine3 have plain text. In JSON a string under
    // this member is therefore a type fault and is not converted.
    v.Child("AdSystem", Elem("AdSystem"), r.AdSystem);
    v.TextElem("AdTitle", r.AdTitle, When::kAlways);
    DescribeInLine4Tail(v, r);
}
// Places AdServingId, Advertiser, Description and Expires between AdSystem and AdTitle. Of the
// heading texts, Expires alone is left out of XML when empty.
template <class V, RecordOf<InLine41> R>
void Describe(V& v, R& r) {
    v.Child("AdSystem", Elem("AdSystem"), r.AdSystem);
    v.TextElem("AdServingId", r.AdServingId, When::kAlways);
    v.Child("Advertiser", Elem("Advertiser"), r.Advertiser);
    v.TextElem("Description", r.Description, When::kAlways);
    v.TextElem("Expires", r.Expires, When::kIfNotEmpty);
    v.TextElem("AdTitle", r.AdTitle, When::kAlways);
    DescribeInLine4Tail(v, r);
}
template <class V, RecordOf<Wrapper> R>
void Describe(V& v, R& r) {
    v.TextElem("AdSystem", r.AdSystem, When::kAlways);
    v.TextElem("AdTitle", r.AdTitle, When::kAlways);
    v.Child("Impression", Elem("Impression"), r.Impression);
    v.TextElem("VASTAdTagURI", r.VASTAdTagURI, When::kAlways);
    v.Child("Creatives", Nested("Creatives", "Creative"), r.Creatives);
}

/// The attributes shared by the VAST 4.0 and 4.1 wrappers.
template <class V, class R>
void DescribeWrapper4Attributes(V& v, R& r) {
    // Separate from the tail because the heading fields come between the two. An unset value shows
    // up in XML as an empty attribute and not as a missing one.
    v.Attr("FallbackOnNoAd", "fallbackOnNoAd", r.FallbackOnNoAd, When::kAlways);
    v.Attr("AllowMultipleAds", "allowMultipleAds", r.AllowMultipleAds, When::kAlways);
    v.Attr("FollowAdditionalWrappers", "followAdditionalWrappers", r.FollowAdditionalWrappers, When::kAlways);
}
/// The part shared by the VAST 4.0 and 4.1 wrappers after their heading fields.
template <class V, class R>
void DescribeWrapper4Tail(V& v, R& r) {
    // Unlike the in-line tail, this visits no AdVerifications or Category, and it adds the tag
    // address before the creatives.
    v.Child("ViewableImpression", Elem("ViewableImpression"), r.ViewableImpression);
    v.Child("Pricing", Elem("Pricing"), r.Pricing);
    v.Child("Impression", Elem("Impression"), r.Impression);
    v.TextElem("VASTAdTagURI", r.VASTAdTagURI, When::kAlways);
    v.Child("Creatives", Nested("Creatives", "Creative"), r.Creatives);
}
template <class V, RecordOf<Wrapper4> R>
void Describe(V& v, R& r) {
    DescribeWrapper4Attributes(v, r);
    // Plain text here, although InLine4 passes its AdSystem as a child.
    v.TextElem("AdSystem", r.AdSystem, When::kAlways);
    DescribeWrapper4Tail(v, r);
}
// Has no AdTitle, in contrast to InLine41; the rest of the heading follows the same order.
template <class V, RecordOf<Wrapper41> R>
void Describe(V& v, R& r) {
    DescribeWrapper4Attributes(v, r);
    v.TextElem("AdSystem", r.AdSystem, When::kAlways);
    v.TextElem("AdServingId", r.AdServingId, When::kAlways);
    v.Child("Advertiser", Elem("Advertiser"), r.Advertiser);
    v.TextElem("Description", r.Description, When::kAlways);
    v.TextElem("Expires", r.Expires, When::kIfNotEmpty);
    DescribeWrapper4Tail(v, r);
}

template <class V, RecordOf<Ad> R>
void Describe(V& v, R& r) {
    v.Attr("Id", "id", r.Id, When::kAlways);
    v.Child("InLine", Elem("InLine"), r.InLine);
}
// Makes the same calls as Ad. The two are told apart by type alone, and the type of r.InLine picks
// the in-line overload that follows.
template <class V, RecordOf<Ad3> R>
void Describe(V& v, R& r) {
    v.Attr("Id", "id", r.Id, When::kAlways);
    v.Child("InLine", Elem("InLine"), r.InLine);
}
template <class V, RecordOf<Ad4> R>
void Describe(V& v, R& r) {
    v.Attr("Id", "id", r.Id, When::kAlways);
    v.Attr("ConditionalAd", "conditionalAd", r.ConditionalAd, When::kAlways);
    v.Child("InLine", Elem("InLine"), r.InLine);
}
// Has adType where Ad4 has conditionalAd. WAd41 keeps conditionalAd and has no adType, so the
// in-line and wrapper forms of 4.1 differ in more than their child.
template <class V, RecordOf<Ad41> R>
void Describe(V& v, R& r) {
    v.Attr("Id", "id", r.Id, When::kAlways);
    v.Attr("AdType", "adType", r.AdType, When::kAlways);
    v.Child("InLine", Elem("InLine"), r.InLine);
}
// Uses the member name "Wrapper" where Ad uses "InLine". JSON of an in-line ad read into this
// record sets the id and leaves r.Wrapper untouched, because "InLine" is an unknown key here.
template <class V, RecordOf<WAd> R>
void Describe(V& v, R& r) {
    v.Attr("Id", "id", r.Id, When::kAlways);
    v.Child("Wrapper", Elem("Wrapper"), r.Wrapper);
}
template <class V, RecordOf<WAd3> R>
void Describe(V& v, R& r) {
    v.Attr("Id", "id", r.Id, When::kAlways);
    v.Child("Wrapper", Elem("Wrapper"), r.Wrapper);
}
template <class V, RecordOf<WAd4> R>
void Describe(V& v, R& r) {
    v.Attr("Id", "id", r.Id, When::kAlways);
    v.Attr("ConditionalAd", "conditionalAd", r.ConditionalAd, When::kAlways);
    v.Child("Wrapper", Elem("Wrapper"), r.Wrapper);
}
template <class V, RecordOf<WAd41> R>
void Describe(V& v, R& r) {
    v.Attr("Id", "id", r.Id, When::kAlways);
    v.Attr("ConditionalAd", "conditionalAd", r.ConditionalAd, When::kAlways);
    v.Child("Wrapper", Elem("Wrapper"), r.Wrapper);
}

// ---- Roots and the stored unit --------------------------------------------------------------

template <class V, class R>
requires IsVastRoot<std::remove_const_t<R>>::value void Describe(V& v, R& r) {
    // The JSON visitors store and read this like an ordinary text; the write-only rule concerns
    // XML. One body serves each VastRoot instance, and the type of r.Ad picks the ad overload.
    v.Xsi("Xmlnsxsi", r.Xmlnsxsi);
    v.Attr("Version", "version", r.Version, When::kAlways);
    v.Child("Ad", Elem("Ad"), r.Ad);
}

// The eight paths share one element name, so that name alone cannot tell an XML reader which
// member to fill; the JSON form tells them apart by member name. A further root member needs a
// line here to be stored at all.
template <class V, RecordOf<VastTypes> R>
void Describe(V& v, R& r) {
    v.Child("VAST2", Elem(kRootElement), r.VAST2);
    v.Child("WVAST2", Elem(kRootElement), r.WVAST2);
    v.Child("VAST3", Elem(kRootElement), r.VAST3);
    v.Child("WVAST3", Elem(kRootElement), r.WVAST3);
    v.Child("VAST4", Elem(kRootElement), r.VAST4);
    v.Child("WVAST4", Elem(kRootElement), r.WVAST4);
    v.Child("VAST41", Elem(kRootElement), r.VAST41);
    v.Child("WVAST41", Elem(kRootElement), r.WVAST41);
    v.JsonOnlyText("Document", r.Document);
}

}  // namespace vastxmlstructs
