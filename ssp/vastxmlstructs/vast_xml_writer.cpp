#include "ssp/vastxmlstructs/vast_xml_writer.h"

#include <optional>
#include <vector>

#include "ssp/vastxmlstructs/vast_describe.h"
#include "ssp/vastxmlstructs/xml_chars.h"

namespace vastxmlstructs {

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
    std::string Take() { return std::move(out_); }

  private:
    void LineBreak(int depth_delta) {
        if (!indent_) {
            return;
        }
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
        out_.append(2 * static_cast<std::size_t>(depth_), ' ');
        if (depth_delta > 0) {
            ++depth_;
            just_opened_ = true;
        }
    }

    std::string out_;
    bool indent_;
    int depth_ = 0;
    bool just_opened_ = false;
    bool started_ = false;
};

template <class R>
void WriteElement(XmlOut& out, std::string_view name, const R& record);

/// First pass over a record: the attributes of its start tag.
struct AttributePass {
    XmlOut& out;
    void Attr(std::string_view, std::string_view xml, const std::string& value, When when) {
        if (when == When::kAlways || !value.empty()) {
            out.Attribute(xml, value);
        }
    }
    void Xsi(std::string_view, const std::string& value) {
        out.Attribute("xmlns:xsi", kXsiNamespace);
        out.Attribute("xsi:xsi", value);
    }
    void Text(std::string_view, const std::string&) {}
    void Cdata(std::string_view, const std::string&) {}
    void TextElem(std::string_view, const std::string&, When) {}
    template <class C>
    void Child(std::string_view, Path, const C&) {}
};

/// Second pass: the record's own text.
struct TextPass {
    XmlOut& out;
    void Attr(std::string_view, std::string_view, const std::string&, When) {}
    void Xsi(std::string_view, const std::string&) {}
    void Text(std::string_view, const std::string& value) { out.Text(value); }
    void Cdata(std::string_view, const std::string& value) { out.Cdata(value); }
    void TextElem(std::string_view, const std::string&, When) {}
    template <class C>
    void Child(std::string_view, Path, const C&) {}
};

/// Third pass: the child elements.
struct ChildPass {
    XmlOut& out;
    void Attr(std::string_view, std::string_view, const std::string&, When) {}
    void Xsi(std::string_view, const std::string&) {}
    void Text(std::string_view, const std::string&) {}
    void Cdata(std::string_view, const std::string&) {}
    void TextElem(std::string_view name, const std::string& value, When when) {
        if (when == When::kAlways || !value.empty()) {
            out.OpenStart(name);
            out.CloseStart();
            out.Text(value);
            out.End(name);
        }
    }
    template <class R>
    void Child(std::string_view, Path path, const R& record) {
        Wrapped(path, [&] { WriteElement(out, path.name, record); });
    }
    template <class R>
    void Child(std::string_view, Path path, const std::optional<R>& record) {
        if (record) {
            Child({}, path, *record);
        }
    }
    template <class R>
    void Child(std::string_view, Path path, const std::vector<R>& records) {
        Wrapped(path, [&] {
            for (const R& r : records) {
                WriteElement(out, path.name, r);
            }
        });
    }

  private:
    template <class F>
    void Wrapped(Path path, F&& write) {
        if (path.wrapper.empty()) {
            write();
            return;
        }
        out.OpenStart(path.wrapper);
        out.CloseStart();
        write();
        out.End(path.wrapper);
    }
};

template <class R>
void WriteElement(XmlOut& out, std::string_view name, const R& record) {
    out.OpenStart(name);
    AttributePass attributes{out};
    Describe(attributes, record);
    out.CloseStart();
    TextPass text{out};
    Describe(text, record);
    ChildPass children{out};
    Describe(children, record);
    out.End(name);
}

}  // namespace

template <class AdRecord>
std::string WriteVastXml(const VastRoot<AdRecord>& root, XmlLayout layout) {
    XmlOut out(layout);
    WriteElement(out, kRootElement, root);
    return out.Take();
}

template std::string WriteVastXml(const VAST2&, XmlLayout);
template std::string WriteVastXml(const WVAST2&, XmlLayout);
template std::string WriteVastXml(const VAST3&, XmlLayout);
template std::string WriteVastXml(const WVAST3&, XmlLayout);
template std::string WriteVastXml(const VAST4&, XmlLayout);
template std::string WriteVastXml(const WVAST4&, XmlLayout);
template std::string WriteVastXml(const VAST41&, XmlLayout);
template std::string WriteVastXml(const WVAST41&, XmlLayout);

std::string WriteVastXml(const VastTypes& stored, XmlLayout layout) {
    std::string xml;
    bool done = false;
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
    return xml;
}

}  // namespace vastxmlstructs
