/*
 * Checks the settings loader and its two text parsers through the public header alone. Each loader
 * test copies a map holding just the required keys, adds or removes variables, and loads from a
 * lookup over that map, then compares fields or the exact error text. Neither the process
 * environment nor the shared settings are touched, so results depend on neither the machine nor
 * the order of the tests.
 */
#include "ssp/config/service_config.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The lambda owns its map, so the lookup may outlive the caller's. Later changes to that map do
// not reach it, which is why tests call FakeEnv again after editing their variables. A missing
// name gives nullopt, while a name mapped to "" gives an empty string, the difference several
// settings turn on.
config::EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) {
            return std::nullopt;
        }
        return it->second;
    };
}

// The least that loads without an error. The loader asks only that these be non-empty, so their
// contents don't matter. It is const and shared, so each test edits a copy.
const std::map<std::string, std::string> kSecrets = {
    {"ORVANE_AUCTION_PRICE_KEY", "aaaaaaaaaaaaa"},
    {"ORVANE_OPENRTB_PRICE_KEY", "bbbbbbbbbbbbb"},
    {"ORVANE_LINK_KEY", "link"},
};

TEST(LoadServiceConfig, DefaultsWithOnlySecrets) {
    auto vars = kSecrets;
    // LogRoot has no default of its own; without HOME or a workspace it would be empty.
    vars["HOME"] = "/home/ops";
    auto r = config::LoadServiceConfig(FakeEnv(vars));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.config.PublicHost, "localhost");
    EXPECT_EQ(r.config.LogRoot, "/home/ops/orvane");
    EXPECT_EQ(r.config.ClickhouseAddr, "127.0.0.1:9000");
    EXPECT_EQ(r.config.ClickhouseDatabase, "Orvane");
    EXPECT_EQ(r.config.ClickhouseUser, "default");
    EXPECT_EQ(r.config.HttpPort, 5665);
    EXPECT_EQ(r.config.HttpsPort, 8979);
    // Nothing sets the host here, so the directory is built from the default "localhost".
    EXPECT_EQ(r.config.TlsDir, "/etc/letsencrypt/live/localhost");
    EXPECT_EQ(r.config.RedisAddr, "localhost:6379");
    EXPECT_EQ(r.config.RedisDb, 2);
    EXPECT_EQ(r.config.LoaderioToken, "");
    EXPECT_EQ(r.config.AdminAddr, "127.0.0.1:9465");
    EXPECT_TRUE(r.config.Rollup);
    EXPECT_EQ(r.config.DspMaxConnectionsPerHost, 16384);
    EXPECT_EQ(r.config.ClickhouseCluster, "");
    // Tests that the optional holds no value, which differs from holding an empty text.
    EXPECT_FALSE(r.config.DspAllow);

    // Empty is a real choice for this variable: it must replace the default address, not fall back
    // to it.
    vars["ORVANE_ADMIN_ADDR"] = "";
    vars["ORVANE_ROLLUP"] = "off";
    vars["ORVANE_CLICKHOUSE_CLUSTER"] = "orvane";
    // The map still holds the keys and HOME from above, so the second load differs only in the
    // three variables just set.
    r = config::LoadServiceConfig(FakeEnv(vars));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.config.AdminAddr, "");
    EXPECT_FALSE(r.config.Rollup);
    EXPECT_EQ(r.config.ClickhouseCluster, "orvane");
}

TEST(LoadServiceConfig, TrafficLinesAndFanoutDefaults) {
    auto r = config::LoadServiceConfig(FakeEnv(kSecrets));
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.config.TrafficLines);
    EXPECT_EQ(r.config.Fanout, config::BidderFanout::kSequential);
    EXPECT_EQ(r.config.Spread, config::ConnectionSpread::kLoad);
    auto vars = kSecrets;
    // "even" is the choice that is not the default, so seeing kEven proves the value was read.
    vars["ORVANE_CONNECTION_SPREAD"] = "even";
    EXPECT_EQ(config::LoadServiceConfig(FakeEnv(vars)).config.Spread, config::ConnectionSpread::kEven);
}

