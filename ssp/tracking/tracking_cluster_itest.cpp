// Statistics rows on the two-shard cluster schema when the answer to an insert is
// lost: the connection to the server drops after the server stored the rows and
// before its answer reached the writer. The writer sends the same block again.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "ssp/clickConnect/connection.h"
#include "ssp/clickConnect/test_query.h"
#include "ssp/logger/logger.h"
#include "ssp/tracking/tracking.h"
#include "tests/support/service_process.h"
#include "tests/support/test_database.h"

namespace tracking {
namespace {

using namespace std::chrono_literals;
using clickConnect::testing::QueryTsvAt;

// A TCP relay in front of one server that, for the first insert into each table,
// passes the query, the server's table header and the client's rows on, then
// swallows the server's answer and closes both ends: the rows are stored, the
// writer never hears so. Everything else is relayed unchanged.
class AnswerDroppingRelay {
  public:
    // Leaves the port at zero, so the kernel picks a free one and getsockname reads it back for
    // address(). The acceptor thread starts last because it uses listener_ and, through the relay
    // threads, port_.
    explicit AnswerDroppingRelay(const std::string& server) {
        clickConnect::SplitHostPort(server, host_, port_);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        address_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
        acceptor_ = std::thread([this] { Accept(); });
    }

    // The order matters: stopping_ is set before the shutdown wakes the blocked accept, so Accept
    // returns instead of serving another client. Joining the acceptor first means relays_ can no
    // longer grow while its threads are joined. The listener is closed once no thread uses it.
    ~AnswerDroppingRelay() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (auto& t : relays_) {
            t.join();
        }
        ::close(listener_);
    }

    const std::string& address() const { return address_; }

    // Returns a copy, because relay threads may still be inserting while the caller reads the set.
    std::set<std::string> dropped() {
        std::lock_guard lock(mutex_);
        return dropped_;
    }

  private:
    void Accept() {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            // A client accepted while the relay is stopping is closed here, since no relay thread
            // will own its socket.
            if (client < 0 || stopping_) {
                if (client >= 0) {
                    ::close(client);
                }
                return;
            }
            relays_.emplace_back([this, client] { Relay(client); });
        }
    }

    // Connects to the loopback address with the port alone, so the server must run on this
    // machine. Returns -1 on failure; Relay then skips its loop and just closes the client.
    int ConnectToServer() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port_)));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // The table an insert names, when its first answer is still to be dropped.
    std::string TableToDrop(std::string_view chunk) {
        // The whole statement head must arrive in one read. A chunk holding "INSERT INTO
        // ssp_vx_win_stats (" yields "ssp_vx_win_stats". An empty result means "relay as usual"
        // and covers both a chunk without an insert and a table whose answer was dropped before.
        static constexpr std::string_view kInsert = "INSERT INTO ";
        const auto at = chunk.find(kInsert);
        if (at == std::string_view::npos) {
            return {};
        }
        auto name = chunk.substr(at + kInsert.size());
        name = name.substr(0, name.find_first_of(" ("));
        std::lock_guard lock(mutex_);
        return dropped_.count(std::string(name)) ? std::string() : std::string(name);
    }

    void Relay(int client) {
        const int server = ConnectToServer();
        // The state moves on with the direction of traffic: an insert from the client gives
        // kInsertSent, the server's next bytes kHeaderRelayed, the client's next bytes kRowsSent.
        // Whatever the server sends after that is the answer to lose.
        enum class State { kRelaying, kInsertSent, kHeaderRelayed, kRowsSent } state = State::kRelaying;
        std::string table;
        char buf[1 << 16];
        while (server >= 0 && !stopping_) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            // The 100 ms limit lets an idle connection notice stopping_; without it the
            // destructor's join could wait forever.
            if (::poll(fds, 2, 100) <= 0) {
                continue;
            }
            if (fds[0].revents != 0) {
                const ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0) {
                    break;
                }
                const std::string_view chunk(buf, static_cast<std::size_t>(n));
                // Client bytes that arrive in kInsertSent are passed on without a state change, so
                // more data sent ahead of the table header is not taken for the rows.
                if (state == State::kRelaying) {
                    table = TableToDrop(chunk);
                    state = table.empty() ? State::kRelaying : State::kInsertSent;
                } else if (state == State::kHeaderRelayed) {
                    state = State::kRowsSent;
                }
                if (::write(server, buf, static_cast<std::size_t>(n)) != n) {
                    break;
                }
            }
            if (fds[1].revents != 0) {
                const ssize_t n = ::read(server, buf, sizeof buf);
                if (n <= 0) {
                    break;
                }
                if (state == State::kRowsSent) {
                    // Recording the table before hanging up is what lets the retry through: on the
                    // next connection TableToDrop finds the name in the set and returns an empty
                    // string.
                    std::lock_guard lock(mutex_);
                    dropped_.insert(table);
                    break;  // the answer goes nowhere
                }
                if (state == State::kInsertSent) {
                    state = State::kHeaderRelayed;
                }
                if (::write(client, buf, static_cast<std::size_t>(n)) != n) {
                    break;
                }
            }
        }
        if (server >= 0) {
            ::close(server);
        }
        ::close(client);
    }

    std::string host_;
    std::string port_;
    std::string address_;
    int listener_ = -1;
    // Set by the destructor and read by the acceptor and relay threads, hence atomic.
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    // Appended to by the acceptor thread without a lock; the destructor touches it after joining
    // that thread.
    std::vector<std::thread> relays_;
    // Guards dropped_, which relay threads and the test's own thread share.
    std::mutex mutex_;
    std::set<std::string> dropped_;
};

