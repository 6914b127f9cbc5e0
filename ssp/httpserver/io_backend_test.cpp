#include "ssp/httpserver/io_backend.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>
#include <optional>

#include <sys/socket.h>

#if defined(BOOST_ASIO_HAS_IO_URING)
#include <liburing.h>
#endif

namespace asio = boost::asio;

TEST(IoBackend, TheKernelGivesTheLoopWhatItNeeds) { EXPECT_EQ(httpserver::CheckIoBackend(), ""); }

#if defined(BOOST_ASIO_HAS_IO_URING)
// The program's rings run completions cooperatively wherever the kernel knows how.
TEST(IoBackend, RingsRunCompletionsCooperativelyWhereTheKernelCan) {
    io_uring probe;
    io_uring_params params{};
    params.flags = IORING_SETUP_COOP_TASKRUN | IORING_SETUP_TASKRUN_FLAG;
    const bool kernel_can = ::io_uring_queue_init_params(8, &probe, &params) == 0;
    if (kernel_can) {
        ::io_uring_queue_exit(&probe);
    }

    io_uring ring;
    ASSERT_EQ(::io_uring_queue_init(8, &ring, 0), 0);
    const unsigned wanted = IORING_SETUP_COOP_TASKRUN | IORING_SETUP_TASKRUN_FLAG;
    EXPECT_EQ(ring.flags & wanted, kernel_can ? wanted : 0u);
    ::io_uring_queue_exit(&ring);
}
#endif

// Socket completions keep arriving while the loop's thread is kept busy with
// other handlers, and a blocked wait ends as soon as one completes.
TEST(IoBackend, CompletionsArriveWhileTheLoopIsBusy) {
    asio::io_context ctx(1);
    asio::local::stream_protocol::socket a(ctx);
    asio::local::stream_protocol::socket b(ctx);
    asio::local::connect_pair(a, b);
    constexpr int kExchanges = 2000;
    int exchanged = 0;
    bool busy = true;
    // Work that never lets the loop go idle while the exchanges run.
    std::function<void()> spin = [&] {
        if (busy) {
            asio::post(ctx, spin);
        }
    };
    asio::post(ctx, spin);
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
            char byte = 'x';
            for (int i = 0; i < kExchanges; ++i) {
                auto [wec, wn] = co_await asio::async_write(a, asio::buffer(&byte, 1), kAwait);
                auto [rec, rn] = co_await asio::async_read(b, asio::buffer(&byte, 1), kAwait);
                if (wec || rec || wn != 1 || rn != 1) {
                    break;
                }
                ++exchanged;
                if (i == kExchanges / 2) {
                    busy = false;  // the second half with the loop waiting in between
                }
            }
            busy = false;
            ctx.stop();
        },
        asio::detached);
    asio::steady_timer limit(ctx, std::chrono::seconds(20));
    limit.async_wait([&](const boost::system::error_code& ec) {
        if (!ec) {
            ctx.stop();
        }
    });
    ctx.run();
    EXPECT_EQ(exchanged, kExchanges);
}

#if defined(BOOST_ASIO_HAS_IO_URING)
// A cancel request takes a ring slot that many reads of one socket used before.
// Its answer from the kernel must not be taken for that socket's read still
// waiting: it used to end that read with no bytes while the kernel held it.
TEST(IoBackend, ACancelIsNotTakenForTheCompletionOfAnotherSocketsRead) {
    asio::io_context ctx(1);
    asio::local::stream_protocol::socket a(ctx), a_peer(ctx), b(ctx), b_peer(ctx);
    asio::local::connect_pair(a, a_peer);
    asio::local::connect_pair(b, b_peer);
    char byte = 0;
    // More reads of `a` than the ring has slots, each one submitted before its
    // byte is sent: every slot last held a request of a's read queue.
    constexpr int kReads = 40000;
    int read = 0;
    std::function<void()> next = [&] {
        a.async_read_some(asio::buffer(&byte, 1), [&](boost::system::error_code ec, std::size_t) {
            if (!ec && ++read < kReads) {
                next();
            } else {
                ctx.stop();
            }
        });
        asio::post(ctx, [&] { ASSERT_EQ(::send(a_peer.native_handle(), "x", 1, 0), 1); });
    };
    next();
    ctx.run_for(std::chrono::seconds(30));
    ASSERT_EQ(read, kReads);
    ctx.restart();

    std::optional<boost::system::error_code> a_ended, b_ended;
    a.async_read_some(asio::buffer(&byte, 1), [&](boost::system::error_code ec, std::size_t) { a_ended = ec; });
    b.async_read_some(asio::buffer(&byte, 1), [&](boost::system::error_code ec, std::size_t) { b_ended = ec; });
    ctx.run_for(std::chrono::milliseconds(20));
    b.cancel();
    ctx.run_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(b_ended.has_value());
    EXPECT_EQ(*b_ended, asio::error::operation_aborted);
    EXPECT_FALSE(a_ended.has_value()) << "a's read ended with " << a_ended->message() << " and nothing sent";

    ASSERT_EQ(::send(a_peer.native_handle(), "y", 1, 0), 1);
    ctx.run_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(a_ended.has_value());
    EXPECT_FALSE(*a_ended) << "a's read ended with " << a_ended->message();
    EXPECT_EQ(byte, 'y');
}
#endif