// Each row sets one variable but states both fields, so it also shows that the other setting keeps
// its default. The row with an empty value shows that empty means unset: the traffic lines stay
// on.
TEST(LoadServiceConfig, TrafficLinesAndFanoutChoices) {
    const struct {
        const char* name;
        const char* value;
        bool traffic_lines;
        config::BidderFanout fanout;
    } cases[] = {
        {"ORVANE_TRAFFIC_LINES", "off", false, config::BidderFanout::kSequential},
        {"ORVANE_TRAFFIC_LINES", "on", true, config::BidderFanout::kSequential},
        {"ORVANE_TRAFFIC_LINES", "", true, config::BidderFanout::kSequential},
        {"ORVANE_BIDDER_FANOUT", "parallel", true, config::BidderFanout::kParallel},
        {"ORVANE_BIDDER_FANOUT", "sequential", true, config::BidderFanout::kSequential},
    };
    for (const auto& c : cases) {
        auto vars = kSecrets;
        vars[c.name] = c.value;
        auto r = config::LoadServiceConfig(FakeEnv(vars));
        // The streamed text names the row, since every row fails at the same line. ASSERT ends the
        // test at the first bad one.
        ASSERT_EQ(r.error, "") << c.name << "=" << c.value;
        EXPECT_EQ(r.config.TrafficLines, c.traffic_lines) << c.name << "=" << c.value;
        EXPECT_EQ(r.config.Fanout, c.fanout) << c.name << "=" << c.value;
    }
}

// Both LogRoot sources are set, so the result shows which one wins. The TLS directory takes the
// new host although ORVANE_TLS_DIR is not given.
TEST(LoadServiceConfig, WorkspaceOverHomeAndTlsDirFollowsHost) {
    auto vars = kSecrets;
    vars["HOME"] = "/home/ops";
    vars["ORVANE_WORKSPACE"] = "/srv/ws";
    vars["ORVANE_PUBLIC_HOST"] = "ads.example";
    vars["ORVANE_HTTP_PORT"] = "8080";
    auto r = config::LoadServiceConfig(FakeEnv(vars));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.config.LogRoot, "/srv/ws");
    EXPECT_EQ(r.config.TlsDir, "/etc/letsencrypt/live/ads.example");
    EXPECT_EQ(r.config.HttpPort, 8080);

    // An empty workspace counts as unset and the loader turns to HOME; with that gone too, LogRoot
    // stays empty and is no error.
    vars["ORVANE_WORKSPACE"] = "";
    vars.erase("HOME");
    EXPECT_EQ(config::LoadServiceConfig(FakeEnv(vars)).config.LogRoot, "");
}

