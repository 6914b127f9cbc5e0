#include "ssp/httpserver/io_backend.h"

#include <boost/asio/detail/config.hpp>
#include <boost/system/error_code.hpp>

#if defined(BOOST_ASIO_HAS_IO_URING)
#include <liburing.h>
#endif

namespace httpserver {

std::string CheckIoBackend() {
#if defined(BOOST_ASIO_HAS_IO_URING)
    io_uring ring;
    if (int rc = ::io_uring_queue_init(8, &ring, 0); rc < 0) {
        const auto cause = boost::system::error_code(-rc, boost::system::system_category()).message();
        return "io_uring is not available to this process (" + cause +
               "): allow its system calls (container seccomp profiles often deny them; "
               "the sysctl kernel.io_uring_disabled, where the kernel has it, must be 0), "
               "or use a build configured with -DORVANE_IO_URING=OFF";
    }
    ::io_uring_queue_exit(&ring);
#endif
    return {};
}

}  // namespace httpserver
