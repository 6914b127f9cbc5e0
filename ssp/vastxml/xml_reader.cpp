/*
 * Turns XML held in memory into a stream of tokens, one per call of Next(), without building a
 * tree. Next() first hands out end elements that are still owed, then looks at the byte at pos_
 * and passes control to the helper for that kind of markup, which moves pos_ past what it has
 * read. The stack open_ holds the names of the open elements and decides how end tags are matched.
 * Names, and values that need no decoding, are views into the input; decoded ones live in scratch
 * strings that later tokens reuse. The first failure ends the reading for good.
 */
#include "ssp/vastxml/xml_reader.h"

#include <array>

#include "ssp/vastxml/xml_text.h"
#include "ssp/textfmt/ascii.h"
#include "ssp/vastxmlstructs/xml_chars.h"

namespace vastxml {
namespace {

constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/// Bytes of text that need a closer look: control characters, "&", "<", "]" and
/// everything outside ASCII.
constexpr auto kSpecialByte = [] {
    // Filled at compile time. Bytes from 0x20 to 0x7F other than "&", "<" and "]" stay false, so
    // CheckText passes over them with a single lookup.
    std::array<bool, 256> special{};
    for (int c = 0; c < 256; ++c) {
        special[c] = c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == ']';
    }
    return special;
}();

/// The name without its namespace prefix.
std::string_view LocalName(std::string_view name) {
    // Only the first colon splits: "v:id" gives "id" and "a:b:c" gives "b:c". With nothing before
    // or after that colon, as in ":a" or "b:", the whole name is kept. A non-empty name therefore
    // never becomes empty, and callers can test the local name to learn whether any name was read.
    const auto colon = name.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) {
        return name;
    }
    return name.substr(colon + 1);
}

/// Value of the pseudo-attribute `name` in the body of an XML declaration, or nothing when
/// it is not there. Parsing stops quietly at anything that is not name="value" or name='value'.
std::string_view PseudoAttribute(std::string_view body, std::string_view name, bool& found) {
    // Reset on entry so that a caller can use one flag for several lookups. The flag is also what
    // tells an empty value from an absent one, as both come back as an empty view.
    found = false;
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < body.size() && IsSpace(body[i])) {
            ++i;
        }
    };
    for (;;) {
        skip_space();
        const std::size_t start = i;
        while (i < body.size() && IsNameByte(static_cast<unsigned char>(body[i]))) {
            ++i;
        }
        const std::string_view key = body.substr(start, i - start);
        skip_space();
        if (key.empty() || i >= body.size() || body[i] != '=') {
            return {};
        }
        ++i;
        skip_space();
        if (i >= body.size() || (body[i] != '"' && body[i] != '\'')) {
            return {};
        }
        const char quote = body[i++];
        const std::size_t end = body.find(quote, i);
        if (end == std::string_view::npos) {
            return {};
        }
        const std::string_view value = body.substr(i, end - i);
        // Continue behind the closing quote with the next pair: a search for "encoding" in
        // version="1.0" encoding="UTF-8" reads and drops the version pair first.
        i = end + 1;
        if (key == name) {
            found = true;
            return value;
        }
    }
}

}  // namespace

// Next() tests failed_ before anything else, so the first message stays in place. Token readers
// can return the result directly, while CheckText and the bool helpers call this and signal the
// failure through their own result.
XmlToken XmlReader::Fail(std::string message) {
    failed_ = true;
    error_ = std::move(message);
    return XmlToken::kError;
}

// Needs a non-empty open_, which each caller ensures. The name comes from the stack and not from
// the end tag in the input, so the ends reported pair up with the starts even where the markup
// does not.
XmlToken XmlReader::CloseTop() {
    name_ = open_.back();
    open_.pop_back();
    return XmlToken::kEndElement;
}

