#pragma once
// A small pool of Redis connections served by one thread of its own. Commands
// from coroutines on any executor hop to the pool's thread and resume on their
// own executor, so the pool's state needs no lock.
//
// The server is either one fixed address or the primary that a set of Redis
// Sentinels names. With Sentinels the pool asks them for the primary before its
// first connection, follows their "+switch-master" announcements on a
// subscription it keeps to one of them, and asks again when the server it knows
// refuses a connection or answers READONLY (it was demoted): its connections then
// move to the new primary without a restart.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/result.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace redisClient {

struct Settings {
    std::string address = "localhost:6379";
    int database = 2;
    std::size_t pool_size = 16;
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds command_timeout{3000};
    std::chrono::milliseconds pool_wait{4000};
    std::chrono::milliseconds idle_limit{std::chrono::minutes(5)};
    /// Sentinels ("host:port"); empty: `address` is the server.
    std::vector<std::string> sentinels;
    /// The name under which the Sentinels monitor the primary.
    std::string master;
    /// Login on the data connections: AUTH user password, or AUTH password
    /// without a user; none without a password.
    std::string user;
    std::string password;
    /// AUTH password on the Sentinel connections; none when empty.
    std::string sentinel_password;
    /// Connecting to one Sentinel and its answer, each.
    std::chrono::milliseconds sentinel_timeout{1000};
};

/// One reply, copied out of the reader.
struct Reply {
    enum class Kind { kString, kStatus, kInteger, kNil, kError, kArray };
    Kind kind = Kind::kNil;
    std::string text;
    long long integer = 0;
    std::vector<Reply> elements;  // kArray
};

class Pool {
  public:
    explicit Pool(Settings settings);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    /// Runs one command. A connection found dead on first use (the server restarted
    /// since it was opened) is replaced once; with Sentinels, a refused connection
    /// or a READONLY answer has them asked again and the command sent once more.
    /// Every other failure, an error reply included, is returned.
    boost::asio::awaitable<boost::system::result<Reply>> Run(std::vector<std::string> args);

    /// Runs the commands one after another on one connection (WAIT acknowledges the
    /// writes of its own connection) and returns every reply; error replies come
    /// back as replies of kind kError. Retried as Run is.
    boost::asio::awaitable<boost::system::result<std::vector<Reply>>> RunOnOneConnection(
        std::vector<std::vector<std::string>> commands);

    /// Closes the connections that sit idle (a replaced pool keeps none open).
    void CloseIdle();

    const Settings& settings() const { return settings_; }
    bool follows_sentinels() const { return !settings_.sentinels.empty(); }
    boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

  private:
    struct Conn;

    boost::asio::awaitable<boost::system::result<std::vector<Reply>>> RunHere(std::string bytes,
                                                                              std::size_t replies);
    boost::asio::awaitable<boost::system::result<std::unique_ptr<Conn>>> Acquire(bool& reused);
    boost::asio::awaitable<boost::system::result<std::unique_ptr<Conn>>> Open();
    boost::asio::awaitable<boost::system::error_code> Connect(Conn& conn, const std::string& address,
                                                              std::chrono::milliseconds limit);
    boost::asio::awaitable<boost::system::result<std::vector<Reply>>> Exchange(Conn& conn,
                                                                               const std::string& bytes,
                                                                               std::size_t replies,
                                                                               std::chrono::milliseconds limit);
    boost::asio::awaitable<boost::system::result<Reply>> ReadReply(Conn& conn, std::chrono::milliseconds limit);
    void Release(std::unique_ptr<Conn> conn, bool healthy);
    void WakeOne();

    // Sentinels (pool_sentinel.cpp).
    boost::asio::awaitable<boost::system::error_code> Discover();
    boost::asio::awaitable<boost::system::result<std::string>> AskSentinel(const std::string& sentinel);
    boost::asio::awaitable<void> Watch();
    boost::asio::awaitable<bool> WatchOne(const std::string& sentinel);
    void SetPrimary(const std::string& address, const char* source);

    Settings settings_;
    // Declared before everything that holds its sockets and timers, so it outlives them.
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    // Touched only on the pool's thread.
    std::string primary_;           // with Sentinels: the primary they named last
    std::uint64_t generation_ = 0;  // counts primary changes; older connections are dropped
    struct Discovery;
    std::unique_ptr<Discovery> discovery_;
    std::vector<std::unique_ptr<Conn>> idle_;
    std::size_t open_ = 0;
    struct Waiters;
    std::unique_ptr<Waiters> waiters_;
    std::thread thread_;
};

}  // namespace redisClient