// Pins the full wording, as operators see it, so a changed message in the loader needs its row
// changed too. Rows come in pairs where the reason differs: a timeout of "0" is read and then
// found below 1, while "-1" or "3601" is refused as a number.
TEST(LoadServiceConfig, ErrorsNameTheVariable) {
    // A row either drops one of the required keys or sets one variable; the unused columns are "".
    const struct {
        const char* drop;
        const char* set_name;
        const char* set_value;
        const char* error;
    } cases[] = {
        {"ORVANE_AUCTION_PRICE_KEY", "", "", "ORVANE_AUCTION_PRICE_KEY must be set"},
        {"ORVANE_OPENRTB_PRICE_KEY", "", "", "ORVANE_OPENRTB_PRICE_KEY must be set"},
        {"ORVANE_LINK_KEY", "", "", "ORVANE_LINK_KEY must be set"},
        {"", "ORVANE_AUCTION_PRICE_KEY", "", "ORVANE_AUCTION_PRICE_KEY must be set"},
        {"", "ORVANE_HTTPS_PORT", "70000", "ORVANE_HTTPS_PORT is not a valid number: 70000"},
        {"", "ORVANE_REDIS_DB", "two", "ORVANE_REDIS_DB is not a valid number: two"},
        {"", "ORVANE_ROLLUP", "yes", "ORVANE_ROLLUP must be on or off: yes"},
        {"", "ORVANE_DSP_MAX_CONNECTIONS_PER_HOST", "0",
         "ORVANE_DSP_MAX_CONNECTIONS_PER_HOST must be at least 1"},
        {"", "ORVANE_TRAFFIC_LINES", "OFF", "ORVANE_TRAFFIC_LINES must be on or off: OFF"},
        {"", "ORVANE_BIDDER_FANOUT", "1", "ORVANE_BIDDER_FANOUT must be sequential or parallel: 1"},
        {"", "ORVANE_CONNECTION_SPREAD", "all", "ORVANE_CONNECTION_SPREAD must be load or even: all"},
        {"", "ORVANE_SPOOL", "no", "ORVANE_SPOOL must be on or off: no"},
        {"", "ORVANE_SPOOL_LIMIT", "10GB", "ORVANE_SPOOL_LIMIT is not a valid size: 10GB"},
        {"", "ORVANE_REDIS_SENTINELS", "10.0.0.1",
         "ORVANE_REDIS_SENTINELS must be a comma-separated list of host:port: 10.0.0.1"},
        {"", "ORVANE_REDIS_SENTINELS", "10.0.0.1:26379", "ORVANE_REDIS_MASTER must be set with ORVANE_REDIS_SENTINELS"},
        {"", "ORVANE_REDIS_USER", "orvane", "ORVANE_REDIS_PASSWORD must be set with ORVANE_REDIS_USER"},
        {"", "ORVANE_OPENRTB_TMAX_MARGIN", "-5", "ORVANE_OPENRTB_TMAX_MARGIN is not a valid number: -5"},
        {"", "ORVANE_CURRENCY", "usd", "ORVANE_CURRENCY must be a three-letter ISO 4217 code such as USD: usd"},
        {"", "ORVANE_CURRENCY", "EURO", "ORVANE_CURRENCY must be a three-letter ISO 4217 code such as USD: EURO"},
        {"", "ORVANE_BODY_TIMEOUT", "0", "ORVANE_BODY_TIMEOUT must be at least 1"},
        {"", "ORVANE_BODY_TIMEOUT", "10s", "ORVANE_BODY_TIMEOUT is not a valid number: 10s"},
        {"", "ORVANE_WRITE_TIMEOUT", "-1", "ORVANE_WRITE_TIMEOUT is not a valid number: -1"},
        {"", "ORVANE_WRITE_TIMEOUT", "3601", "ORVANE_WRITE_TIMEOUT is not a valid number: 3601"},
        {"", "ORVANE_KEEPALIVE", "yes", "ORVANE_KEEPALIVE must be on or off: yes"},
        {"", "ORVANE_KEEPALIVE_IDLE", "0", "ORVANE_KEEPALIVE_IDLE must be at least 1"},
        {"", "ORVANE_KEEPALIVE_REQUESTS", "0", "ORVANE_KEEPALIVE_REQUESTS must be at least 1"},
        {"", "ORVANE_KEEPALIVE_REQUESTS", "1e3", "ORVANE_KEEPALIVE_REQUESTS is not a valid number: 1e3"},
        {"", "ORVANE_TLS_MIN_VERSION", "1.1", "ORVANE_TLS_MIN_VERSION must be 1.2 or 1.3: 1.1"},
        {"", "ORVANE_TLS_MIN_VERSION", "TLSv1.2", "ORVANE_TLS_MIN_VERSION must be 1.2 or 1.3: TLSv1.2"},
        {"", "ORVANE_TMAX_MAX", "0", "ORVANE_TMAX_MAX must be at least 1"},
        {"", "ORVANE_TMAX_MAX", "3e3", "ORVANE_TMAX_MAX is not a valid number: 3e3"},
        {"", "ORVANE_REQUEST_DEADLINE", "0", "ORVANE_REQUEST_DEADLINE must be at least 1"},
        {"", "ORVANE_REQUEST_DEADLINE", "600001", "ORVANE_REQUEST_DEADLINE is not a valid number: 600001"},
        {"", "ORVANE_MAX_PRICE", "0", "ORVANE_MAX_PRICE must be a number above 0 and at most 1000000000: 0"},
        {"", "ORVANE_MAX_PRICE", "1e3", "ORVANE_MAX_PRICE must be a number above 0 and at most 1000000000: 1e3"},
        {"", "ORVANE_MAX_PRICE", "-5", "ORVANE_MAX_PRICE must be a number above 0 and at most 1000000000: -5"},
        {"", "ORVANE_MAX_PRICE", "1000000000.5",
         "ORVANE_MAX_PRICE must be a number above 0 and at most 1000000000: 1000000000.5"},
        {"", "ORVANE_MAX_PRICE", "20 USD", "ORVANE_MAX_PRICE must be a number above 0 and at most 1000000000: 20 USD"},
        {"", "ORVANE_LINK_TTL", "0", "ORVANE_LINK_TTL must be at least 1"},
        {"", "ORVANE_LINK_TTL", "1d", "ORVANE_LINK_TTL is not a valid number: 1d"},
        {"", "ORVANE_UNSIGNED_LINKS", "yes", "ORVANE_UNSIGNED_LINKS must be accept or refuse: yes"},
    };
    for (const auto& c : cases) {
        // Starting from the full set of keys matters: the loader keeps the first error, and a
        // missing key is found before most other settings are read.
        auto vars = kSecrets;
        // Does nothing when drop is "", since the map has no such name.
        vars.erase(c.drop);
        // Skips rows that only drop a key, which would otherwise add a variable with an empty
        // name.
        if (*c.set_name) {
            vars[c.set_name] = c.set_value;
        }
        EXPECT_EQ(config::LoadServiceConfig(FakeEnv(vars)).error, c.error);
    }
}