XmlToken XmlReader::Next() {
    if (failed_) {
        return XmlToken::kError;
    }
    // ReadStartTag appends to this list without clearing it, so it has to be empty before a tag is
    // read.
    attributes_.clear();
    // A self-closing tag is one piece of input but two tokens; its end is delivered here before
    // any more input is looked at.
    if (pending_self_close_) {
        pending_self_close_ = false;
        return CloseTop();
    }
    // A mismatched end tag is still being worked off, one element per call and without moving
    // pos_. For <a><b><c></b> the tag itself closed c; this call finds b on top, clears closing_
    // and closes b, leaving a open. If no open element has the name, the stack runs empty and the
    // call after that fails.
    if (!closing_.empty()) {
        if (open_.empty()) {
            return Fail("unexpected end element </" + std::string(closing_) + ">");
        }
        if (open_.back() == closing_) {
            closing_ = {};
        }
        return CloseTop();
    }
    // Repeats only after skipped markup; any other branch returns a token.
    for (;;) {
        if (AtEnd()) {
            // Missing end tags are supplied at the end of the input.
            return open_.empty() ? XmlToken::kEndOfInput : CloseTop();
        }
        if (input_[pos_] != '<') {
            return ReadTextRun();
        }
        if (pos_ + 1 >= input_.size()) {
            return Fail("unexpected end of input after <");
        }
        const char next = input_[pos_ + 1];
        if (next == '/') {
            return ReadEndTag();
        }
        if (next == '?') {
            if (!SkipProcessingInstruction()) {
                return XmlToken::kError;
            }
            continue;
        }
        if (next == '!') {
            const std::string_view rest = input_.substr(pos_ + 2);
            // The order of these tests matters: "[" and "-" are claimed before SkipDeclaration, so
            // a broken CDATA opening or "<!-x" is an error and is not skipped as if it were a
            // declaration.
            if (rest.starts_with("[")) {
                if (!rest.starts_with("[CDATA[")) {
                    return Fail("invalid <![ sequence");
                }
                return ReadCdata();
            }
            if (rest.starts_with("-")) {
                if (!SkipComment()) {
                    return XmlToken::kError;
                }
                continue;
            }
            if (!SkipDeclaration()) {
                return XmlToken::kError;
            }
            continue;
        }
        return ReadStartTag();
    }
}

// Must be called right after a start element. Depth counts the elements opened since then, so the
// end element met at depth 0 is the one belonging to that start; a self-closing element delivers
// it on the first call. Supplied ends count as well: skipping b in <a><b><c></a> closes c and b
// here, and the following Next() closes a.
bool XmlReader::SkipElement() {
    const bool was_skipping = skipping_;
    skipping_ = true;
    std::size_t depth = 0;
    bool ok = false;
    for (;;) {
        const XmlToken token = Next();
        if (token == XmlToken::kStartElement) {
            ++depth;
        } else if (token == XmlToken::kEndElement) {
            if (depth == 0) {
                ok = true;
                break;
            }
            --depth;
        } else if (token == XmlToken::kError || token == XmlToken::kEndOfInput) {
            break;
        }
    }
    // Restored on failure too, so that text is decoded again for the caller once the skip is over.
    skipping_ = was_skipping;
    return ok;
}

void XmlReader::SkipSpace() {
    while (!AtEnd() && IsSpace(input_[pos_])) {
        ++pos_;
    }
}

// May return an empty view without moving pos_; callers take that as a missing name.
std::string_view XmlReader::ReadName() {
    const std::size_t start = pos_;
    while (!AtEnd() && IsNameByte(static_cast<unsigned char>(input_[pos_]))) {
        ++pos_;
    }
    return input_.substr(start, pos_ - start);
}

XmlReader::TextFacts XmlReader::CheckText(std::string_view raw, bool in_attribute) {
    TextFacts facts;
    const std::size_t n = raw.size();
    for (std::size_t i = 0; i < n;) {
        // The unsigned type keeps the table index within 0 to 255; a plain char may be negative
        // for bytes from 0x80 up.
        const auto c = static_cast<unsigned char>(raw[i]);
        if (!kSpecialByte[c]) {
            ++i;
            continue;
        }
        if (c < 0x80) {
            switch (c) {
                case '&':
                    facts.has_ampersand = true;
                    break;
                case '\r':
                    facts.has_carriage_return = true;
                    break;
                case '\t':
                case '\n':
                    break;
                case ']':
                    // A CDATA body cannot trigger this, because ReadCdata ends it at the first
                    // "]]>".
                    if (!in_attribute && raw.substr(i).starts_with("]]>")) {
                        Fail("unescaped ]]> not in CDATA section");
                        return facts;
                    }
                    break;
                case '<':
                    if (in_attribute) {
                        Fail("unescaped < inside quoted string");
                        return facts;
                    }
                    break;
                // What is left here are the control characters below 0x20 other than tab, line
                // feed and carriage return.
                default:
                    Fail("illegal character code " + std::to_string(c));
                    return facts;
            }
            ++i;
            continue;
        }
        const vastxmlstructs::Utf8Char ch = vastxmlstructs::DecodeUtf8At(raw, i);
        if (!ch.valid) {
            Fail("invalid UTF-8");
            return facts;
        }
        if (!vastxmlstructs::IsXmlChar(ch.code)) {
            Fail("illegal character code " + std::to_string(static_cast<std::uint32_t>(ch.code)));
            return facts;
        }
        // Move over the whole sequence, so that its continuation bytes are not decoded as
        // characters of their own.
        i += ch.length;
    }
    facts.ok = true;
    return facts;
}

