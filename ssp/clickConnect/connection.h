#pragma once
// One native-protocol connection to a ClickHouse server, driven by coroutines.
// Not safe for concurrent use: one operation at a time, from one executor.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ssp/clickConnect/block.h"
#include "ssp/clickConnect/protocol.h"

namespace clickConnect {

/// Outcome of one operation. An empty `error` means success; `server_code` is the
/// server's exception code when the server refused the statement.
struct Status {
    std::string error;
    std::int32_t server_code = 0;
    /// A failed insert whose rows had all been sent and that the server did not
    /// refuse: it may have stored them before the answer was lost.
    bool maybe_stored = false;

    bool ok() const { return error.empty(); }
    static Status Fail(std::string text, std::int32_t code = 0) {
        return Status{text.empty() ? std::string("clickhouse: unknown error") : std::move(text), code, false};
    }
};

struct ConnectOptions {
    std::string address = "127.0.0.1:9000";  // host:port, or [v6]:port
    HelloParams hello;
    std::chrono::milliseconds connect_timeout{5000};
    /// Limit of one whole operation (handshake, ping, statement, insert).
    std::chrono::milliseconds operation_timeout{30000};
};

/// Splits "host:port" and "[v6]:port"; false when there is no port.
bool SplitHostPort(std::string_view address, std::string& host, std::string& port);

class Connection {
  public:
    /// Opens the TCP connection and performs the handshake on the caller's executor.
    static boost::asio::awaitable<std::pair<std::unique_ptr<Connection>, Status>> Open(
        ConnectOptions options);

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    boost::asio::awaitable<Status> Ping();
    /// Runs a statement that takes no data (DDL, ALTER, INSERT ... SELECT).
    boost::asio::awaitable<Status> Execute(std::string_view query);
    /// Runs a query that returns rows (SELECT) and gives them as one block, the
    /// server's blocks joined in order. Column types must be ones Block holds
    /// (cast in the query where needed), or the query fails.
    boost::asio::awaitable<Status> Select(std::string_view query, Block& result);
    /// Inserts the rows of `block` into `table`. The block's names and types must
    /// match what the server says the table holds, or nothing is sent.
    boost::asio::awaitable<Status> Insert(std::string_view table, const Block& block);

    /// After any failure the connection is closed; open a new one.
    bool is_open() const { return socket_.is_open(); }
    void Close();
    const ServerHello& server() const { return server_; }

  private:
    Connection(boost::asio::ip::tcp::socket socket, ConnectOptions options);

    boost::asio::awaitable<Status> Handshake();
    boost::asio::awaitable<Status> Send(std::string_view bytes);
    /// Sends a query that takes no data and reads its outcome, keeping the rows when
    /// `rows` is given.
    boost::asio::awaitable<Status> Run(std::string_view query, Block* rows);
    /// Sends `out_` and reads one packet, which must be of type `expected`.
    boost::asio::awaitable<Status> Exchange(std::uint64_t expected, std::string_view what,
                                            ServerPacket& packet);
    /// Reads the next packet, skipping the ones that never change an outcome
    /// (progress, profile information, logs, table descriptions).
    boost::asio::awaitable<Status> Receive(ServerPacket& packet);
    /// Reads packets up to the end of the stream; Data blocks are appended to `rows`
    /// when given.
    boost::asio::awaitable<Status> ReceiveUntilEnd(Block* rows = nullptr);
    Status Fail(std::string text, std::int32_t code = 0);
    void StartDeadline();

    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer timer_;
    ConnectOptions options_;
    ServerHello server_;
    std::uint64_t revision_ = kClientRevision;
    std::string in_;
    std::size_t in_start_ = 0;
    // Where reads land before their bytes join `in_`: not zero-filled at every read.
    std::unique_ptr<char[]> read_area_;
    std::size_t read_area_size_ = 0;
    /// Bytes buffered when the last parse found a packet incomplete: a large packet
    /// is parsed again only once the socket has drained or the buffer has doubled.
    std::size_t parsed_short_at_ = 0;
    bool keep_values_ = false;  // Data packets keep their values (during Select)
    std::string out_;
};

/// True when the server's sample block for an INSERT takes exactly `block`'s columns.
/// On a mismatch `why` names the first difference.
bool MatchesSample(const Block& block, const std::vector<ColumnHeader>& sample, std::string& why);

}  // namespace clickConnect
