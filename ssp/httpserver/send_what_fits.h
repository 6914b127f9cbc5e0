#pragma once
// Hands the kernel as much of a message as a TCP socket's buffer takes right
// now, without waiting, in the handler that made it, instead of a turn of the
// loop later. What did not fit stays in `parts` for the loop's ordinary write,
// which also meets and reports a refusal. Used for the listener's answers and
// the direct client's bid requests, which mostly fit whole. Header only.

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace httpserver {

inline void SendWhatFits(boost::asio::ip::tcp::socket& socket, std::array<boost::asio::const_buffer, 2>& parts) {
    iovec vectors[2];
    for (std::size_t i = 0; i < parts.size(); ++i) {
        vectors[i].iov_base = const_cast<void*>(parts[i].data());
        vectors[i].iov_len = parts[i].size();
    }
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = parts.size();
    const ssize_t sent = ::sendmsg(socket.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    std::size_t skip = sent > 0 ? static_cast<std::size_t>(sent) : 0;
    for (auto& part : parts) {
        const std::size_t n = std::min(skip, part.size());
        part += n;
        skip -= n;
    }
}

}  // namespace httpserver
