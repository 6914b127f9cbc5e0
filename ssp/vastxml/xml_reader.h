#pragma once
// A small, lenient pull reader for the XML of bidders' VAST documents.
//
// Leniency, on purpose, because bidders' documents are often sloppy:
//  - missing end tags are supplied: at the end of the input every open element is closed;
//  - an end tag that does not match the open element closes it, and goes on closing the
//    elements around it until one with its name has been closed;
//  - unrecognised or malformed entity and character references stay in the text as written;
//  - an attribute without a value takes its own (local) name as value;
//  - unquoted attribute values are accepted (up to white space, ">", or "/>").
// Everything else that makes the input not XML is an error, after which the reader only
// reports that error: a malformed tag, comment, CDATA section or declaration, an end tag with
// no open element, invalid UTF-8, characters XML does not allow, "]]>" in text, "<" in a quoted
// attribute value, and an XML declaration naming a version other than 1.0 or an encoding other
// than UTF-8 (any letter case).
//
// Names are reported as local names (a namespace prefix is dropped). Text comes in pieces
// (text runs and CDATA sections) with references resolved and line ends normalised to "\n";
// the caller joins them. Comments, processing instructions and DOCTYPE-like declarations are
// skipped. Returned views stay valid until the next call of Next().

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vastxml {

enum class XmlToken {
    kStartElement,
    kEndElement,
    kText,
    kEndOfInput,
    kError,
};

struct XmlAttribute {
    std::string_view name;       ///< local name
    std::string_view value;      ///< decoded value
    std::string_view qualified;  ///< name as written, with its prefix
};

class XmlReader {
  public:
    /// `input` must outlive the reader.
    explicit XmlReader(std::string_view input) : input_(input) {}

    /// Advances to the next token.
    XmlToken Next();

    /// Local name of the current start or end element.
    std::string_view Name() const { return name_; }
    /// Name of the current start element as written, with its prefix.
    std::string_view QualifiedName() const { return qualified_name_; }
    /// Attributes of the current start element, in document order.
    std::span<const XmlAttribute> Attributes() const { return attributes_; }
    /// The current piece of text.
    std::string_view Text() const { return text_; }
    /// Whether the current piece of text is a CDATA section.
    bool IsCdata() const { return cdata_; }
    /// What went wrong, once Next() returned kError.
    const std::string& Error() const { return error_; }

    /// Skips the content and the end of the element whose start was just read. Returns false
    /// when an error came first.
    bool SkipElement();

  private:
    XmlToken Fail(std::string message);
    XmlToken CloseTop();
    XmlToken ReadEndTag();
    XmlToken ReadStartTag();
    XmlToken ReadTextRun();
    XmlToken ReadCdata();
    /// Checks and decodes one piece of text (a text run or a CDATA body) as the current token.
    XmlToken TextToken(std::string_view raw, bool resolve_references);
    bool SkipComment();
    bool SkipProcessingInstruction();
    bool SkipDeclaration();
    bool ReadAttributeValue(std::string_view& raw);
    std::string_view ReadName();
    void SkipSpace();
    bool AtEnd() const { return pos_ >= input_.size(); }

    /// Checks raw text for what XML does not allow in it. In attribute values "]]>" is
    /// allowed and "<" is not.
    struct TextFacts {
        bool ok = false;
        bool has_ampersand = false;
        bool has_carriage_return = false;
    };
    TextFacts CheckText(std::string_view raw, bool in_attribute);

    std::string_view input_;
    std::size_t pos_ = 0;
    std::vector<std::string_view> open_;  // local names of the open elements
    std::string_view name_;
    std::string_view qualified_name_;
    std::string_view text_;
    bool cdata_ = false;
    std::vector<XmlAttribute> attributes_;
    struct Decoded {
        std::size_t index;   // in attributes_
        std::size_t offset;  // in attribute_scratch_
        std::size_t length;
    };
    std::vector<Decoded> decoded_;
    std::string text_scratch_;
    std::string attribute_scratch_;
    std::string error_;
    std::string_view closing_;  // end tag still closing elements around a mismatched one
    bool pending_self_close_ = false;
    bool skipping_ = false;  // text is checked but not decoded
    bool failed_ = false;
};

}  // namespace vastxml
