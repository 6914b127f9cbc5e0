#pragma once
// A small pool of Redis connections served by one thread of its own. Commands
// from coroutines on any executor hop to the pool's thread and resume on their
// own executor, so the pool's state needs no lock.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/result.hpp>
#include <chrono>
#include <cstddef>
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
};

/// One reply, copied out of the reader.
struct Reply {
    enum class Kind { kString, kStatus, kInteger, kNil, kError, kArray };
    Kind kind = Kind::kNil;
    std::string text;
    long long integer = 0;
};

class Pool {
  public:
    explicit Pool(Settings settings);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    /// Runs one command. A connection found dead on first use (the server restarted
    /// since it was opened) is replaced once; every other failure is returned.
    boost::asio::awaitable<boost::system::result<Reply>> Run(std::vector<std::string> args);

    /// Closes the connections that sit idle (a replaced pool keeps none open).
    void CloseIdle();

    const Settings& settings() const { return settings_; }
    boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

  private:
    struct Conn;

    boost::asio::awaitable<boost::system::result<Reply>> RunHere(std::vector<std::string> args);
    boost::asio::awaitable<boost::system::result<std::unique_ptr<Conn>>> Acquire(bool& reused);
    boost::asio::awaitable<boost::system::result<std::unique_ptr<Conn>>> Open();
    boost::asio::awaitable<boost::system::result<Reply>> RoundTrip(Conn& conn, const std::string& bytes);
    void Release(std::unique_ptr<Conn> conn, bool healthy);
    void WakeOne();

    Settings settings_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    // Touched only on the pool's thread.
    std::vector<std::unique_ptr<Conn>> idle_;
    std::size_t open_ = 0;
    struct Waiters;
    std::unique_ptr<Waiters> waiters_;
    std::thread thread_;
};

}  // namespace redisClient