TEST(LoadServiceConfig, RedisSentinelsAndLogin) {
    // Without these variables the list and the login are empty, and neither of the "must be set
    // with" checks fires.
    auto none = config::LoadServiceConfig(FakeEnv(kSecrets)).config;
    EXPECT_TRUE(none.RedisSentinels.empty());
    EXPECT_EQ(none.RedisMaster, "");
    EXPECT_EQ(none.RedisUser, "");
    EXPECT_EQ(none.RedisPassword, "");
    EXPECT_EQ(none.RedisSentinelPassword, "");

    auto vars = kSecrets;
    // Mixes an IPv4 address, a host name after a blank and a bracketed IPv6 address, whose own
    // colons must not be taken for the one before the port.
    vars["ORVANE_REDIS_SENTINELS"] = "10.0.0.1:26379, sentinel-b:26380,[fd00::3]:26381";
    // Needed along with the list, as Sentinels without a master name are an error; the user below
    // needs its password in the same way.
    vars["ORVANE_REDIS_MASTER"] = "orvane";
    vars["ORVANE_REDIS_USER"] = "ssp";
    vars["ORVANE_REDIS_PASSWORD"] = "pw";
    vars["ORVANE_REDIS_SENTINEL_PASSWORD"] = "spw";
    auto r = config::LoadServiceConfig(FakeEnv(vars));
    ASSERT_EQ(r.error, "");
    // The blank before "sentinel-b" is gone, the brackets stay and the order is as written.
    EXPECT_EQ(r.config.RedisSentinels,
              (std::vector<std::string>{"10.0.0.1:26379", "sentinel-b:26380", "[fd00::3]:26381"}));
    EXPECT_EQ(r.config.RedisMaster, "orvane");
    EXPECT_EQ(r.config.RedisUser, "ssp");
    EXPECT_EQ(r.config.RedisPassword, "pw");
    EXPECT_EQ(r.config.RedisSentinelPassword, "spw");
}