XmlToken XmlReader::ReadTextRun() {
    // Without a further "<" the search gives npos, and the minimum makes the run end with the
    // input. The run is never empty, since Next() comes here only when a byte other than "<" is
    // waiting.
    const std::size_t end = std::min(input_.find('<', pos_), input_.size());
    const std::string_view raw = input_.substr(pos_, end - pos_);
    pos_ = end;
    cdata_ = false;
    return TextToken(raw, true);
}

XmlToken XmlReader::ReadCdata() {
    const std::size_t start = pos_ + 9;  // after "<![CDATA["
    const std::size_t end = input_.find("]]>", start);
    if (end == std::string_view::npos) {
        return Fail("unexpected end of input in CDATA section");
    }
    const std::string_view raw = input_.substr(start, end - start);
    pos_ = end + 3;
    cdata_ = true;
    return TextToken(raw, false);
}

// The raw text is checked before it is decoded, so characters produced by references do not pass
// through CheckText.
XmlToken XmlReader::TextToken(std::string_view raw, bool resolve_references) {
    const TextFacts facts = CheckText(raw, false);
    if (!facts.ok) {
        return XmlToken::kError;
    }
    // Text is copied only where decoding would change it; an ampersand in CDATA is no reason, as
    // references are not resolved there. While skipping nobody reads the text, so the raw view
    // will do, yet the check above has still found any error.
    if (skipping_ || !(facts.has_carriage_return || (resolve_references && facts.has_ampersand))) {
        text_ = raw;
    } else {
        text_scratch_.clear();
        AppendDecodedText(text_scratch_, raw, resolve_references);
        text_ = text_scratch_;
    }
    return XmlToken::kText;
}

bool XmlReader::SkipComment() {
    // At "<!-"; the comment body ends at the first "--", which must be followed by ">".
    if (!input_.substr(pos_).starts_with("<!--")) {
        Fail("invalid sequence <!- not part of <!--");
        return false;
    }
    // Searching from behind the opening "<!--" keeps its own dashes from counting as the end, so
    // "<!---->" is a complete empty comment.
    const std::size_t dashes = input_.find("--", pos_ + 4);
    if (dashes == std::string_view::npos) {
        Fail("unexpected end of input in comment");
        return false;
    }
    if (dashes + 2 >= input_.size() || input_[dashes + 2] != '>') {
        Fail("invalid sequence \"--\" not allowed in comments");
        return false;
    }
    pos_ = dashes + 3;
    return true;
}

bool XmlReader::SkipProcessingInstruction() {
    pos_ += 2;  // "<?"
    const std::string_view target = ReadName();
    if (target.empty()) {
        Fail("expected target name after <?");
        return false;
    }
    const std::size_t end = input_.find("?>", pos_);
    if (end == std::string_view::npos) {
        Fail("unexpected end of input in processing instruction");
        return false;
    }
    const std::string_view body = input_.substr(pos_, end - pos_);
    pos_ = end + 2;
    // The target is compared exactly, and the position in the document plays no part: a
    // declaration inside an element is examined like one at the start.
    if (target != "xml") {
        return true;
    }
    bool found = false;
    const std::string_view version = PseudoAttribute(body, "version", found);
    if (found && version != "1.0") {
        Fail("unsupported XML version \"" + std::string(version) + "\"");
        return false;
    }
    const std::string_view encoding = PseudoAttribute(body, "encoding", found);
    if (found && !textfmt::EqualsIgnoringAsciiCase(encoding, "utf-8")) {
        Fail("unsupported XML encoding \"" + std::string(encoding) + "\"");
        return false;
    }
    return true;
}

bool XmlReader::SkipDeclaration() {
    // "<!DOCTYPE ...>" and the like: skipped up to the ">" that balances it, with quoted
    // text and nested comments not counting.
    pos_ += 2;
    // Example: in <!DOCTYPE a [<!ENTITY e "x>"> ]> the inner "<" raises depth to 1, the quoted ">"
    // is ignored, the next ">" brings depth back to 0 and the last one ends the declaration.
    char quote = 0;
    int depth = 0;
    while (!AtEnd()) {
        const char c = input_[pos_++];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            if (depth == 0) {
                return true;
            }
            --depth;
        } else if (c == '<') {
            // Comments are jumped over whole, because an apostrophe or ">" in one would otherwise
            // open a quote or upset the depth.
            if (input_.substr(pos_).starts_with("!--")) {
                const std::size_t end = input_.find("-->", pos_ + 3);
                if (end == std::string_view::npos) {
                    break;
                }
                pos_ = end + 3;
            } else {
                ++depth;
            }
        }
    }
    Fail("unexpected end of input in declaration");
    return false;
}

