/*
 * Opens a TCP connection to the server, shakes hands and then runs one operation at a time over
 * it. An operation starts the deadline, encodes its request into `out_`, sends it and reads
 * packets through Receive, which buffers raw bytes in `in_` and cuts packets from them. Socket and
 * protocol errors, server exceptions and timeouts go through Fail, which closes the socket, since
 * the position in the stream can no longer be relied on. The shared buffers and timer are why
 * operations must not overlap.
 */
#include "ssp/clickConnect/connection.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace clickConnect {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Errors arrive as values in a tuple rather than as exceptions. The `||` operator waits for the
// first branch that does not throw, so a read that threw would leave the caller waiting for the
// timer.
constexpr auto kToken = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadChunk = 64 * 1024;

std::string ServerError(const ServerException& e) { return e.message.empty() ? e.name : e.message; }

}  // namespace

// "[::1]:9000" gives "::1" and "9000"; ":9000" gives "localhost" and "9000". The port text is not
// checked to be a number, and the outputs stay unchanged on failure.
bool SplitHostPort(std::string_view address, std::string& host, std::string& port) {
    std::string_view h;
    std::string_view rest;
    if (address.starts_with('[')) {
        auto close = address.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        h = address.substr(1, close - 1);
        rest = address.substr(close + 1);
    } else {
        // The last colon separates the port, so earlier colons remain in the host.
        auto colon = address.rfind(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        h = address.substr(0, colon);
        rest = address.substr(colon);
    }
    // Refuses an empty port as in "host:", and a bracketed address with nothing or something other
    // than a colon after it.
    if (rest.size() < 2 || rest.front() != ':') {
        return false;
    }
    host.assign(h.empty() ? std::string_view("localhost") : h);
    port.assign(rest.substr(1));
    return true;
}

bool MatchesSample(const Block& block, const std::vector<ColumnHeader>& sample, std::string& why) {
    // Comparing the counts first keeps the index below valid for both lists.
    if (sample.size() != block.columns.size()) {
        why = "the table takes " + std::to_string(sample.size()) + " of the " +
              std::to_string(block.columns.size()) + " columns sent";
        return false;
    }
    for (std::size_t i = 0; i < sample.size(); ++i) {
        const auto& ours = block.columns[i];
        const auto type = TypeName(ours.data);
        const auto& theirs = sample[i];
        // A DateTime column may carry its time zone in the type name; the values are the same.
        const bool same_type =
            theirs.type == type || (type == "DateTime" && theirs.type.starts_with("DateTime("));
        // Columns are compared by position, so the same names in another order are refused. The
        // parenthesis in the prefix keeps DateTime64(3) from passing as DateTime.
        if (theirs.name != ours.name || !same_type) {
            why = "column " + ours.name + " " + std::string(type) + " does not match the table's " +
                  theirs.name + " " + theirs.type;
            return false;
        }
    }
    return true;
}

// The timer takes its executor from the member `socket_`, as the parameter has been moved from by
// then; this needs `socket_` declared before `timer_`.
Connection::Connection(tcp::socket socket, ConnectOptions options)
    : socket_(std::move(socket)), timer_(socket_.get_executor()), options_(std::move(options)) {}

Connection::~Connection() { Close(); }

// Can be called repeatedly, as socket errors are ignored. Buffered bytes go together with the
// parse mark that describes them.
void Connection::Close() {
    parsed_short_at_ = 0;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    in_.clear();
    in_start_ = 0;
}

Status Connection::Fail(std::string text, std::int32_t code) {
    Close();
    return Status::Fail(std::move(text), code);
}

// Sets one fixed point in time that later waits share, so a slow stream of small reads cannot
// stretch an operation beyond its limit.
void Connection::StartDeadline() { timer_.expires_after(options_.operation_timeout); }

asio::awaitable<std::pair<std::unique_ptr<Connection>, Status>> Connection::Open(ConnectOptions options) {
    auto executor = co_await asio::this_coro::executor;
    std::string host;
    std::string port;
    if (!SplitHostPort(options.address, host, port)) {
        co_return std::pair{nullptr, Status::Fail("clickhouse: bad address " + options.address)};
    }
    const std::string where = "clickhouse " + options.address + ": ";
    tcp::resolver resolver(executor);
    asio::steady_timer timer(executor);
    // Resolving and connecting share this limit: with 5000 ms, a resolve that takes 3000 leaves
    // 2000 to connect. The handshake then runs under the operation timeout.
    timer.expires_after(options.connect_timeout);
    auto resolved = co_await (resolver.async_resolve(host, port, kToken) || timer.async_wait(kToken));
    // Index 1 means the timer finished first; the `||` operator cancels the losing branch.
    if (resolved.index() == 1) {
        co_return std::pair{nullptr, Status::Fail(where + "resolve: timed out")};
    }
    auto [resolve_error, endpoints] = std::get<0>(resolved);
    if (resolve_error) {
        co_return std::pair{nullptr, Status::Fail(where + "resolve: " + resolve_error.message())};
    }
    tcp::socket socket(executor);
    auto connected = co_await (asio::async_connect(socket, endpoints, kToken) || timer.async_wait(kToken));
    if (connected.index() == 1) {
        co_return std::pair{nullptr, Status::Fail(where + "connect: timed out")};
    }
    if (auto [ec, endpoint] = std::get<0>(connected); ec) {
        co_return std::pair{nullptr, Status::Fail(where + "connect: " + ec.message())};
    }
    boost::system::error_code ignored;
    // Turns off Nagle's delay for small packets. A failure costs only latency, so it is ignored.
    socket.set_option(tcp::no_delay(true), ignored);
    // The constructor is private, which rules out make_unique.
    std::unique_ptr<Connection> connection(new Connection(std::move(socket), std::move(options)));
    auto status = co_await connection->Handshake();
    if (!status.ok()) {
        co_return std::pair{nullptr, std::move(status)};
    }
    co_return std::pair{std::move(connection), Status{}};
}

asio::awaitable<Status> Connection::Handshake() {
    StartDeadline();
    out_.clear();
    EncodeHello(out_, options_.hello);
    ServerPacket packet;
    if (auto got = co_await Exchange(server_packet::kHello, "Hello", packet); !got.ok()) {
        co_return got;
    }
    server_ = std::move(packet.hello);
    // From here on both sides use the lower revision, which later encoding and parsing depend on.
    revision_ = std::min(kClientRevision, server_.revision);
    co_return Status{};
}

asio::awaitable<Status> Connection::Exchange(std::uint64_t expected, std::string_view what,
                                             ServerPacket& packet) {
    if (auto sent = co_await Send(out_); !sent.ok()) {
        co_return sent;
    }
    if (auto got = co_await Receive(packet); !got.ok()) {
        co_return got;
    }
    // Tested before the type check, so that the server's own message and code reach the caller
    // instead of "unexpected packet".
    if (packet.type == server_packet::kException) {
        co_return Fail(ServerError(packet.exception), packet.exception.code);
    }
    if (packet.type != expected) {
        co_return Fail("clickhouse: unexpected packet " + std::to_string(packet.type) + " in place of " +
                       std::string(what));
    }
    co_return Status{};
}

asio::awaitable<Status> Connection::Send(std::string_view bytes) {
    if (!socket_.is_open()) {
        co_return Status::Fail("clickhouse: connection is closed");
    }
    // async_write finishes after the whole buffer is sent or on an error. `bytes` is a view, so
    // its owner must stay unchanged until then; callers pass `out_`.
    auto r = co_await (asio::async_write(socket_, asio::buffer(bytes), kToken) || timer_.async_wait(kToken));
    if (r.index() == 1) {
        co_return Fail("clickhouse: write timed out");
    }
    if (auto [ec, n] = std::get<0>(r); ec) {
        co_return Fail("clickhouse: write: " + ec.message());
    }
    co_return Status{};
}

// Success means that a packet was read, not that the server agreed: exception packets are returned
// too, and callers must check the type.
asio::awaitable<Status> Connection::Receive(ServerPacket& packet) {
    bool drained = true;
    for (;;) {
        if (!socket_.is_open()) {
            co_return Status::Fail("clickhouse: connection is closed");
        }
        // Rebuilt on each pass, because appending to or erasing from `in_` invalidates the view.
        std::string_view pending(in_.data() + in_start_, in_.size() - in_start_);
        if (!pending.empty() &&
            (parsed_short_at_ == 0 || pending.size() >= 2 * parsed_short_at_ || drained)) {
            auto outcome = ParseServerPacket(pending, revision_, packet, keep_values_);
            // The size is kept only for an incomplete packet; zero lets the next packet be parsed
            // at once.
            parsed_short_at_ = outcome.status == ParseStatus::kNeedMore ? pending.size() : 0;
            if (outcome.status == ParseStatus::kMalformed) {
                co_return Fail("clickhouse: protocol error: " + outcome.error);
            }
            if (outcome.status == ParseStatus::kOk) {
                // Advancing an offset lets several small packets from one read be taken without
                // shifting the buffer each time.
                in_start_ += outcome.consumed;
                if (in_start_ == in_.size()) {
                    in_.clear();
                    in_start_ = 0;
                }
                switch (packet.type) {
                    case server_packet::kProgress:
                    case server_packet::kProfileInfo:
                    case server_packet::kLog:
                    case server_packet::kTableColumns:
                    case server_packet::kProfileEvents:
                    case server_packet::kTimezoneUpdate:
                    case server_packet::kPartUuids:
                        continue;
                    default:
                        co_return Status{};
                }
            }
        }
        // Consumed bytes are dropped just before more are read, when what remains is at most a
        // partial packet.
        if (in_start_ > 0) {
            in_.erase(0, in_start_);
            in_start_ = 0;
        }
        // Reads grow with the buffer, so a large block arrives in few reads.
        const auto chunk = std::max(kReadChunk, in_.size());
        if (read_area_size_ < chunk) {
            // The old area can be discarded, since its bytes were already copied into `in_`.
            read_area_ = std::make_unique_for_overwrite<char[]>(chunk);
            read_area_size_ = chunk;
        }
        auto r = co_await (socket_.async_read_some(asio::buffer(read_area_.get(), chunk), kToken) ||
                           timer_.async_wait(kToken));
        if (r.index() == 1) {
            co_return Fail("clickhouse: read timed out");
        }
        auto [ec, n] = std::get<0>(r);
        in_.append(read_area_.get(), n);
        drained = n < chunk;
        if (ec) {
            co_return Fail(ec == asio::error::eof ? std::string("clickhouse: server closed the connection")
                                                  : "clickhouse: read: " + ec.message());
        }
    }
}

namespace {

// Appends the rows of `block` to `result`; the first block (the server sends its
// header as a block of no rows) sets the columns.
bool AppendRows(Block& result, Block&& block, std::string& why) {
    if (block.columns.empty()) {
        return true;  // the empty block some servers send before the end of the stream
    }
    if (result.columns.empty()) {
        result = std::move(block);
        return true;
    }
    if (block.columns.size() != result.columns.size()) {
        why = "blocks of a result differ in their columns";
        return false;
    }
    for (std::size_t i = 0; i < block.columns.size(); ++i) {
        auto& into = result.columns[i].data;
        auto& from = block.columns[i].data;
        // std::get below would throw if the two columns held different alternatives.
        if (into.index() != from.index()) {
            why = "blocks of a result differ in the type of " + result.columns[i].name;
            return false;
        }
        std::visit(
            [&](auto& target) {
                auto& source = std::get<std::decay_t<decltype(target)>>(from);
                // EncodedStrings has no iterators; it joins its buffers and adds the counts, so 3
                // values and 2 values give 5.
                if constexpr (std::is_same_v<std::decay_t<decltype(target)>, EncodedStrings>) {
                    target.Append(source);
                } else {
                    target.insert(target.end(), std::make_move_iterator(source.begin()),
                                  std::make_move_iterator(source.end()));
                }
            },
            into);
    }
    return true;
}

}  // namespace

asio::awaitable<Status> Connection::ReceiveUntilEnd(Block* rows) {
    for (;;) {
        // A new packet for each pass, so nothing from the previous block carries over.
        ServerPacket packet;
        if (auto got = co_await Receive(packet); !got.ok()) {
            co_return got;
        }
        switch (packet.type) {
            case server_packet::kEndOfStream:
                co_return Status{};
            case server_packet::kException:
                // The server may leave the connection unusable after an exception.
                co_return Fail(ServerError(packet.exception), packet.exception.code);
            case server_packet::kData:
                // With null `rows`, data packets are read and dropped, which still brings the
                // stream to its end.
                if (std::string why; rows != nullptr && !AppendRows(*rows, std::move(packet.block), why)) {
                    co_return Fail("clickhouse: " + why);
                }
                continue;
            // Totals and extremes are left out of the result even when rows are wanted.
            case server_packet::kTotals:
            case server_packet::kExtremes:
                continue;
            default:
                co_return Fail("clickhouse: unexpected packet " + std::to_string(packet.type));
        }
    }
}

asio::awaitable<Status> Connection::Ping() {
    StartDeadline();
    out_.clear();
    EncodePing(out_);
    ServerPacket packet;
    co_return co_await Exchange(server_packet::kPong, "Pong", packet);
}

asio::awaitable<Status> Connection::Execute(std::string_view query) {
    co_return co_await Run(query, nullptr);
}

asio::awaitable<Status> Connection::Run(std::string_view query, Block* rows) {
    StartDeadline();
    out_.clear();
    EncodeQuery(out_, query, revision_);
    // The empty block tells the server that no external tables follow the query.
    EncodeEmptyData(out_);
    if (auto sent = co_await Send(out_); !sent.ok()) {
        co_return sent;
    }
    // Set after the send, so the early return above cannot leave it on for a later operation.
    keep_values_ = rows != nullptr;
    auto status = co_await ReceiveUntilEnd(rows);
    keep_values_ = false;
    co_return status;
}

asio::awaitable<Status> Connection::Select(std::string_view query, Block& result) {
    // AppendRows takes a result without columns as waiting for its first block; old contents would
    // be mixed with the new rows. After a failure `result` may hold the rows that came before it.
    result = Block{};
    co_return co_await Run(query, &result);
}

// Works in two rounds: the statement goes first and the server answers with a block describing the
// columns, then the rows follow if that description matches.
asio::awaitable<Status> Connection::Insert(std::string_view table, const Block& block) {
    StartDeadline();
    out_.clear();
    EncodeQuery(out_, InsertStatement(table, block), revision_);
    EncodeEmptyData(out_);
    ServerPacket sample;
    if (auto got = co_await Exchange(server_packet::kData, "the sample block", sample); !got.ok()) {
        co_return got;
    }
    // Old servers store a block of the wrong types without complaint and the table is
    // corrupt afterwards, so the client refuses a block the table does not describe.
    if (std::string why; !MatchesSample(block, sample.columns, why)) {
        // The server is waiting for data at this point, so the connection is closed rather than
        // reused. No rows have been sent, and `maybe_stored` stays false.
        co_return Fail("clickhouse: insert into " + std::string(table) + " refused: " + why);
    }
    out_.clear();
    EncodeData(out_, block, revision_);
    // An empty block marks the end of the inserted data.
    EncodeEmptyData(out_);
    if (auto sent = co_await Send(out_); !sent.ok()) {
        sent.maybe_stored = true;  // the server may have read the whole block before the failure
        co_return sent;
    }
    auto status = co_await ReceiveUntilEnd();
    // A nonzero code means the server refused the insert. A timeout or a lost connection has code
    // 0 and leaves the result unknown, so repeating the insert could store the rows twice.
    status.maybe_stored = !status.ok() && status.server_code == 0;
    co_return status;
}

}  // namespace clickConnect