// One bad entry refuses the whole list: "a:1,b" does not give "a:1". Commas at either end leave an
// empty entry, and 0 and 65536 sit just outside the port range.
TEST(ParseAddressList, EveryEntryNeedsHostAndPort) {
    for (const char* bad : {"", "a:1,", ",a:1", "a", ":1", "a:0", "a:65536", "a:1,b", "a:x"}) {
        EXPECT_EQ(config::ParseAddressList(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(config::ParseAddressList("a:1"), (std::vector<std::string>{"a:1"}));
}

TEST(LoadServiceConfig, OpenRtbTmaxMargin) {
    EXPECT_EQ(config::LoadServiceConfig(FakeEnv(kSecrets)).config.OpenRtbTmaxMargin, 50);
    auto vars = kSecrets;
    // Zero is allowed for the margin, unlike the timeouts, and must replace the default of 50.
    vars["ORVANE_OPENRTB_TMAX_MARGIN"] = "0";
    EXPECT_EQ(config::LoadServiceConfig(FakeEnv(vars)).config.OpenRtbTmaxMargin, 0);
}

// An unset currency stays empty rather than becoming USD, so that later code can tell it was not
// chosen.
TEST(LoadServiceConfig, CurrencySettings) {
    auto defaults = config::LoadServiceConfig(FakeEnv(kSecrets));
    EXPECT_EQ(defaults.config.Currency, "");  // the accounts file's, else USD
    EXPECT_EQ(defaults.config.CurrencyRatesFile, "");
    auto vars = kSecrets;
    vars["ORVANE_CURRENCY"] = "EUR";
    // Only the path is stored; the loader does not open the file, so it need not exist for this
    // test.
    vars["ORVANE_CURRENCY_RATES"] = "/etc/orvane/rates.json";
    auto set = config::LoadServiceConfig(FakeEnv(vars));
    ASSERT_EQ(set.error, "");
    EXPECT_EQ(set.config.Currency, "EUR");
    EXPECT_EQ(set.config.CurrencyRatesFile, "/etc/orvane/rates.json");
}

TEST(LoadServiceConfig, TrustedProxiesKeptAsWritten) {
    EXPECT_EQ(config::LoadServiceConfig(FakeEnv(kSecrets)).config.TrustedProxies, "");
    auto vars = kSecrets;
    // The blank after the comma comes back unchanged, which shows that the loader neither splits
    // nor trims this list.
    vars["ORVANE_TRUSTED_PROXIES"] = "10.0.0.0/8, ::1";
    EXPECT_EQ(config::LoadServiceConfig(FakeEnv(vars)).config.TrustedProxies, "10.0.0.0/8, ::1");
}

// The two settings are independent, so the rows give one, the other or both. 604800 is seven days
// of 86400 seconds, well under the limit of 366 days.
TEST(LoadServiceConfig, LinkLifetimeAndUnsignedLinks) {
    const auto defaults = config::LoadServiceConfig(FakeEnv(kSecrets)).config;
    EXPECT_EQ(defaults.LinkTtlSeconds, 86400);
    EXPECT_FALSE(defaults.AcceptUnsignedLinks);
    const struct {
        const char* ttl;
        const char* unsigned_links;
        long want_ttl;
        bool want_accept;
    } cases[] = {
        {"2", "accept", 2, true},
        {"", "refuse", 86400, false},
        {"604800", "", 604800, false},
    };
    for (const auto& c : cases) {
        auto vars = kSecrets;
        // Both variables are set in every row, so a "" column also tests that an empty value keeps
        // the default: 86400 seconds, or refusing unsigned links.
        vars["ORVANE_LINK_TTL"] = c.ttl;
        vars["ORVANE_UNSIGNED_LINKS"] = c.unsigned_links;
        const auto r = config::LoadServiceConfig(FakeEnv(vars));
        ASSERT_EQ(r.error, "") << c.ttl << " " << c.unsigned_links;
        EXPECT_EQ(r.config.LinkTtlSeconds, c.want_ttl) << c.ttl;
        EXPECT_EQ(r.config.AcceptUnsignedLinks, c.want_accept) << c.unsigned_links;
    }
}

// The values sit on the edges, 1 at the bottom and 3600 seconds or 600000 milliseconds at the top,
// to show that both ends are included. The table of errors above has values just past some of
// them.
TEST(LoadServiceConfig, Deadlines) {
    const auto defaults = config::LoadServiceConfig(FakeEnv(kSecrets)).config;
    EXPECT_EQ(defaults.BodyTimeoutSeconds, 10);
    EXPECT_EQ(defaults.WriteTimeoutSeconds, 10);
    EXPECT_EQ(defaults.TmaxMaxMs, 3000);
    EXPECT_EQ(defaults.RequestDeadlineMs, 5000);
    EXPECT_EQ(defaults.DrainTimeoutSeconds, 10);
    auto vars = kSecrets;
    vars["ORVANE_BODY_TIMEOUT"] = "2";
    vars["ORVANE_WRITE_TIMEOUT"] = "3600";
    vars["ORVANE_TMAX_MAX"] = "1";
    vars["ORVANE_REQUEST_DEADLINE"] = "600000";
    vars["ORVANE_DRAIN_TIMEOUT"] = "1";
    const auto r = config::LoadServiceConfig(FakeEnv(vars));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.config.BodyTimeoutSeconds, 2);
    EXPECT_EQ(r.config.WriteTimeoutSeconds, 3600);
    EXPECT_EQ(r.config.TmaxMaxMs, 1);
    EXPECT_EQ(r.config.RequestDeadlineMs, 600000);
    EXPECT_EQ(r.config.DrainTimeoutSeconds, 1);
}

TEST(LoadServiceConfig, KeepAliveAndTlsVersion) {
    const auto defaults = config::LoadServiceConfig(FakeEnv(kSecrets)).config;
    EXPECT_FALSE(defaults.KeepAlive);
    EXPECT_EQ(defaults.KeepAliveIdleSeconds, 15);
    EXPECT_EQ(defaults.KeepAliveRequests, 1000);
    EXPECT_EQ(defaults.TlsMinVersion, config::TlsVersion::k13);
    auto vars = kSecrets;
    vars["ORVANE_KEEPALIVE"] = "on";
    vars["ORVANE_KEEPALIVE_IDLE"] = "1";
    // The highest count the loader takes, which shows the bound is inclusive.
    vars["ORVANE_KEEPALIVE_REQUESTS"] = "1000000";
    // The older version is the one that must be asked for, as the default is TLS 1.3 only.
    vars["ORVANE_TLS_MIN_VERSION"] = "1.2";
    const auto r = config::LoadServiceConfig(FakeEnv(vars));
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.config.KeepAlive);
    EXPECT_EQ(r.config.KeepAliveIdleSeconds, 1);
    EXPECT_EQ(r.config.KeepAliveRequests, 1000000);
    EXPECT_EQ(r.config.TlsMinVersion, config::TlsVersion::k12);
    vars["ORVANE_TLS_MIN_VERSION"] = "1.3";
    EXPECT_EQ(config::LoadServiceConfig(FakeEnv(vars)).config.TlsMinVersion, config::TlsVersion::k13);
}

// The error rows above cover refused prices; these are accepted, with the ceiling itself among
// them and "" keeping the default of 1000.
TEST(LoadServiceConfig, MaxPrice) {
    EXPECT_EQ(config::LoadServiceConfig(FakeEnv(kSecrets)).config.MaxPrice, 1000);
    // The first pair fixes the element type, so the others can be plain braces. 2.5 and 1e9 have
    // exact binary forms, so comparing with == is sound.
    for (const auto& [text, want] : {std::pair{"2.5", 2.5}, {"1000000000", 1e9}, {"", 1000.0}}) {
        auto vars = kSecrets;
        vars["ORVANE_MAX_PRICE"] = text;
        const auto r = config::LoadServiceConfig(FakeEnv(vars));
        ASSERT_EQ(r.error, "") << text;
        EXPECT_EQ(r.config.MaxPrice, want) << text;
    }
}

// Zero must be accepted and stored as 0, since it means no cut or no limit; the other limits in
// this struct that start at 1 refuse it. The three rates get different values, so a mix-up between
// their fields would show.
TEST(LoadServiceConfig, LogLimits) {
    const auto defaults = config::LoadServiceConfig(FakeEnv(kSecrets)).config;
    EXPECT_EQ(defaults.LogValueMax, 1024);
    EXPECT_EQ(defaults.LogRateService, 1000);
    EXPECT_EQ(defaults.LogRateStderr, 1000);
    EXPECT_EQ(defaults.LogRateStdout, 1000);
    auto vars = kSecrets;
    vars["ORVANE_LOG_VALUE_MAX"] = "0";
    vars["ORVANE_LOG_RATE_SERVICE"] = "50";
    vars["ORVANE_LOG_RATE_STDERR"] = "0";
    vars["ORVANE_LOG_RATE_STDOUT"] = "10000000";
    const auto r = config::LoadServiceConfig(FakeEnv(vars));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.config.LogValueMax, 0);
    EXPECT_EQ(r.config.LogRateService, 50);
    EXPECT_EQ(r.config.LogRateStderr, 0);
    EXPECT_EQ(r.config.LogRateStdout, 10000000);
    // "10000001" is one above the value accepted just before. Too low, not a number and too high
    // all give the same message, ending with the text as written.
    for (const char* bad : {"-1", "many", "10000001"}) {
        auto wrong = kSecrets;
        wrong["ORVANE_LOG_RATE_STDOUT"] = bad;
        EXPECT_EQ(config::LoadServiceConfig(FakeEnv(wrong)).error,
                  std::string("ORVANE_LOG_RATE_STDOUT is not a valid number: ") + bad);
    }
}

