/*
 * Turns environment variables into one settings struct and holds the copy the whole process reads.
 * The loader takes its lookup as a function, so the same code runs on the real environment or on a
 * map. It starts from the struct's defaults and works in a fixed order, since some later values
 * and checks depend on earlier ones. The first problem found stays as the error text while the
 * reading goes on to the end, so a caller must look at the error before using the settings.
 * Loading leaves the shared copy alone; only SetCurrent replaces it.
 */
#include "ssp/config/service_config.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace config {

namespace {

// Built on the first call, so it can be reached from any initializer without an ordering problem.
// Until SetCurrent runs it holds the struct's defaults, whose keys are empty.
ServiceConfig& current_storage() {
    static ServiceConfig c;
    return c;
}

// The whole text must be digits: the end pointer check refuses "10s", and from_chars takes neither
// a leading blank nor a plus sign. A number out of range is still written to out ("70000" with max
// 65535 leaves 70000), so callers parse into a local and use it only on true.
bool ParseNumber(const std::string& text, long max, long& out) {
    auto res = std::from_chars(text.data(), text.data() + text.size(), out);
    return res.ec == std::errc() && res.ptr == text.data() + text.size() && out >= 0 && out <= max;
}

}  // namespace

std::optional<std::uint64_t> ParseByteSize(const std::string& text) {
    std::uint64_t n = 0;
    const char* end = text.data() + text.size();
    auto res = std::from_chars(text.data(), end, n);
    // Reading into an unsigned type accepts no minus sign, so "-1" stops here, as do "G", empty
    // text and digits beyond 64 bits.
    if (res.ec != std::errc() || res.ptr == text.data()) {
        return std::nullopt;
    }
    int shift = 0;
    if (res.ptr != end) {
        // One character at most may follow the digits, which refuses "10GB" and "1 G".
        if (res.ptr + 1 != end) {
            return std::nullopt;
        }
        switch (*res.ptr) {
            case 'K':
            case 'k':
                shift = 10;
                break;
            case 'M':
            case 'm':
                shift = 20;
                break;
            case 'G':
            case 'g':
                shift = 30;
                break;
            default:
                return std::nullopt;
        }
    }
    // Tested before shifting, because bits pushed out at the top would vanish silently. For G the
    // highest count is 17179869183; one more would be 2^64 bytes.
    if (n > (UINT64_MAX >> shift)) {
        return std::nullopt;
    }
    return n << shift;
}

std::optional<std::vector<std::string>> ParseAddressList(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // A start equal to the size still gets a pass, so empty text and the end of "a:1," each yield
    // an empty item, which is refused below. After a last entry without a comma, start is size + 1
    // and the loop ends.
    while (start <= text.size()) {
        auto end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string item = text.substr(start, end - start);
        const auto first = item.find_first_not_of(' ');
        const auto last = item.find_last_not_of(' ');
        // An item of blanks alone has no first position, and substr would throw on npos, so it
        // becomes empty instead.
        item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
        // The last colon parts host from port, so "[fd00::3]:26381" keeps the colons of its
        // address. A colon at 0 means there is no host. Port 0 needs its own test because
        // ParseNumber lets it through.
        const auto colon = item.rfind(':');
        long port = 0;
        if (colon == std::string::npos || colon == 0 || !ParseNumber(item.substr(colon + 1), 65535, port) ||
            port < 1) {
            return std::nullopt;
        }
        out.push_back(std::move(item));
        start = end + 1;
    }
    return out;
}

EnvLookup ProcessEnvironment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        // Unset and set-but-empty stay distinct here, since the loader treats them differently for
        // some variables.
        if (v == nullptr) {
            return std::nullopt;
        }
        return std::string(v);
    };
}

