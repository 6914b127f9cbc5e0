/*
 * Flattens one ad request and one bidder entry into the fields that the statistics recorder takes.
 * TrackRequest reads the current year, has DeriveRequestRow fill the fields and hands them on.
 * DeriveRequestRow reads no clock itself, so equal arguments give an equal row. Site, user, device
 * and geo are optional parts of a request, and each is tested before it is read.
 */
#include "ssp/ad/request_row.h"

#include <charconv>
#include <ctime>

#include "ssp/textfmt/local_time.h"
#include "ssp/useragent/useragent.h"

namespace ad {

namespace {

// A decimal integer with an optional sign, as the zone id is written; 0 otherwise.
std::int64_t ParseZone(std::string_view text) {
    // std::from_chars takes a leading minus but no plus, so the plus is removed by hand. The check
    // that follows keeps "+-5" from being read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return 0;
        }
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12ab" stops early and gives 0, as does a value that does
    // not fit in 64 bits.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return 0;
    }
    return value;
}

int CurrentLocalYear() {
    return textfmt::LocalTime(std::time(nullptr)).tm_year + 1900;
}

}  // namespace

std::string ArrayToString(const std::vector<std::string>& list, std::string_view delimiter) {
    std::string text = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
            text.push_back(' ');
        }
        text += list[i];
    }
    text.push_back(']');
    std::string replaced;
    for (char c : text) {
        if (c == ' ') {
            replaced += delimiter;
        } else {
            replaced.push_back(c);
        }
    }
    std::string_view trimmed = replaced;
    // Brackets that belong to the first or last entry go too: a list holding only "[a]" gives "a".
    while (!trimmed.empty() && (trimmed.front() == '[' || trimmed.front() == ']')) {
        trimmed.remove_prefix(1);
    }
    while (!trimmed.empty() && (trimmed.back() == '[' || trimmed.back() == ']')) {
        trimmed.remove_suffix(1);
    }
    return std::string(trimmed);
}

// The views point at string literals, so they stay valid for the whole run of the program.
std::string_view DeviceTypeName(std::int64_t devicetype) {
    switch (devicetype) {
        case 1:
        case 4:
            return "Mobile";
        case 2:
            return "Personal Computer";
        case 3:
            return "Connected TV";
        case 5:
            return "Tablet";
        case 6:
            return "Connected Device";
        case 7:
            return "Set top Box";
        default:
            return {};
    }
}

clickClient::RequestFields DeriveRequestRow(std::string_view request_id, const customapi::CustomRequest& req,
                                            const std::vector<std::string>& cur, std::int64_t dsp_id,
                                            std::string_view banner_type, int year) {
    clickClient::RequestFields f;
    f.request_id = request_id;
    // Statistics keep the low 16 bits of the bidder id, and the zone id's two's complement.
    f.bidder_id = static_cast<std::uint16_t>(static_cast<std::uint64_t>(dsp_id) & 0xffff);
    f.banner_type = banner_type;
    if (!cur.empty()) {
        f.currency = ArrayToString(cur, ",");
    }
    if (req.Site) {
        f.domain = req.Site->Domain;
        f.page_url = req.Site->Page;
        f.ref_url = req.Site->Ref;
        f.zoneid = static_cast<std::uint64_t>(ParseZone(req.Site->ID));
    }
    // A missing user or a birth year of 0 is written as "0". With year 2026 and birth year 1990
    // the text is "36".
    std::int64_t age = 0;
    if (req.User) {
        f.user_gender = req.User->Gender;
        if (req.User->YOB != 0) {
            age = year - req.User->YOB;
        }
    }
    f.user_age = std::to_string(age);
    if (req.Device) {
        const auto& d = *req.Device;
        if (d.Geo) {
            f.country_code = d.Geo->Country;
        }
        f.device_type = DeviceTypeName(d.DeviceType);
        f.os = d.OS;
        f.ip = d.IP;
        f.user_agent = d.UA;
        f.language = d.Language;
        f.device_make = d.Make;
        f.device_model = d.Model;
        f.browser = useragent::BrowserName(d.UA);
    }
    return f;
}

// A Boost awaitable does not start until it is awaited or spawned, so the year and the request are
// read only then, through the caller's references and views.
boost::asio::awaitable<void> TrackRequest(std::string_view request_id, const customapi::CustomRequest& req,
                                          const std::vector<std::string>& cur, std::int64_t dsp_id,
                                          std::string_view banner_type) {
    auto fields = DeriveRequestRow(request_id, req, cur, dsp_id, banner_type, CurrentLocalYear());
    co_await clickClient::Track_request(std::move(fields));
}

}  // namespace ad
