#include "ssp/vastxml/vast_reader.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ssp/vastxml/kept_xml.h"
#include "ssp/vastxml/xml_reader.h"
#include "ssp/vastxmlstructs/vast_describe.h"

namespace vastxml {
namespace {

using vastxmlstructs::Path;
using vastxmlstructs::When;

template <class R>
bool ReadElement(XmlReader& reader, R& record);

/// Reads the content of the element whose start tag was just read, up to its end: text
/// pieces go to `on_text`, child start tags to `on_child`, which reads or skips the child.
/// Returns false when the reading has to stop.
template <class OnText, class OnChild>
bool ReadContent(XmlReader& reader, OnText&& on_text, OnChild&& on_child) {
    for (;;) {
        switch (reader.Next()) {
            case XmlToken::kText:
                on_text(reader.Text());
                break;
            case XmlToken::kStartElement:
                if (!on_child()) {
                    return false;
                }
                break;
            case XmlToken::kEndElement:
                return true;
            case XmlToken::kEndOfInput:
            case XmlToken::kError:
                return false;
        }
    }
}

void IgnoreText(std::string_view) {}

/// Reads the text of a text-only element into `out`; child elements are skipped.
bool ReadTextElement(XmlReader& reader, std::string& out) {
    out.clear();
    return ReadContent(
        reader, [&](std::string_view piece) { out += piece; }, [&] { return reader.SkipElement(); });
}

/// What reading one element has found so far beyond its record's fields.
struct ElementState {
    std::optional<vastxmlstructs::KeptXml>& kept;
    /// Element name of the last field read: where an element kept now is written back.
    std::string_view after;
    /// Single-valued fields already read, as (wrapper, element name).
    std::vector<std::pair<std::string_view, std::string_view>> seen;

    /// Marks a single-valued field as read; false when it had been read before.
    bool FirstTime(std::string_view wrapper, std::string_view name) {
        const std::pair<std::string_view, std::string_view> field{wrapper, name};
        if (std::find(seen.begin(), seen.end(), field) != seen.end()) {
            return false;
        }
        seen.push_back(field);
        return true;
    }
    vastxmlstructs::KeptXml& Kept() {
        if (!kept) {
            kept.emplace();
        }
        return *kept;
    }
    void KeepAttributes(XmlReader& reader, std::string_view element) {
        for (const XmlAttribute& attribute : reader.Attributes()) {
            KeepAttribute(attribute, element);
        }
    }
    void KeepAttribute(const XmlAttribute& attribute, std::string_view element) {
        if (IsKeepableName(attribute.qualified)) {
            Kept().Attributes.push_back(
                {std::string(element), std::string(attribute.qualified), std::string(attribute.value)});
        }
    }
    /// Keeps the element whose start tag was just read, whole.
    bool KeepElement(XmlReader& reader, std::string_view in) {
        std::string xml;
        const bool ok = CaptureElement(reader, xml);
        if (!xml.empty()) {
            Kept().Elements.push_back(
                {std::string(in.empty() ? after : std::string_view{}), std::string(in), std::move(xml)});
        }
        return ok;
    }
};

template <class R>
bool ReadInto(XmlReader& reader, R& record) {
    return ReadElement(reader, record);
}
template <class R>
bool ReadInto(XmlReader& reader, std::optional<R>& record) {
    if (!record) {
        record.emplace();
    }
    return ReadElement(reader, *record);
}
template <class R>
bool ReadInto(XmlReader& reader, std::vector<R>& records) {
    return ReadElement(reader, records.emplace_back());
}

template <class C>
inline constexpr bool kSingle = true;
template <class R>
inline constexpr bool kSingle<std::vector<R>> = false;

/// Finds the field that a child element belongs to and reads the element into it. An element
/// that maps to a single value is read only the first time; a later one is kept whole, so
/// that no record mixes two of the bidder's elements.
struct ChildReader {
    XmlReader& reader;
    std::string_view element;
    ElementState& state;
    bool matched = false;
    bool ok = true;

    void Attr(std::string_view, std::string_view, std::string&, When) {}
    void Xsi(std::string_view, std::string&) {}
    void Text(std::string_view, std::string&) {}
    void Cdata(std::string_view, std::string&) {}
    void TextElem(std::string_view field, std::string& out, When) {
        if (matched || element != field) {
            return;
        }
        matched = true;
        // A later occurrence is kept right after the field, so that reading the written
        // document again finds the same first occurrence.
        state.after = field;
        if (!state.FirstTime({}, field)) {
            ok = state.KeepElement(reader, {});
        } else {
            state.KeepAttributes(reader, field);
            ok = ReadTextElement(reader, out);
        }
    }
    template <class C>
    void Child(std::string_view, Path path, C& child) {
        if (matched) {
            return;
        }
        if (path.wrapper.empty()) {
            if (element != path.name) {
                return;
            }
            matched = true;
            state.after = path.name;
            if (kSingle<C> && !state.FirstTime({}, path.name)) {
                ok = state.KeepElement(reader, {});
            } else {
                ok = ReadInto(reader, child);
            }
        } else if (element == path.wrapper) {
            matched = true;
            state.KeepAttributes(reader, path.wrapper);
            ok = ReadWrapper(path, child);
            state.after = path.wrapper;
        }
    }