LoadResult LoadServiceConfig(const EnvLookup& env) {
    LoadResult r;
    ServiceConfig& c = r.config;
    auto text = [&](const char* name, std::string& field) {
        if (auto v = env(name)) {
            field = *v;
        }
    };
    // Here an empty value is the same as unset, and the default stays.
    auto non_empty = [&](const char* name, std::string& field) {
        if (auto v = env(name); v && !v->empty()) {
            field = *v;
        }
    };
    auto required = [&](const char* name, std::string& field) {
        auto v = env(name);
        if (!v || v->empty()) {
            // Only the first error is kept, here and in the checks below, so the order of the
            // calls decides which one is reported.
            if (r.error.empty()) {
                r.error = name + std::string(" must be set");
            }
            return;
        }
        field = *v;
    };
    // The field's type is deduced, so one helper fills long, int and 16-bit fields. The cast at
    // the end narrows without a check, so max must fit the field, as 65535 does for a port.
    auto number = [&](const char* name, long max, auto& field) {
        auto v = env(name);
        if (!v || v->empty()) {
            return;
        }
        long n = 0;
        if (!ParseNumber(*v, max, n)) {
            if (r.error.empty()) {
                r.error = name + std::string(" is not a valid number: ") + *v;
            }
            return;
        }
        field = static_cast<std::remove_reference_t<decltype(field)>>(n);
    };
    // A wait's limit: a number from 1 to max.
    auto limit = [&](const char* name, long max, long& field) {
        // A refused number leaves the field at its default and its error in place, so the test
        // below speaks up for "0", while "-1" is already reported as not valid.
        number(name, max, field);
        if (field < 1 && r.error.empty()) {
            r.error = name + std::string(" must be at least 1");
        }
    };
    auto on_off = [&](const char* name, bool& field) {
        auto v = env(name);
        if (!v || v->empty()) {
            return;
        }
        // Matched exactly, so "OFF" is an error rather than off.
        if (*v == "on" || *v == "off") {
            field = *v == "on";
        } else if (r.error.empty()) {
            r.error = name + std::string(" must be on or off: ") + *v;
        }
    };

    non_empty("ORVANE_PUBLIC_HOST", c.PublicHost);
    // The workspace is taken as it is, while HOME gets a subdirectory. With neither, LogRoot stays
    // empty and no error is raised.
    if (auto ws = env("ORVANE_WORKSPACE"); ws && !ws->empty()) {
        c.LogRoot = *ws;
    } else if (auto home = env("HOME"); home && !home->empty()) {
        c.LogRoot = *home + "/orvane";
    }
    non_empty("ORVANE_CLICKHOUSE_ADDR", c.ClickhouseAddr);
    non_empty("ORVANE_CLICKHOUSE_DATABASE", c.ClickhouseDatabase);
    non_empty("ORVANE_CLICKHOUSE_USER", c.ClickhouseUser);
    text("ORVANE_CLICKHOUSE_PASSWORD", c.ClickhousePassword);
    text("ORVANE_CLICKHOUSE_CLUSTER", c.ClickhouseCluster);
    required("ORVANE_AUCTION_PRICE_KEY", c.AuctionPriceKey);
    required("ORVANE_OPENRTB_PRICE_KEY", c.OpenrtbPriceKey);
    required("ORVANE_LINK_KEY", c.LinkKey);
    limit("ORVANE_LINK_TTL", 366L * 86400, c.LinkTtlSeconds);
    if (auto v = env("ORVANE_UNSIGNED_LINKS"); v && !v->empty()) {
        if (*v == "accept" || *v == "refuse") {
            c.AcceptUnsignedLinks = *v == "accept";
        } else if (r.error.empty()) {
            r.error = "ORVANE_UNSIGNED_LINKS must be accept or refuse: " + *v;
        }
    }
    text("ORVANE_LOADERIO_TOKEN", c.LoaderioToken);
    number("ORVANE_HTTP_PORT", 65535, c.HttpPort);
    number("ORVANE_HTTPS_PORT", 65535, c.HttpsPort);
    // Must come after PublicHost is settled, as the default directory is built from it;
    // ORVANE_TLS_DIR then replaces the whole path.
    c.TlsDir = "/etc/letsencrypt/live/" + c.PublicHost;
    non_empty("ORVANE_TLS_DIR", c.TlsDir);
    non_empty("ORVANE_REDIS_ADDR", c.RedisAddr);
    number("ORVANE_REDIS_DB", 1'000'000, c.RedisDb);
    if (auto v = env("ORVANE_REDIS_SENTINELS"); v && !v->empty()) {
        if (auto list = ParseAddressList(*v)) {
            c.RedisSentinels = std::move(*list);
        } else if (r.error.empty()) {
            r.error = "ORVANE_REDIS_SENTINELS must be a comma-separated list of host:port: " + *v;
        }
    }
    text("ORVANE_REDIS_MASTER", c.RedisMaster);
    // Has to follow both reads. A master name without Sentinels raises no error.
    if (!c.RedisSentinels.empty() && c.RedisMaster.empty() && r.error.empty()) {
        r.error = "ORVANE_REDIS_MASTER must be set with ORVANE_REDIS_SENTINELS";
    }
    text("ORVANE_REDIS_USER", c.RedisUser);
    text("ORVANE_REDIS_PASSWORD", c.RedisPassword);
    if (!c.RedisUser.empty() && c.RedisPassword.empty() && r.error.empty()) {
        r.error = "ORVANE_REDIS_PASSWORD must be set with ORVANE_REDIS_USER";
    }
    text("ORVANE_REDIS_SENTINEL_PASSWORD", c.RedisSentinelPassword);
    text("ORVANE_ADMIN_ADDR", c.AdminAddr);
    on_off("ORVANE_ROLLUP", c.Rollup);
    number("ORVANE_DSP_MAX_CONNECTIONS_PER_HOST", 1'000'000, c.DspMaxConnectionsPerHost);
    if (c.DspMaxConnectionsPerHost < 1 && r.error.empty()) {
        r.error = "ORVANE_DSP_MAX_CONNECTIONS_PER_HOST must be at least 1";
    }
    on_off("ORVANE_TRAFFIC_LINES", c.TrafficLines);
    if (auto v = env("ORVANE_BIDDER_FANOUT"); v && !v->empty()) {
        if (*v == "sequential" || *v == "parallel") {
            c.Fanout = *v == "parallel" ? BidderFanout::kParallel : BidderFanout::kSequential;
        } else if (r.error.empty()) {
            r.error = "ORVANE_BIDDER_FANOUT must be sequential or parallel: " + *v;
        }
    }
    if (auto v = env("ORVANE_CONNECTION_SPREAD"); v && !v->empty()) {
        if (*v == "load" || *v == "even") {
            c.Spread = *v == "even" ? ConnectionSpread::kEven : ConnectionSpread::kLoad;
        } else if (r.error.empty()) {
            r.error = "ORVANE_CONNECTION_SPREAD must be load or even: " + *v;
        }
    }
    // An empty value leaves the optional without one, so whoever reads it sees a single "not set"
    // state. The text itself is not parsed here.
    if (auto v = env("ORVANE_DSP_ALLOW"); v && !v->empty()) {
        c.DspAllow = *v;
    }
    on_off("ORVANE_SPOOL", c.Spool);
    if (auto v = env("ORVANE_SPOOL_LIMIT"); v && !v->empty()) {
        if (auto bytes = ParseByteSize(*v)) {
            c.SpoolLimit = *bytes;
        } else if (r.error.empty()) {
            r.error = "ORVANE_SPOOL_LIMIT is not a valid size: " + *v;
        }
    }
    text("ORVANE_ADMIN_TOKEN", c.AdminToken);
    text("ORVANE_ACCOUNTS", c.AccountsFile);
    number("ORVANE_OPENRTB_TMAX_MARGIN", 60'000, c.OpenRtbTmaxMargin);
    text("ORVANE_CURRENCY", c.Currency);
    // Checks the shape only, three capitals, not whether such a currency exists. Empty is allowed
    // and skips the test.
    if (!c.Currency.empty() && r.error.empty() &&
        (c.Currency.size() != 3 ||
         !std::all_of(c.Currency.begin(), c.Currency.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; }))) {
        r.error = "ORVANE_CURRENCY must be a three-letter ISO 4217 code such as USD: " + c.Currency;
    }
    text("ORVANE_CURRENCY_RATES", c.CurrencyRatesFile);
    text("ORVANE_TRUSTED_PROXIES", c.TrustedProxies);
    limit("ORVANE_BODY_TIMEOUT", 3600, c.BodyTimeoutSeconds);
    limit("ORVANE_WRITE_TIMEOUT", 3600, c.WriteTimeoutSeconds);
    on_off("ORVANE_KEEPALIVE", c.KeepAlive);
    limit("ORVANE_KEEPALIVE_IDLE", 3600, c.KeepAliveIdleSeconds);
    limit("ORVANE_KEEPALIVE_REQUESTS", 1'000'000, c.KeepAliveRequests);
    if (auto v = env("ORVANE_TLS_MIN_VERSION"); v && !v->empty()) {
        if (*v == "1.3" || *v == "1.2") {
            c.TlsMinVersion = *v == "1.2" ? TlsVersion::k12 : TlsVersion::k13;
        } else if (r.error.empty()) {
            r.error = "ORVANE_TLS_MIN_VERSION must be 1.2 or 1.3: " + *v;
        }
    }
    limit("ORVANE_TMAX_MAX", 600'000, c.TmaxMaxMs);
    limit("ORVANE_REQUEST_DEADLINE", 600'000, c.RequestDeadlineMs);
    limit("ORVANE_DRAIN_TIMEOUT", 3600, c.DrainTimeoutSeconds);
    if (auto v = env("ORVANE_MAX_PRICE"); v && !v->empty()) {
        double price = 0;
        const char* end = v->data() + v->size();
        // The fixed format knows no exponent, so "1e3" stops at the e and fails the end test. The
        // two comparisons also turn away "nan" and "inf", which from_chars can read.
        const auto [at, ec] = std::from_chars(v->data(), end, price, std::chars_format::fixed);
        if (ec == std::errc{} && at == end && price > 0 && price <= kMaxPriceCeiling) {
            c.MaxPrice = price;
        } else if (r.error.empty()) {
            r.error = "ORVANE_MAX_PRICE must be a number above 0 and at most 1000000000: " + *v;
        }
    }
    // These use number and not limit because 0 is a legal value here, meaning no cut or no limit.
    number("ORVANE_LOG_VALUE_MAX", 1L << 24, c.LogValueMax);
    number("ORVANE_LOG_RATE_SERVICE", 10'000'000, c.LogRateService);
    number("ORVANE_LOG_RATE_STDERR", 10'000'000, c.LogRateStderr);
    number("ORVANE_LOG_RATE_STDOUT", 10'000'000, c.LogRateStdout);
    // Returned whole even after an error, when the config may be a mix of read values and
    // defaults.
    return r;
}

const ServiceConfig& Current() { return current_storage(); }

// Assigns into the same object, so references handed out by Current stay valid and see the new
// values. Nothing here locks, so it must not run while another thread reads them.
void SetCurrent(ServiceConfig config) { current_storage() = std::move(config); }

}  // namespace config