// Puts n into the last two bytes, high byte first, so ids stay distinct up to 65535: 300 becomes 1
// and 44. Distinct ids matter because the sharding spreads rows by them.
clickConnect::Uuid Id(int n) {
    clickConnect::Uuid u;
    u.bytes[0] = 0x7c;
    u.bytes[14] = static_cast<std::uint8_t>(n >> 8);
    u.bytes[15] = static_cast<std::uint8_t>(n);
    return u;
}

constexpr clickConnect::DateTime kTime{1700000000};

// Adds one value to each column, so the record stands for a single row.
Track_request RequestRow(int n) {
    Track_request r;
    r.Request_id.push_back(Id(n));
    r.Bidderid.push_back(4);
    r.Zoneid.push_back(77);
    for (auto* text : {&r.Banner_type, &r.Country_code, &r.Country_Name, &r.Domain, &r.Os, &r.Ip,
                       &r.User_agent, &r.Language, &r.Currency, &r.User_age, &r.User_gender, &r.Browser,
                       &r.Device_type, &r.Device_make, &r.Device_model, &r.Page_url, &r.Ref_url}) {
        text->push_back("x");
    }
    r.Req_count.push_back(1);
    r.Date_time.push_back(kTime);
    return r;
}

Track_Response ResponseRow(int n) {
    Track_Response r;
    r.Request_id.push_back(Id(n));
    r.Bidderid.push_back(4);
    r.Zoneid.push_back(77);
    r.Banner_type.push_back("banner");
    r.Res_count.push_back(1);
    r.Date_time.push_back(kTime);
    return r;
}

Win_notice WinRow(int n) {
    Win_notice r;
    r.Request_id.push_back(Id(n));
    r.Bidderid.push_back(4);
    r.Zoneid.push_back(77);
    r.Banner_type.push_back("banner");
    r.Win_count.push_back(1);
    r.Impression_count.push_back(1);
    r.Won_price.push_back(1.25);
    r.Date_time.push_back(kTime);
    return r;
}

// This table has no request id, so the zone id carries n and tells the rows apart.
VastCount VastRow(int n) {
    VastCount r;
    r.Bidderid.push_back(4);
    r.Zoneid.push_back(static_cast<std::uint64_t>(n));
    r.Event.push_back("start");
    r.Count.push_back(1);
    r.Date_time.push_back(kTime);
    return r;
}

class ClusterResend : public ::testing::Test {
  protected:
    // The skip happens before db_ is set, and TearDown relies on that to know there is nothing to
    // drop.
    void SetUp() override {
        nodes_ = testsupport::SplitText(testsupport::Env("ORVANE_TEST_CLICKHOUSE_CLUSTER"), ',');
        if (nodes_.size() != 2) {
            GTEST_SKIP() << "ORVANE_TEST_CLICKHOUSE_CLUSTER (two servers) not set (run through scripts/test)";
        }
        db_ = "tracking_cluster_itest_" + std::to_string(::getpid());
        const std::string tmp = testsupport::Env("ORVANE_TEST_TMP").empty()
                                    ? std::string("/tmp")
                                    : testsupport::Env("ORVANE_TEST_TMP");
        for (const auto& node : nodes_) {
            ASSERT_EQ(testsupport::CreateClusterTestDatabase(db_, ORVANE_CLUSTER_SCHEMA_SQL, node, tmp), "");
        }
        spool_dir_ = tmp + "/" + db_ + "-spool";
        // A spool left by an earlier run with the same process id would be picked up by Start and
        // add rows to the counts.
        std::filesystem::remove_all(spool_dir_);
        logger::SetSinkForTesting([](logger::Output, std::string_view) {});
    }

