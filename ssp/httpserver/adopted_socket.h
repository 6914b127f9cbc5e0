#pragma once
// A TCP socket taking over a descriptor from accept4: not shared with any other
// descriptor and, on epoll, already non-blocking. The generic adoption
// cannot know either, so it costs two system calls per connection: an FIONBIO
// ioctl before the first operation and an epoll removal before the close (a
// possible duplicate would stay registered otherwise). Telling the socket spares
// both; where the reactor's layout is not the one this was written against,
// the generic behaviour stays.

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/version.hpp>

namespace httpserver {

// accept4's flags for the sockets adopted here. The epoll loop needs a
// non-blocking descriptor; io_uring reads and writes a blocking one in one
// request each (a non-blocking one would first answer "try again" and be polled).
#if defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
inline constexpr int kAcceptFlags = SOCK_CLOEXEC;
#else
inline constexpr int kAcceptFlags = SOCK_NONBLOCK | SOCK_CLOEXEC;
#endif

class AdoptedSocket : public boost::asio::ip::tcp::socket {
  public:
    using boost::asio::ip::tcp::socket::socket;

    void Adopt(const boost::asio::ip::tcp& protocol, int fd, boost::system::error_code& ec) {
        assign(protocol, fd, ec);
#if BOOST_VERSION == 108100 && defined(BOOST_ASIO_HAS_EPOLL) && !defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
        if (!ec) {
            namespace ops = boost::asio::detail::socket_ops;
            auto& state = impl_.get_implementation().state_;
            state = static_cast<ops::state_type>((state & ~ops::possible_dup) | ops::internal_non_blocking);
        }
#endif
    }
};

}  // namespace httpserver