  private:
    /// Reads the `path.name` elements inside a wrapper element into `child`; the wrapper's
    /// other children are kept inside it, its own text does not count.
    template <class C>
    bool ReadWrapper(Path path, C& child) {
        return ReadContent(reader, IgnoreText, [&] {
            if (reader.Name() == path.name && (!kSingle<C> || state.FirstTime(path.wrapper, path.name))) {
                return ReadInto(reader, child);
            }
            return state.KeepElement(reader, path.wrapper);
        });
    }
};

/// Sets the field named by one attribute.
struct AttributeReader {
    const XmlAttribute& attribute;
    bool matched = false;

    void Attr(std::string_view, std::string_view xml, std::string& out, When) {
        if (!matched && attribute.name == xml) {
            matched = true;
            out.assign(attribute.value);
        }
    }
    /// Never read: no input attribute is in its namespace. The two attributes it writes are
    /// not kept either, as they would stand twice in the written start tag.
    void Xsi(std::string_view, std::string&) {
        if (attribute.qualified == "xmlns:xsi" || attribute.qualified == "xsi:xsi") {
            matched = true;
        }
    }
    void Text(std::string_view, std::string&) {}
    void Cdata(std::string_view, std::string&) {}
    void TextElem(std::string_view, std::string&, When) {}
    template <class C>
    void Child(std::string_view, Path, C&) {}
};

/// Clears (`append` false) or extends the record's own text.
struct OwnText {
    std::string_view piece;
    bool append;

    void Attr(std::string_view, std::string_view, std::string&, When) {}
    void Xsi(std::string_view, std::string&) {}
    void Text(std::string_view, std::string& out) { Apply(out); }
    void Cdata(std::string_view, std::string& out) { Apply(out); }
    void TextElem(std::string_view, std::string&, When) {}
    template <class C>
    void Child(std::string_view, Path, C&) {}

  private:
    void Apply(std::string& out) {
        if (append) {
            out += piece;
        } else {
            out.clear();
        }
    }
};

/// Reads the element whose start tag was just read into `record`, up to its end. What the
/// record does not name goes to its `Kept`.
template <class R>
bool ReadElement(XmlReader& reader, R& record) {
    ElementState state{record.Kept, {}, {}};
    for (const XmlAttribute& attribute : reader.Attributes()) {
        AttributeReader set{attribute};
        Describe(set, record);
        if (!set.matched) {
            state.KeepAttribute(attribute, {});
        }
    }
    OwnText clear{{}, false};
    Describe(clear, record);
    return ReadContent(
        reader,
        [&](std::string_view piece) {
            OwnText add{piece, true};
            Describe(add, record);
        },
        [&] {
            ChildReader child{reader, reader.Name(), state};
            Describe(child, record);
            return child.matched ? child.ok : state.KeepElement(reader, {});
        });
}

}  // namespace

template <class AdRecord>
void ReadVastRecord(std::string_view markup, std::optional<vastxmlstructs::VastRoot<AdRecord>>& slot) {
    XmlReader reader(markup);
    for (;;) {
        const XmlToken token = reader.Next();
        if (token == XmlToken::kStartElement) {
            break;
        }
        if (token == XmlToken::kError || token == XmlToken::kEndOfInput) {
            return;
        }
    }
    slot.emplace();
    if (reader.Name() != vastxmlstructs::kRootElement) {
        return;
    }
    ReadElement(reader, *slot);
}

template void ReadVastRecord(std::string_view, std::optional<vastxmlstructs::VAST2>&);
template void ReadVastRecord(std::string_view, std::optional<vastxmlstructs::WVAST2>&);
template void ReadVastRecord(std::string_view, std::optional<vastxmlstructs::VAST3>&);
template void ReadVastRecord(std::string_view, std::optional<vastxmlstructs::WVAST3>&);
template void ReadVastRecord(std::string_view, std::optional<vastxmlstructs::VAST4>&);
template void ReadVastRecord(std::string_view, std::optional<vastxmlstructs::WVAST4>&);
template void ReadVastRecord(std::string_view, std::optional<vastxmlstructs::VAST41>&);
template void ReadVastRecord(std::string_view, std::optional<vastxmlstructs::WVAST41>&);

}  // namespace vastxml