TEST(LoadServiceConfig, SpoolSettings) {
    auto defaults = config::LoadServiceConfig(FakeEnv(kSecrets));
    EXPECT_TRUE(defaults.config.Spool);
    // The 64-bit type comes before the shift because 10 << 30 does not fit in an int.
    EXPECT_EQ(defaults.config.SpoolLimit, std::uint64_t{10} << 30);
    auto vars = kSecrets;
    vars["ORVANE_SPOOL"] = "off";
    // The suffix passes through ParseByteSize: 512M is 512 << 20, or 536870912 bytes.
    vars["ORVANE_SPOOL_LIMIT"] = "512M";
    auto set = config::LoadServiceConfig(FakeEnv(vars));
    ASSERT_EQ(set.error, "");
    EXPECT_FALSE(set.config.Spool);
    EXPECT_EQ(set.config.SpoolLimit, std::uint64_t{512} << 20);
}

// Even "not an entry" loads without an error, so a wrong list is not noticed at this stage.
TEST(LoadServiceConfig, DspAllowIsKeptAsWritten) {
    // Its entries are checked where the destination policy is made; empty is unset.
    for (const char* value : {"", "dsp.example.com, 10.0.0.0/8", "not an entry"}) {
        auto vars = kSecrets;
        vars["ORVANE_DSP_ALLOW"] = value;
        auto r = config::LoadServiceConfig(FakeEnv(vars));
        ASSERT_EQ(r.error, "") << value;
        // Tests the first character, which is the terminator only for the empty text.
        if (*value == '\0') {
            EXPECT_FALSE(r.config.DspAllow);
        } else {
            // Comparing the optional with the text also fails if it holds no value, so no separate
            // check is needed.
            EXPECT_EQ(r.config.DspAllow, value);
        }
    }
}

// The suffix works in either case and counts in powers of 1024. 17179869184 is 2^34, so with G it
// would be 2^64, one past the highest value; the last row is the same number in plain digits,
// refused while the digits are read.
TEST(ParseByteSize, CountsWithSuffixes) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> bytes;
    } cases[] = {
        {"0", 0},
        {"1000", 1000},
        {"64K", 64 << 10},
        {"64k", 64 << 10},
        {"3M", 3 << 20},
        {"10G", std::uint64_t{10} << 30},
        {"", std::nullopt},
        {"G", std::nullopt},
        {"-1", std::nullopt},
        {"1.5G", std::nullopt},
        {"1T", std::nullopt},
        {"1 G", std::nullopt},
        {"17179869184G", std::nullopt},  // beyond 64 bits
        {"18446744073709551616", std::nullopt},
    };
    for (const auto& c : cases) {
        // One comparison of optionals serves both kinds of row: equal values match, and nullopt
        // equals only nullopt.
        EXPECT_EQ(config::ParseByteSize(c.text), c.bytes) << c.text;
    }
}

}  // namespace
