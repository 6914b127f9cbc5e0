/*
 * Turns a stored VAST record into XML text and puts the kept attributes and elements back near
 * where they stood. WriteElement handles one record: it runs Describe over it with three visitors
 * in turn, for attributes, text and children, and the child visitor calls WriteElement again for
 * nested records. The visitors share one XmlOut, which holds the text and line layout, and each
 * element has its own KeptWriter, which remembers which kept elements are already out. IsEmpty
 * uses a fourth visitor to decide whether a plain nested record is worth writing.
 */
#include "ssp/vastxmlstructs/vast_xml_writer.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "ssp/vastxmlstructs/vast_describe.h"
#include "ssp/vastxmlstructs/xml_chars.h"

namespace vastxmlstructs {

// Serves both attribute values and element text, so it escapes quotes and whitespace controls as
// well as markup. The loop moves on by ch.length and therefore relies on the decoder giving at
// least 1 even for malformed bytes.
void AppendXmlEscaped(std::string& out, std::string_view value) {
    std::size_t i = 0;
    while (i < value.size()) {
        const Utf8Char ch = DecodeUtf8At(value, i);
        const char* esc = nullptr;
        switch (ch.code) {
            case '"':
                esc = "&#34;";
                break;
            case '\'':
                esc = "&#39;";
                break;
            case '&':
                esc = "&amp;";
                break;
            case '<':
                esc = "&lt;";
                break;
            case '>':
                esc = "&gt;";
                break;
            // An XML parser turns a literal tab or line break in an attribute value into a space,
            // and a literal carriage return in text into a line feed. Character references keep
            // the original characters.
            case '\t':
                esc = "&#x9;";
                break;
            case '\n':
                esc = "&#xA;";
                break;
            case '\r':
                esc = "&#xD;";
                break;
            default:
                // Malformed UTF-8 and characters XML does not allow become U+FFFD, since a single
                // one of them would make a parser reject the whole document.
                if (!ch.valid || !IsXmlChar(ch.code)) {
                    esc = "\xEF\xBF\xBD";
                }
                break;
        }
        if (esc != nullptr) {
            out += esc;
        } else {
            out.append(value.substr(i, ch.length));
        }
        i += ch.length;
    }
}

// An empty value writes nothing, not an empty section. For example, "a]]>b" becomes
// "<![CDATA[a]]]]><![CDATA[>b]]>", which a parser reads back as the original text.
void AppendCdata(std::string& out, std::string_view value) {
    if (value.empty()) {
        return;
    }
    constexpr std::string_view kEnd = "]]>";
    out += "<![CDATA[";
    for (auto pos = value.find(kEnd); pos != std::string_view::npos; pos = value.find(kEnd)) {
        // "]]>" cannot stand inside one section: end it after "]]" and start a new one for ">".
        out.append(value.substr(0, pos));
        out += "]]]]><![CDATA[>";
        // Drops the part just written together with its "]]>", so the next search cannot find the
        // same terminator again.
        value.remove_prefix(pos + kEnd.size());
    }
    out.append(value);
    out += kEnd;
}

namespace {

/// Element output with the line layout: a start tag opens a new line unless it is the
/// first one; an end tag stays on the line of its start tag when nothing but text came
/// between them.
class XmlOut {
  public:
    explicit XmlOut(XmlLayout layout) : indent_(layout == XmlLayout::kIndented) {}

    // Leaves the start tag open so that attributes can follow. CloseStart must come before any
    // text or child, and each OpenStart needs a matching End.
    void OpenStart(std::string_view name) {
        LineBreak(+1);
        out_.push_back('<');
        out_ += name;
    }
    void Attribute(std::string_view name, std::string_view value) {
        out_.push_back(' ');
        out_ += name;
        out_ += "=\"";
        AppendXmlEscaped(out_, value);
        out_.push_back('"');
    }
    void CloseStart() { out_.push_back('>'); }
    void Text(std::string_view value) { AppendXmlEscaped(out_, value); }
    void Cdata(std::string_view value) { AppendCdata(out_, value); }
    void End(std::string_view name) {
        LineBreak(-1);
        out_ += "</";
        out_ += name;
        out_.push_back('>');
    }
    /// An element already written as XML, on a line of its own.
    void Raw(std::string_view xml) {
        LineBreak(0);
        out_ += xml;
    }
    // Moves the text out, so the object is finished with after this call.
    std::string Take() { return std::move(out_); }

