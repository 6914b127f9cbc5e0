/*
 * Turns the event stream of an XmlReader back into XML text, appended to the caller's string.
 * CaptureElement writes the current start tag, then loops over Next(), writing tags and text as
 * they arrive until the matching end. A stack of written names supplies the end tags, and a depth
 * counter suppresses output inside an element whose name is not keepable. IsKeepableName makes
 * that decision for elements and attributes alike.
 */
#include "ssp/vastxml/kept_xml.h"

#include <algorithm>
#include <vector>

#include "ssp/vastxmlstructs/vast_xml_writer.h"

namespace vastxml {
namespace {

constexpr bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool IsNameStart(char c) { return IsAsciiLetter(c) || c == '_'; }
constexpr bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool IsPlainName(std::string_view name) {
    return !name.empty() && IsNameStart(name.front()) && std::all_of(name.begin(), name.end(), IsNameChar);
}

// Attribute values arrive decoded, so they are escaped again here. The first of several attributes
// with the same qualified name wins, since a repeated one would make the tag ill-formed.
void AppendStartTag(std::string& out, const XmlReader& reader) {
    out.push_back('<');
    out += reader.QualifiedName();
    std::vector<std::string_view> written;
    for (const XmlAttribute& attribute : reader.Attributes()) {
        if (!IsKeepableName(attribute.qualified) ||
            std::find(written.begin(), written.end(), attribute.qualified) != written.end()) {
            continue;
        }
        written.push_back(attribute.qualified);
        out.push_back(' ');
        out += attribute.qualified;
        out += "=\"";
        vastxmlstructs::AppendXmlEscaped(out, attribute.value);
        out.push_back('"');
    }
    out.push_back('>');
}

/// Text content: only what markup needs is escaped, so line breaks and tabs stay as written.
void AppendText(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            // Escaping this too means that "]]>", which XML forbids in plain text, cannot appear.
            case '>':
                out += "&gt;";
                break;
            // A literal carriage return would be normalised to a line feed when the XML is parsed
            // again; a character reference survives.
            case '\r':
                out += "&#xD;";
                break;
            default:
                out.push_back(c);
                break;
        }
    }
}

}  // namespace

bool IsKeepableName(std::string_view qualified) {
    const auto colon = qualified.find(':');
    if (colon == std::string_view::npos) {
        return IsPlainName(qualified);
    }
    // Only the first colon splits the name. In "a:b:c" the second part is "b:c", which fails the
    // plain-name check, as does the empty part of ":a" or "a:".
    return IsPlainName(qualified.substr(0, colon)) && IsPlainName(qualified.substr(colon + 1));
}

bool CaptureElement(XmlReader& reader, std::string& out) {
    // These views are read again at the end tags, so they must stay valid across Next() calls.
    std::vector<std::string_view> open;  // names of the written elements still open
    std::size_t left_out = 0;            // depth inside an element that is left out
    auto start = [&] {
        // Inside a left-out element even a keepable child is counted, so that its end tag
        // balances. For <a:b:c><d></d></a:b:c> the depth goes 1, 2, 1, 0.
        if (left_out > 0 || !IsKeepableName(reader.QualifiedName())) {
            ++left_out;
            return;
        }
        AppendStartTag(out, reader);
        open.push_back(reader.QualifiedName());
    };
    auto end = [&] {
        out += "</";
        out += open.back();
        out.push_back('>');
        open.pop_back();
    };
    start();
    for (;;) {
        switch (reader.Next()) {
            case XmlToken::kStartElement:
                start();
                break;
            case XmlToken::kText:
                if (left_out == 0) {
                    if (reader.IsCdata()) {
                        vastxmlstructs::AppendCdata(out, reader.Text());
                    } else {
                        AppendText(out, reader.Text());
                    }
                }
                break;
            case XmlToken::kEndElement:
                if (left_out > 0) {
                    --left_out;
                } else {
                    end();
                }
                // Both must be zero for the first element to have ended. If that element itself
                // was left out, this returns true with nothing written.
                if (left_out == 0 && open.empty()) {
                    return true;
                }
                break;
            case XmlToken::kEndOfInput:
            case XmlToken::kError:
                while (!open.empty()) {
                    end();
                }
                return false;
        }
    }
}

}  // namespace vastxml
