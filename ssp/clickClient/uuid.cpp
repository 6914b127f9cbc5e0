/*
 * Turns the text form of a UUID into its 16 bytes, and makes failures fit for a log line. The
 * length of the text alone picks the form; a wrapper is then stripped and the remaining digits are
 * decoded in pairs through a lookup table. An error string carries the outcome, because an
 * all-zero result could also have been parsed from valid text. The logging wrapper relies on that
 * string starting out empty.
 */
#include "ssp/clickClient/uuid.h"

#include <array>
#include <cstdint>

#include "ssp/logger/logger.h"

namespace clickClient {

namespace {

// -1 for a byte that is no hex digit.
constexpr std::array<std::int8_t, 256> kHexValue = [] {
    std::array<std::int8_t, 256> t{};
    // Zero is the value of the digit '0', so bytes that are not digits need a mark of their own.
    t.fill(-1);
    for (int c = '0'; c <= '9'; ++c) {
        t[c] = static_cast<std::int8_t>(c - '0');
    }
    for (int c = 'a'; c <= 'f'; ++c) {
        t[c] = static_cast<std::int8_t>(c - 'a' + 10);
        // One pass fills both cases: for 'c' this writes 12 at 'C' as well.
        t[c - 'a' + 'A'] = static_cast<std::int8_t>(c - 'a' + 10);
    }
    return t;
}();

// Where char is signed, a byte such as 0xff would give a negative index without the cast.
int HexValue(char c) { return kHexValue[static_cast<unsigned char>(c)]; }

}  // namespace

// `error` is written only on failure, so a caller that tests it must pass in an empty string.
clickConnect::Uuid ParseUuid(std::string_view text, std::string& error) {
    std::string_view body = text;
    switch (text.size()) {
        case 36:
        case 32:
            break;
        case 38:
            if (text.front() != '{' || text.back() != '}') {
                error = "invalid UUID format";
                return {};
            }
            body = text.substr(1, 36);
            break;
        case 45:
            // The prefix must be wholly lower or wholly upper case; "Urn:uuid:" is refused. The 9
            // prefix characters and 36 of UUID make the 45.
            if (text.substr(0, 9) != "urn:uuid:" && text.substr(0, 9) != "URN:UUID:") {
                error = "invalid urn prefix: " + Quote(text.substr(0, 9));
                return {};
            }
            body = text.substr(9);
            break;
        default:
            error = "invalid UUID length: " + std::to_string(text.size());
            return {};
    }
    // `body` has 36 or 32 characters here, so the fixed indexes below stay in range.
    const bool hyphens = body.size() == 36;
    if (hyphens && (body[8] != '-' || body[13] != '-' || body[18] != '-' || body[23] != '-')) {
        error = "invalid UUID format";
        return {};
    }
    clickConnect::Uuid id;
    std::size_t pos = 0;
    for (auto& byte : id.bytes) {
        // These offsets count the hyphens already passed: four bytes take 8 digits, and the next
        // pair starts at 9.
        if (hyphens && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) {
            ++pos;
        }
        const int hi = HexValue(body[pos]);
        const int lo = HexValue(body[pos + 1]);
        if (hi < 0 || lo < 0) {
            error = "invalid UUID format";
            // Returns a fresh value, not `id`, whose leading bytes may already be filled.
            return {};
        }
        // "6b" gives 6 * 16 + 11 = 107, which is 0x6b.
        byte = static_cast<std::uint8_t>(hi * 16 + lo);
        pos += 2;
    }
    return id;
}

clickConnect::Uuid StringToUUID(std::string_view id) {
    std::string error;
    auto parsed = ParseUuid(id, error);
    if (!error.empty()) {
        logger::StdErr("failed to parse UUID " + Quote(id) + ": " + error);
    }
    return parsed;
}

std::string Quote(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Non-ASCII text is escaped byte by byte, so a two-byte UTF-8 character becomes
                // two \x escapes; 0x7f (DEL) is escaped too.
                if (c < 0x20 || c >= 0x7f) {
                    out += "\\x";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 15]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace clickClient