  private:
    // The delta is +1 for a start tag, -1 for an end tag and 0 for raw XML. With a root VAST
    // holding an Ad that has just text, the VAST start tag gets no newline, the Ad start tag gets
    // a newline and 2 spaces, the Ad end tag stays on its line, and the VAST end tag gets a
    // newline and no spaces.
    void LineBreak(int depth_delta) {
        if (!indent_) {
            return;
        }
        // An end tag belongs at its start tag's level, so the depth drops before the indent is
        // written; for a start tag it rises afterwards.
        if (depth_delta < 0) {
            --depth_;
            if (just_opened_) {
                just_opened_ = false;
                return;
            }
        }
        just_opened_ = false;
        if (started_) {
            out_.push_back('\n');
        }
        started_ = true;
        // An End without its OpenStart would make depth_ negative, and the cast would turn that
        // into a huge count.
        out_.append(2 * static_cast<std::size_t>(depth_), ' ');
        if (depth_delta > 0) {
            ++depth_;
            just_opened_ = true;
        }
    }

    std::string out_;
    bool indent_;
    int depth_ = 0;
    // True from a start tag until the next tag or raw element; text does not clear it, which is
    // how text-only elements stay on one line.
    bool just_opened_ = false;
    bool started_ = false;
};

template <class R>
void WriteElement(XmlOut& out, std::string_view name, const R& record);

/// Writes back what a record's element carried beyond the record's fields.
class KeptWriter {
  public:
    // Points into the record's Kept rather than copying it, so the record must outlive this
    // object. Without Kept, done_ has no entries, and the loops over it never touch the null
    // kept_.
    KeptWriter(XmlOut& out, const std::optional<KeptXml>& kept)
        : out_(out), kept_(kept ? &*kept : nullptr), done_(kept_ ? kept_->Elements.size() : 0, false) {}

    // Lets a text child or wrapper that holds nothing else still be written when it carried
    // attributes.
    bool HasAttributes(std::string_view element) const {
        return kept_ != nullptr && std::any_of(kept_->Attributes.begin(), kept_->Attributes.end(),
                                               [&](const KeptAttribute& a) { return a.Elem == element; });
    }
    bool HasElementsIn(std::string_view wrapper) const {
        return kept_ != nullptr && std::any_of(kept_->Elements.begin(), kept_->Elements.end(),
                                               [&](const KeptElement& e) { return e.In == wrapper; });
    }
    /// The kept attributes of `element` ("" for the record's own), leaving out names already
    /// written so that no attribute appears twice.
    void Attributes(std::string_view element, std::vector<std::string_view> written = {}) {
        if (kept_ == nullptr) {
            return;
        }
        for (const KeptAttribute& a : kept_->Attributes) {
            // The list of written names also grows in this loop, so if a name was kept twice for
            // one element, the first value wins.
            if (a.Elem != element || std::find(written.begin(), written.end(), a.Name) != written.end()) {
                continue;
            }
            written.push_back(a.Name);
            out_.Attribute(a.Name, a.Value);
        }
    }
    /// The kept elements that stood after the field whose element is `after`.
    void After(std::string_view after) {
        Elements([&](const KeptElement& e) { return e.In.empty() && e.After == after; });
    }
    /// The kept elements inside the wrapper element `wrapper`.
    void In(std::string_view wrapper) {
        Elements([&](const KeptElement& e) { return e.In == wrapper; });
    }
    /// Whatever found no place (a stored anchor that names no field), so nothing is lost.
    void Rest() {
        if (kept_ == nullptr) {
            return;
        }
        for (std::size_t i = 0; i < done_.size(); ++i) {
            if (done_[i]) {
                continue;
            }
            const KeptElement& e = kept_->Elements[i];
            if (e.In.empty()) {
                out_.Raw(e.Xml);
                done_[i] = true;
                continue;
            }
            out_.OpenStart(e.In);
            out_.CloseStart();
            // Writes each pending element of this wrapper and marks it done. Two leftovers with
            // the same In therefore share one wrapper, and the loop skips the second when it gets
            // there.
            In(e.In);
            out_.End(e.In);
        }
    }

  private:
    template <class Match>
    void Elements(Match&& match) {
        for (std::size_t i = 0; i < done_.size(); ++i) {
            // The done_ check writes a kept element once, even if two fields use the same element
            // name as anchor.
            if (!done_[i] && match(kept_->Elements[i])) {
                out_.Raw(kept_->Elements[i].Xml);
                done_[i] = true;
            }
        }
    }

