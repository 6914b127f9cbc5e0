/*
 * Drives the connection's coroutines against a real ClickHouse server: inserts, selects, refusals
 * and failed opens. The fixture supplies the address and an io_context, and skips the test when no
 * address is configured. A test puts its steps into one coroutine, RunOn runs it to its end, and
 * the assertions then look at what it returned or left in captured locals. Two tests also query
 * the tables afterwards through QueryTsv, so they check what the server stored and not just what
 * the client reported.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "ssp/clickConnect/clickhouse_connection.h"
#include "ssp/clickConnect/connection.h"
#include "ssp/clickConnect/test_query.h"
#include "ssp/logger/logger.h"
#include "tests/support/run_for.h"

namespace clickConnect {
namespace {

namespace asio = boost::asio;

// Runs one coroutine on `io` and hands back its result. `f` is taken by value because a lambda
// coroutine reaches its captures through the closure object, which has to outlive every
// suspension; as a parameter it lives until after get().
template <class F>
auto RunOn(asio::io_context& io, F f) {
    auto future = asio::co_spawn(io, f(), asio::use_future);
    // An io_context that ran out of work stays stopped, and a later run would return at once
    // without resuming the new coroutine.
    io.restart();
    testsupport::RunFor(io, std::chrono::seconds(60));
    // Rethrows whatever the coroutine threw, so an exception fails the calling test.
    return future.get();
}

class ConnectionTest : public ::testing::Test {
  protected:
    // GTEST_SKIP returns from here and gtest then leaves out the test body, so the bodies can rely
    // on options_ being filled in.
    void SetUp() override {
        auto addr = testing::TestAddress();
        if (!addr) {
            GTEST_SKIP() << "ORVANE_CLICKHOUSE_ADDR is not set";
        }
        options_.address = *addr;
        // The tests create tables by bare name and QueryTsv reads them back with the Orvane
        // prefix, so the two have to agree.
        options_.hello.database = "Orvane";
    }

    ConnectOptions options_;
    asio::io_context io_;
};

TEST_F(ConnectionTest, InsertsEveryTypeAndReadsBack) {
    auto status = RunOn(io_, [&]() -> asio::awaitable<Status> {
        auto [c, opened] = co_await Connection::Open(options_);
        if (!opened.ok()) {
            co_return opened;
        }
        EXPECT_TRUE((co_await c->Ping()).ok());
        // The result is not looked at: if the table survived, the CREATE below fails and reports
        // it.
        co_await c->Execute("DROP TABLE IF EXISTS conn_itest");
        auto created = co_await c->Execute(
            "CREATE TABLE conn_itest (request_id UUID, counter UInt8, bidderid UInt16, zoneid UInt64, "
            "won_price Float64, banner_type String, datatime DateTime) ENGINE = Memory");
        if (!created.ok()) {
            co_return created;
        }
        Block block;
        Uuid id;
        id.bytes = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                    0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
        block.columns.push_back({"request_id", std::vector<Uuid>{id, Uuid{}}});
        block.columns.push_back({"counter", std::vector<std::uint8_t>{1, 255}});
        // 513 is 0x0201, so swapped bytes would read back as 258; 65535 covers the top of the
        // range.
        block.columns.push_back({"bidderid", std::vector<std::uint16_t>{513, 65535}});
        block.columns.push_back({"zoneid", std::vector<std::uint64_t>{1234567890123ull, ~0ull}});
        block.columns.push_back({"won_price", std::vector<double>{1.5, -0.25}});
        block.columns.push_back({"banner_type", std::vector<std::string>{"banner", ""}});
        block.columns.push_back({"datatime", std::vector<DateTime>{{1700000000}, {0}}});
        co_return co_await c->Insert("conn_itest", block);
    });
    ASSERT_TRUE(status.ok()) << status.error;
    // toUnixTimestamp keeps the expected text independent of the server's time zone, and ordering
    // by counter puts the row with 1 before the one with 255.
    EXPECT_EQ(testing::QueryTsv("SELECT request_id, counter, bidderid, zoneid, won_price, banner_type, "
                                "toUnixTimestamp(datatime) FROM Orvane.conn_itest ORDER BY counter"),
              "6ba7b810-9dad-11d1-80b4-00c04fd430c8\t1\t513\t1234567890123\t1.5\tbanner\t1700000000\n"
              "00000000-0000-0000-0000-000000000000\t255\t65535\t18446744073709551615\t-0.25\t\t0\n");
}

TEST_F(ConnectionTest, SelectJoinsEveryBlockOfTheResult) {
    Block rows;
    Block typed;
    Status refused;
    auto status = RunOn(io_, [&]() -> asio::awaitable<Status> {
        auto [c, opened] = co_await Connection::Open(options_);
        if (!opened.ok()) {
            co_return opened;
        }
        // Far more rows than one block (65,536) and one read (64 KiB) hold.
        auto got = co_await c->Select(
            "SELECT number AS n, toString(number) AS s FROM system.numbers LIMIT 300000", rows);
        if (!got.ok()) {
            co_return got;
        }
        // Runs on the same connection, so it also shows that the long answer before it was read to
        // its very end.
        got = co_await c->Select(
            "SELECT toUInt16(513) AS b, toFloat64(1.25) AS p, toDateTime(1700000000) AS t, "
            "toUUID('6ba7b810-9dad-11d1-80b4-00c04fd430c8') AS u, toUInt8(9) AS f WHERE 1 = 1",
            typed);
        if (!got.ok()) {
            co_return got;
        }
        Block ignored;
        // Kept apart from `got`, since this failure is expected and must not turn the coroutine's
        // own status into an error.
        refused = co_await c->Select("SELECT toInt32(1)", ignored);
        co_return Status{};
    });
    ASSERT_TRUE(status.ok()) << status.error;
    ASSERT_EQ(rows.columns.size(), 2u);
    ASSERT_EQ(rows.rows(), 300000u);
    const auto& n = std::get<std::vector<std::uint64_t>>(rows.columns[0].data);
    const auto& s = std::get<std::vector<std::string>>(rows.columns[1].data);
    // Row i must hold the number i in both columns, so a lost, repeated or misplaced block shows
    // at its first row.
    for (std::size_t i = 0; i < n.size(); ++i) {
        ASSERT_EQ(n[i], i);
        ASSERT_EQ(s[i], std::to_string(i));
    }
    ASSERT_EQ(typed.rows(), 1u);
    EXPECT_EQ(std::get<std::vector<std::uint16_t>>(typed.columns[0].data)[0], 513);
    EXPECT_EQ(std::get<std::vector<double>>(typed.columns[1].data)[0], 1.25);
    EXPECT_EQ(std::get<std::vector<DateTime>>(typed.columns[2].data)[0].seconds, 1700000000u);
    // Bytes 0 and 15 are the outer ends of the two UUID halves. A half left unreversed would put
    // 0xd1 at byte 0 or 0x80 at byte 15.
    EXPECT_EQ(std::get<std::vector<Uuid>>(typed.columns[3].data)[0].bytes[0], 0x6b);
    EXPECT_EQ(std::get<std::vector<Uuid>>(typed.columns[3].data)[0].bytes[15], 0xc8);
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(typed.columns[4].data)[0], 9);
    // A type the block cannot hold fails the query instead of dropping the column.
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.error.find("Int32"), std::string::npos) << refused.error;
}

// The coroutine uses EXPECT with co_return because the ASSERT macros contain a plain return, which
// a coroutine does not allow.
TEST_F(ConnectionTest, RefusalsAreReportedAndCloseTheConnection) {
    RunOn(io_, [&]() -> asio::awaitable<void> {
        auto [c, opened] = co_await Connection::Open(options_);
        EXPECT_TRUE(opened.ok()) << opened.error;
        if (!c) {
            co_return;
        }
        Block block;
        block.columns.push_back({"x", std::vector<std::uint8_t>{1}});
        auto missing = co_await c->Insert("no_such_table", block);
        EXPECT_EQ(missing.server_code, 60);
        EXPECT_NE(missing.error.find("no_such_table"), std::string::npos) << missing.error;
        EXPECT_FALSE(c->is_open());

        // The refused insert closed the first connection, so the next case needs a new one.
        auto [c2, reopened] = co_await Connection::Open(options_);
        co_await c2->Execute("DROP TABLE IF EXISTS conn_itest_types");
        co_await c2->Execute("CREATE TABLE conn_itest_types (x UInt32) ENGINE = Memory");
        auto wrong = co_await c2->Insert("conn_itest_types", block);
        EXPECT_FALSE(wrong.ok());
        EXPECT_NE(wrong.error.find("UInt32"), std::string::npos) << wrong.error;
        // The temporary holding the connection lives until the end of the full expression, which
        // includes waiting for Execute.
        auto syntax = co_await (co_await Connection::Open(options_)).first->Execute("SELEC 1");
        EXPECT_EQ(syntax.server_code, 62);
    });
    // The mismatched insert must leave the table without a row.
    EXPECT_EQ(testing::QueryTsv("SELECT count() FROM Orvane.conn_itest_types"), "0\n");
}

TEST_F(ConnectionTest, BadCredentialsAndDeadPorts) {
    RunOn(io_, [&]() -> asio::awaitable<void> {
        auto bad_db = options_;
        bad_db.hello.database = "no_such_database";
        auto [c1, s1] = co_await Connection::Open(bad_db);
        EXPECT_EQ(c1, nullptr);
        EXPECT_EQ(s1.server_code, 81) << s1.error;

        auto bad_user = options_;
        bad_user.hello.user = "nobody_here";
        auto [c2, s2] = co_await Connection::Open(bad_user);
        EXPECT_EQ(c2, nullptr);
        EXPECT_FALSE(s2.ok());

        auto dead = options_;
        // Nothing is expected to listen on this port, so the connect itself fails before any
        // handshake.
        dead.address = "127.0.0.1:1";
        auto [c3, s3] = co_await Connection::Open(dead);
        EXPECT_EQ(c3, nullptr);
        EXPECT_NE(s3.error.find("refused"), std::string::npos) << s3.error;
    });
}

TEST_F(ConnectionTest, ClickhouseConnectionPrintsTheOutcome) {
    std::vector<std::string> lines;
    logger::SetSinkForTesting([&](logger::Output out, std::string_view line) {
        if (out == logger::Output::kStdOut) {
            lines.emplace_back(line);
        }
    });
    RunOn(io_, [&]() -> asio::awaitable<void> {
        auto good = co_await ClickhouseConnection(options_);
        EXPECT_NE(good, nullptr);
        auto dead_options = options_;
        dead_options.address = "127.0.0.1:1";
        auto dead = co_await ClickhouseConnection(dead_options);
        EXPECT_EQ(dead, nullptr);
    });
    // The sink refers to the local `lines`, so it is removed before the first ASSERT, which could
    // leave the function early.
    logger::SetSinkForTesting({});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "clickhouse connected\n");
    EXPECT_NE(lines[1].find("Connection refused"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace clickConnect