    void TearDown() override {
        logger::SetSinkForTesting({});
        if (!db_.empty()) {
            for (const auto& node : nodes_) {
                QueryTsvAt(node, "DROP DATABASE IF EXISTS " + db_);
            }
            std::filesystem::remove_all(spool_dir_);
        }
    }

    std::string CountOn(std::size_t node, const std::string& table) {
        return QueryTsvAt(nodes_[node], "SELECT count() FROM " + db_ + "." + table);
    }

    std::vector<std::string> nodes_;
    std::string db_;
    std::string spool_dir_;
};

// Request, response and win rows are sharded on the request id, so the resent
// block splits into the same part per shard and the replicated tables keep one
// copy. VAST rows are spread at random and their table keeps every block: the
// repeat is stored and counted.
TEST_F(ClusterResend, BlockWhoseAnswerWasLostIsStoredOnceWhereTheShardingAllowsIt) {
    // Declared before Start so that it outlives the writers' connection; only the first node is
    // reached through it, while the checks query both nodes directly.
    AnswerDroppingRelay relay(nodes_[0]);
    Options options;
    options.connect.address = relay.address();
    options.connect.hello.database = db_;
    options.writer.flush_interval = 100ms;
    options.writer.retry_min = 50ms;
    options.writer.retry_max = 200ms;
    options.spool_dir = spool_dir_;
    const auto before = Stats();  // counters add up over the process's life
    Start(options);
    constexpr int kRows = 40;
    // The join guarantees that all 160 rows, 40 per table, are queued before the time bound of the
    // wait below is taken.
    std::thread([] {
        for (int i = 0; i < kRows; ++i) {
            Track_req(RequestRow(i));
            Track_res(ResponseRow(i));
            Track_win(WinRow(i));
            Track_vast_event(VastRow(i));
        }
    }).join();
    boost::asio::io_context io;
    // The extra 10 ms puts the bound after the last recorded row. The 30 s deadline leaves room
    // for four lost answers and their retries.
    auto waited = boost::asio::co_spawn(
        io, WaitWritten(std::chrono::system_clock::now() + 10ms, std::chrono::steady_clock::now() + 30s),
        boost::asio::use_future);
    io.run();
    EXPECT_TRUE(waited.get());
    EXPECT_TRUE(Stop(std::chrono::steady_clock::now() + 10s));

    // One lost answer for each of the four tables; fewer would mean that some table's resend was
    // never exercised.
    EXPECT_EQ(relay.dropped().size(), 4u);
    const auto stats = Stats();
    const std::string rows = std::to_string(kRows) + "\n";
    // Differences from the earlier counters are used so that other tests in the process do not
    // matter. A positive difference proves that the block was sent twice, and a count of exactly
    // 40 from either node proves that the repeat left no second copy.
    for (const auto& [table, resent] :
         {std::pair{"ssp_vx_request_stats", stats.request.resent - before.request.resent},
          std::pair{"ssp_vx_response_stats", stats.response.resent - before.response.resent},
          std::pair{"ssp_vx_win_stats", stats.win.resent - before.win.resent}}) {
        EXPECT_GT(resent, 0u) << table;
        EXPECT_EQ(CountOn(0, table), rows) << table;
        EXPECT_EQ(CountOn(1, table), rows) << table;
        // Both shards hold rows: the block really was split.
        EXPECT_NE(CountOn(0, std::string(table) + "_local"), "0\n") << table;
        EXPECT_NE(CountOn(1, std::string(table) + "_local"), "0\n") << table;
    }
    const auto vast_resent = stats.vast.resent - before.vast.resent;
    EXPECT_GT(vast_resent, 0u);
    // The resent counter is in rows, so it can be added to the row count: if all 40 rows went in
    // one block and were repeated, the table holds 80.
    EXPECT_EQ(CountOn(0, "ssp_vx_vast_stats"), std::to_string(kRows + vast_resent) + "\n");
}

}  // namespace
}  // namespace tracking
