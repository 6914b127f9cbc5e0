#include "ssp/vastxml/vast_reader.h"

#include <vector>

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

/// Finds the field that a child element belongs to and reads the element into it.
struct ChildReader {
    XmlReader& reader;
    std::string_view element;
    bool matched = false;
    bool ok = true;

    void Attr(std::string_view, std::string_view, std::string&, When) {}
    void Xsi(std::string_view, std::string&) {}
    void Text(std::string_view, std::string&) {}
    void Cdata(std::string_view, std::string&) {}
    void TextElem(std::string_view field, std::string& out, When) {
        if (!matched && element == field) {
            matched = true;
            ok = ReadTextElement(reader, out);
        }
    }
    template <class C>
    void Child(std::string_view, Path path, C& child) {
        if (matched) {
            return;
        }
        if (path.wrapper.empty()) {
            if (element == path.name) {
                matched = true;
                ok = ReadInto(reader, child);
            }
        } else if (element == path.wrapper) {
            matched = true;
            ok = ReadWrapper(path.name, child);
        }
    }

  private:
    /// Reads the `name` elements inside a wrapper element into `child`; the wrapper's own
    /// text and other children do not count.
    template <class C>
    bool ReadWrapper(std::string_view name, C& child) {
        return ReadContent(reader, IgnoreText, [&] {
            return reader.Name() == name ? ReadInto(reader, child) : reader.SkipElement();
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
    void Xsi(std::string_view, std::string&) {}  // never read: no input attribute is in its namespace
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

/// Reads the element whose start tag was just read into `record`, up to its end.
template <class R>
bool ReadElement(XmlReader& reader, R& record) {
    for (const XmlAttribute& attribute : reader.Attributes()) {
        AttributeReader set{attribute};
        Describe(set, record);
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
            ChildReader child{reader, reader.Name()};
            Describe(child, record);
            return child.matched ? child.ok : reader.SkipElement();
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