    XmlOut& out_;
    const KeptXml* kept_;
    std::vector<bool> done_;
};

template <class R>
bool IsEmpty(const R& record);

/// Whether a record's element would be written with nothing in it. Such an element (an
/// always-written field the bidder left empty or never sent) tells a player nothing, and
/// players warn about every empty element, so it is left out.
struct EmptyPass {
    // Starts true and can only turn false: one piece of content anywhere settles the answer.
    bool empty = true;

    // When is ignored on purpose of the test here: an attribute that is written even when blank
    // does not count as content.
    void Attr(std::string_view, std::string_view, const std::string& value, When) { Has(value); }
    // The namespace attributes are written whatever the value, so a record that has them is never
    // empty.
    void Xsi(std::string_view, const std::string&) { empty = false; }
    void Text(std::string_view, const std::string& value) { Has(value); }
    void Cdata(std::string_view, const std::string& value) { Has(value); }
    void TextElem(std::string_view, const std::string& value, When) { Has(value); }
    // Recurses, so a record whose nested records are all blank is blank itself. Partial ordering
    // picks the overloads below for optionals and lists.
    template <class C>
    void Child(std::string_view, Path, const C& record) {
        empty = empty && IsEmpty(record);
    }
    template <class C>
    void Child(std::string_view, Path, const std::optional<C>& record) {
        empty = empty && !record;  // an optional record is there because the bidder sent it
    }
    // A list with entries counts as content even if the entries themselves are blank, matching
    // ChildPass, which writes each entry.
    template <class C>
    void Child(std::string_view, Path, const std::vector<C>& records) {
        empty = empty && records.empty();
    }

  private:
    void Has(const std::string& value) { empty = empty && value.empty(); }
};

template <class R>
bool IsEmpty(const R& record) {
    // Kept content is checked first because Describe reports just the record's fields; without
    // this, a record holding nothing but kept XML would be dropped.
    if (record.Kept && (!record.Kept->Attributes.empty() || !record.Kept->Elements.empty())) {
        return false;
    }
    EmptyPass pass;
    Describe(pass, record);
    return pass.empty;
}

/// First pass over a record: the attributes of its start tag.
struct AttributePass {
    XmlOut& out;
    // Handed to KeptWriter::Attributes afterwards, because a repeated attribute name makes XML
    // ill-formed.
    std::vector<std::string_view> written = {};

    // With kAlways an empty value still gives an attribute such as id=""; otherwise an empty value
    // is left out.
    void Attr(std::string_view, std::string_view xml, const std::string& value, When when) {
        if (when == When::kAlways || !value.empty()) {
            Write(xml, value);
        }
    }
    // Both names go into the written list, so a kept xmlns:xsi from the bidder's element is not
    // repeated.
    void Xsi(std::string_view, const std::string& value) {
        Write("xmlns:xsi", kXsiNamespace);
        Write("xsi:xsi", value);
    }
    void Text(std::string_view, const std::string&) {}
    void Cdata(std::string_view, const std::string&) {}
    void TextElem(std::string_view, const std::string&, When) {}
    // This one template takes plain records, optionals and lists alike, since children have no
    // part in the start tag.
    template <class C>
    void Child(std::string_view, Path, const C&) {}

  private:
    void Write(std::string_view name, std::string_view value) {
        out.Attribute(name, value);
        written.push_back(name);
    }
};

/// Second pass: the record's own text.
struct TextPass {
    XmlOut& out;
    void Attr(std::string_view, std::string_view, const std::string&, When) {}
    void Xsi(std::string_view, const std::string&) {}
    // Escaped text or a CDATA section, as the record's description chooses.
    void Text(std::string_view, const std::string& value) { out.Text(value); }
    void Cdata(std::string_view, const std::string& value) { out.Cdata(value); }
    void TextElem(std::string_view, const std::string&, When) {}
    template <class C>
    void Child(std::string_view, Path, const C&) {}
};

/// Third pass: the child elements, each field followed by the kept elements that stood
/// after it in the bidder's document.
struct ChildPass {
    XmlOut& out;
    KeptWriter& kept;

