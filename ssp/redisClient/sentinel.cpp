/*
 * Turns replies that were already read into addresses, and builds the login command. Both reply
 * readers check kind, element count and element types before using any text, answer nullopt for
 * other shapes, and leave the final form to JoinAddress. No state is kept between calls.
 */
#include "ssp/redisClient/sentinel.h"

namespace redisClient {

namespace {

// Splits at blanks, a run of them counting as one. The views point into `text`, whose storage must
// outlive them.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    while (!text.empty()) {
        const auto start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            break;
        }
        text.remove_prefix(start);
        const auto end = text.find(' ');
        words.push_back(text.substr(0, end));
        // After the last word `end` is npos, which substr accepts but remove_prefix does not, so
        // the remaining size is used.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    return words;
}

bool IsText(const Reply& r) { return r.kind == Reply::Kind::kString || r.kind == Reply::Kind::kStatus; }

}  // namespace

std::string JoinAddress(std::string_view host, std::string_view port) {
    std::string out;
    // A colon occurs in IPv6 addresses but not in IPv4 ones or host names. The host must come
    // without brackets, or it gets a second pair.
    if (host.find(':') != std::string_view::npos) {
        out.append("[").append(host).append("]");
    } else {
        out.append(host);
    }
    out.append(":").append(port);
    return out;
}

std::optional<std::string> PrimaryFromSentinel(const Reply& reply) {
    if (reply.kind != Reply::Kind::kArray || reply.elements.size() != 2 || !IsText(reply.elements[0]) ||
        !IsText(reply.elements[1]) || reply.elements[0].text.empty() || reply.elements[1].text.empty()) {
        return std::nullopt;
    }
    return JoinAddress(reply.elements[0].text, reply.elements[1].text);
}

std::optional<std::string> SwitchedPrimary(const Reply& message, std::string_view master) {
    const auto& e = message.elements;
    // The size test stands before the element tests, so a shorter array is refused without reading
    // past its end.
    if (message.kind != Reply::Kind::kArray || e.size() != 3 || !IsText(e[0]) || !IsText(e[1]) ||
        !IsText(e[2]) || e[0].text != "message" || e[1].text != "+switch-master") {
        return std::nullopt;
    }
    const auto words = Words(e[2].text);
    if (words.size() != 5 || words[0] != master) {
        return std::nullopt;
    }
    return JoinAddress(words[3], words[4]);
}

std::vector<std::string> AuthCommand(const std::string& user, const std::string& password) {
    if (user.empty()) {
        return {"AUTH", password};
    }
    return {"AUTH", user, password};
}

}  // namespace redisClient
