#include "ssp/httpserver/io_backend.h"

#include <boost/asio/detail/config.hpp>
#include <boost/system/error_code.hpp>

#if defined(BOOST_ASIO_HAS_IO_URING)
#include <liburing.h>

#include <cerrno>

// Every ring of this program is made here: Asio creates its rings with
// io_uring_queue_init and no flags, and this definition takes the place of
// liburing's for the program's own calls. By default the kernel interrupts a
// thread running in user space (an inter-processor interrupt) to finish each
// completed socket operation at once; with cooperative task running the work
// waits until the thread next enters the kernel, which an I/O thread does every
// turn of its loop, and the task-run flag makes Asio's non-blocking look at the
// ring enter the kernel when work waits. On a busy service that removes an
// interrupt per completion: about a tenth of the CPU per ad request on virtual
// machines. Kernels before 5.19 refuse the flags, and get the ring they had.
extern "C" int io_uring_queue_init(unsigned entries, struct io_uring* ring, unsigned flags) {
    io_uring_params params{};
    params.flags = flags | IORING_SETUP_COOP_TASKRUN | IORING_SETUP_TASKRUN_FLAG;
    int rc = ::io_uring_queue_init_params(entries, ring, &params);
    if (rc == -EINVAL) {
        params = {};
        params.flags = flags;
        rc = ::io_uring_queue_init_params(entries, ring, &params);
    }
    return rc;
}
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
