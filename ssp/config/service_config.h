#pragma once
// Deployment settings, read once at start from ORVANE_* environment variables.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace config {

/// How the DSP entries of one ad request are asked.
enum class BidderFanout {
    kSequential,  // one after another, each call bounded by the request's tmax
    kParallel,    // every call at once: tmax bounds the whole exchange
};

/// Which I/O threads take new connections.
enum class ConnectionSpread {
    kLoad,  // as many as the load keeps busy, the others left asleep
    kEven,  // every thread, as the kernel spreads them
};

/// The oldest TLS version the TLS listener accepts.
enum class TlsVersion {
    k13,  // TLS 1.3 only
    k12,  // TLS 1.2 too, with ECDHE AEAD ciphers only
};

/// ORVANE_MAX_PRICE's default and ceiling: a CPM in the exchange's currency. The
/// ceiling keeps every sum of the roll-up's prices within its decimals.
inline constexpr double kDefaultMaxPrice = 1000;
inline constexpr double kMaxPriceCeiling = 1e9;

struct ServiceConfig {
    std::string PublicHost = "localhost";
    std::string LogRoot;
    std::string ClickhouseAddr = "127.0.0.1:9000";
    std::string ClickhouseDatabase = "Orvane";
    std::string ClickhouseUser = "default";
    std::string ClickhousePassword;
    std::string ClickhouseCluster;  // a cluster schema's cluster; empty: one server's schema
    std::string AuctionPriceKey;
    std::string OpenrtbPriceKey;
    std::string LoaderioToken;
    std::string LinkKey;  // signs the relay, beacon and player event links
    /// Seconds a beacon or player event link is recorded after it was issued.
    long LinkTtlSeconds = 86400;
    /// ORVANE_UNSIGNED_LINKS=accept: beacon and player event links without a
    /// signature (handed out before links were signed) are still recorded.
    bool AcceptUnsignedLinks = false;
    std::uint16_t HttpPort = 5665;
    std::uint16_t HttpsPort = 8979;
    std::string TlsDir;  // holds fullchain.pem and privkey.pem
    std::string RedisAddr = "localhost:6379";
    int RedisDb = 2;
    /// Redis Sentinels ("host:port") that name the primary; empty: RedisAddr is the server.
    std::vector<std::string> RedisSentinels;
    std::string RedisMaster;  // the name the Sentinels monitor the primary under
    std::string RedisUser;    // an ACL user; empty: AUTH with the password alone
    std::string RedisPassword;
    std::string RedisSentinelPassword;
    std::string AdminAddr = "127.0.0.1:9465";  // operators' listener; empty: none
    bool Rollup = true;                        // this instance runs the hourly roll-up
    long DspMaxConnectionsPerHost = 16384;     // bidder connections per host, whole process
    /// Standard output carries the lines holding whole bid requests and answers.
    bool TrafficLines = true;
    BidderFanout Fanout = BidderFanout::kSequential;
    ConnectionSpread Spread = ConnectionSpread::kLoad;
    /// Statistics rows are kept in a disk spool under LogRoot + "/spool" until
    /// ClickHouse has them; off: in memory only.
    bool Spool = true;
    std::uint64_t SpoolLimit = std::uint64_t{10} << 30;  // bytes of spool files, all tables
    /// Bearer token the admin routes want (but /healthz and /readyz); empty: none.
    std::string AdminToken;
    /// Path of the accounts file (sellers, their keys and DSPs); empty: none.
    std::string AccountsFile;
    /// ORVANE_DSP_ALLOW: where bidder calls and relays may connect (the list's
    /// syntax is the destination policy's, ssp/curl); unset or empty: public
    /// addresses only.
    std::optional<std::string> DspAllow;
    /// Milliseconds /openrtb2/auction keeps of the upstream's tmax for itself:
    /// DSPs are told, and given, what is left.
    long OpenRtbTmaxMargin = 50;
    /// The exchange's currency (ISO 4217); empty: the accounts file's, else USD.
    std::string Currency;
    /// Path of the exchange rates file, read again when it changes; empty: none.
    std::string CurrencyRatesFile;
    /// ORVANE_TRUSTED_PROXIES: addresses and CIDR ranges of the proxies in front
    /// of the service whose X-Forwarded-For names a browser caller's address;
    /// empty: none.
    std::string TrustedProxies;
    /// Seconds a connection has for its request body once the head is in.
    long BodyTimeoutSeconds = 10;
    /// Seconds a connection has to take the whole answer.
    long WriteTimeoutSeconds = 10;
    /// ORVANE_KEEPALIVE=on: HTTP/1.1 persistent connections on every listener.
    bool KeepAlive = false;
    /// Seconds a kept connection may wait for its next request.
    long KeepAliveIdleSeconds = 15;
    /// Requests one connection may carry; the last one's answer closes it.
    long KeepAliveRequests = 1000;
    TlsVersion TlsMinVersion = TlsVersion::k13;
    /// Milliseconds a bidder call may take at most, whatever the request's tmax
    /// says; also the limit of a call whose tmax is negative.
    long TmaxMaxMs = 3000;
    /// Milliseconds one ad request may take, all its DSPs included.
    long RequestDeadlineMs = 5000;
    /// Seconds a stop waits for the requests in flight to be answered.
    long DrainTimeoutSeconds = 10;
    /// The highest bid price (CPM, exchange's currency) a bid may have; above it
    /// the bid is invalid, and the roll-up credits no won price above it.
    double MaxPrice = kDefaultMaxPrice;
    /// Bytes of one logged value before the rest is cut; 0: never cut.
    long LogValueMax = 1024;
    /// Lines one statement may write per second to the service log, standard
    /// error and standard output; 0: no limit.
    long LogRateService = 1000;
    long LogRateStderr = 1000;
    long LogRateStdout = 1000;
};

/// A byte count with an optional K, M or G suffix (powers of 1024); nullopt when
/// the text is not one.
std::optional<std::uint64_t> ParseByteSize(const std::string& text);

/// "host:port,host:port" (blanks around an entry allowed); nullopt unless every
/// entry has a host and a port from 1 to 65535.
std::optional<std::vector<std::string>> ParseAddressList(const std::string& text);

/// Reads a variable; returns nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
EnvLookup ProcessEnvironment();

struct LoadResult {
    ServiceConfig config;
    std::string error;  // empty when every required setting was present and valid
};

/// Builds the settings from the environment. A missing required secret or a
/// malformed number gives an error text naming the variable.
LoadResult LoadServiceConfig(const EnvLookup& env);

/// The process-wide settings, set once at start before any listener runs.
const ServiceConfig& Current();
void SetCurrent(ServiceConfig config);

}  // namespace config