    void Attr(std::string_view, std::string_view, const std::string&, When) {}
    void Xsi(std::string_view, const std::string&) {}
    void Text(std::string_view, const std::string&) {}
    void Cdata(std::string_view, const std::string&) {}
    void TextElem(std::string_view name, const std::string& value, When) {
        // Written when it holds something; an empty one only draws a player's warning.
        if (!value.empty() || kept.HasAttributes(name)) {
            out.OpenStart(name);
            kept.Attributes(name);
            out.CloseStart();
            out.Text(value);
            out.End(name);
        }
        // Outside the condition, so kept elements anchored to this field are written even when the
        // field itself is left out.
        kept.After(name);
    }
    template <class R>
    void Child(std::string_view, Path path, const R& record) {
        // Worked out once, because it decides both whether the wrapper is needed and whether the
        // element goes inside it.
        const bool present = !IsEmpty(record);
        Wrapped(path, present, [&] {
            if (present) {
                WriteElement(out, path.name, record);
            }
        });
    }
    // Unlike a plain record, an optional one that is set is written even if it has no content.
    template <class R>
    void Child(std::string_view, Path path, const std::optional<R>& record) {
        Wrapped(path, record.has_value(), [&] {
            if (record) {
                WriteElement(out, path.name, *record);
            }
        });
    }
    // Entries are written in list order inside a single wrapper, not one wrapper each.
    template <class R>
    void Child(std::string_view, Path path, const std::vector<R>& records) {
        Wrapped(path, !records.empty(), [&] {
            for (const R& r : records) {
                WriteElement(out, path.name, r);
            }
        });
    }

  private:
    // Kept elements that follow a field are anchored to its outermost element: the wrapper if
    // there is one, otherwise the element itself.
    template <class F>
    void Wrapped(Path path, bool present, F&& write) {
        if (path.wrapper.empty()) {
            write();
            kept.After(path.name);
            return;
        }
        // The wrapper is also needed when it holds nothing but kept content, which would otherwise
        // have no place to go.
        if (present || kept.HasElementsIn(path.wrapper) || kept.HasAttributes(path.wrapper)) {
            out.OpenStart(path.wrapper);
            kept.Attributes(path.wrapper);
            out.CloseStart();
            write();
            // Kept elements go after the field's own entries, so their original interleaving
            // inside the wrapper is not restored.
            kept.In(path.wrapper);
            out.End(path.wrapper);
        }
        kept.After(path.wrapper);
    }
};

// Describe runs three times because XML needs attributes before content, whatever order a record
// lists its fields in. One KeptWriter spans all the steps so that its done_ flags carry over to
// Rest.
template <class R>
void WriteElement(XmlOut& out, std::string_view name, const R& record) {
    KeptWriter kept(out, record.Kept);
    out.OpenStart(name);
    AttributePass attributes{out};
    Describe(attributes, record);
    kept.Attributes({}, std::move(attributes.written));
    out.CloseStart();
    TextPass text{out};
    Describe(text, record);
    // Kept elements with an empty After stood before the first field's element, so they go out
    // ahead of the child pass.
    kept.After({});
    ChildPass children{out, kept};
    Describe(children, record);
    kept.Rest();
    out.End(name);
}

}  // namespace

template <class AdRecord>
std::string WriteVastXml(const VastRoot<AdRecord>& root, XmlLayout layout) {
    XmlOut out(layout);
    WriteElement(out, kRootElement, root);
    return out.Take();
}

// The template body is in this source file, so callers elsewhere can link just to the root types
// instantiated here. A new root type needs its own line, and a call to first below.
template std::string WriteVastXml(const VAST2&, XmlLayout);
template std::string WriteVastXml(const WVAST2&, XmlLayout);
template std::string WriteVastXml(const VAST3&, XmlLayout);
template std::string WriteVastXml(const WVAST3&, XmlLayout);
template std::string WriteVastXml(const VAST4&, XmlLayout);
template std::string WriteVastXml(const WVAST4&, XmlLayout);
template std::string WriteVastXml(const VAST41&, XmlLayout);
template std::string WriteVastXml(const WVAST41&, XmlLayout);

// Writes the first record present, in the order of the calls below, and falls back to the stored
// Document unchanged, without applying the layout. A unit with neither gives an empty string.
std::string WriteVastXml(const VastTypes& stored, XmlLayout layout) {
    std::string xml;
    bool done = false;
    // Generic because each optional holds a different root type; once done is set, later calls do
    // nothing.
    auto first = [&](const auto& record) {
        if (!done && record) {
            xml = WriteVastXml(*record, layout);
            done = true;
        }
    };
    first(stored.VAST2);
    first(stored.WVAST2);
    first(stored.VAST3);
    first(stored.WVAST3);
    first(stored.VAST4);
    first(stored.WVAST4);
    first(stored.VAST41);
    first(stored.WVAST41);
    return done ? xml : stored.Document;
}

}  // namespace vastxmlstructs