XmlToken XmlReader::ReadEndTag() {
    pos_ += 2;  // "</"
    const std::string_view name = LocalName(ReadName());
    if (name.empty()) {
        return Fail("expected element name after </");
    }
    SkipSpace();
    if (AtEnd() || input_[pos_] != '>') {
        return Fail("invalid characters between </" + std::string(name) + " and >");
    }
    ++pos_;
    // Only a tag that finds nothing open fails at once; one with an unknown name first closes what
    // is open.
    if (open_.empty()) {
        return Fail("unexpected end element </" + std::string(name) + ">");
    }
    if (open_.back() != name) {
        // Close the open element now and the ones around it on the next calls.
        closing_ = name;
    }
    return CloseTop();
}

bool XmlReader::ReadAttributeValue(std::string_view& raw) {
    if (AtEnd()) {
        Fail("unexpected end of input in element");
        return false;
    }
    const char c = input_[pos_];
    if (c == '"' || c == '\'') {
        // Only the quote character that opened the value ends it, so the other kind may appear
        // inside.
        const std::size_t end = input_.find(c, pos_ + 1);
        if (end == std::string_view::npos) {
            Fail("unexpected end of input in attribute value");
            return false;
        }
        raw = input_.substr(pos_ + 1, end - pos_ - 1);
        pos_ = end + 1;
        return true;
    }
    const std::size_t start = pos_;
    while (!AtEnd()) {
        const char v = input_[pos_];
        // A slash ends the value only when ">" follows: video/mp4 stays whole, while x=1/> gives
        // "1" and leaves "/>" for ReadStartTag. The value may be empty, as in x=>.
        if (IsSpace(v) || v == '>' || v == '<' || v == '"' || v == '\'' ||
            (v == '/' && pos_ + 1 < input_.size() && input_[pos_ + 1] == '>')) {
            break;
        }
        ++pos_;
    }
    raw = input_.substr(start, pos_ - start);
    return true;
}

XmlToken XmlReader::ReadStartTag() {
    ++pos_;  // "<"
    const std::string_view qualified = ReadName();
    const std::string_view name = LocalName(qualified);
    if (name.empty()) {
        return Fail("expected element name after <");
    }
    attribute_scratch_.clear();
    decoded_.clear();
    bool self_closing = false;
    for (;;) {
        SkipSpace();
        if (AtEnd()) {
            return Fail("unexpected end of input in element");
        }
        const char c = input_[pos_];
        if (c == '>') {
            ++pos_;
            break;
        }
        if (c == '/') {
            if (pos_ + 1 >= input_.size() || input_[pos_ + 1] != '>') {
                return Fail("expected /> in element");
            }
            pos_ += 2;
            self_closing = true;
            break;
        }
        const std::string_view attribute_qualified = ReadName();
        const std::string_view attribute = LocalName(attribute_qualified);
        if (attribute.empty()) {
            return Fail("expected attribute name in element");
        }
        SkipSpace();
        std::string_view raw = attribute;  // a value-less attribute carries its own name
        bool needs_decoding = false;
        if (!AtEnd() && input_[pos_] == '=') {
            ++pos_;
            SkipSpace();
            if (!ReadAttributeValue(raw)) {
                return XmlToken::kError;
            }
            const TextFacts facts = CheckText(raw, true);
            if (!facts.ok) {
                return XmlToken::kError;
            }
            needs_decoding = facts.has_ampersand || facts.has_carriage_return;
        }
        if (needs_decoding) {
            // Growing the scratch string can move its buffer, so a view taken now could dangle.
            // Index, offset and length are noted instead: if the first decoded value has 8 bytes,
            // the second one starts at offset 8. The index is right because the attribute is
            // appended just below.
            const std::size_t offset = attribute_scratch_.size();
            AppendDecodedText(attribute_scratch_, raw, true);
            decoded_.push_back({attributes_.size(), offset, attribute_scratch_.size() - offset});
        }
        attributes_.push_back({attribute, raw, attribute_qualified});
    }
    // Decoded values point into the scratch text only now that it has stopped growing.
    for (const Decoded& d : decoded_) {
        attributes_[d.index].value = std::string_view(attribute_scratch_).substr(d.offset, d.length);
    }
    // The element is opened only after its whole tag has been read, so a tag that fails halfway
    // leaves no entry on the stack and is never reported as started.
    open_.push_back(name);
    name_ = name;
    qualified_name_ = qualified;
    pending_self_close_ = self_closing;
    return XmlToken::kStartElement;
}

}  // namespace vastxml
