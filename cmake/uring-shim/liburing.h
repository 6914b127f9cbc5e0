#pragma once
// liburing, with every submission entry handed out starting from user data 0.
//
// Boost 1.81's io_uring reactor (asio 1.26) prepares its cancel and
// timeout-removal requests without setting their user data, and liburing 2.3
// neither clears it in io_uring_get_sqe nor in the prep functions. Such a
// request then carries whatever the ring slot held before, often another
// socket's read or write queue, and the kernel's answer to it is taken as that
// operation's completion: a read ends with 0 bytes or ENOENT while the kernel
// still holds it, the next one is handed the kernel's late answer, and the
// late write lands in a buffer that may already be someone else's. Under load,
// with many bidder calls timing out (each one a cancel), that corrupted
// coroutine frames. asio 1.27 (Boost 1.82) clears the user data in its own
// get_sqe; this does the same for every caller in the build.
//
// The build puts this directory ahead of the system's headers when it runs on
// io_uring, so <liburing.h> finds this file, which includes the real one.

#include_next <liburing.h>

static inline struct io_uring_sqe* orvane_io_uring_get_sqe_cleared(struct io_uring* ring) {
    struct io_uring_sqe* sqe = io_uring_get_sqe(ring);
    if (sqe) {
        io_uring_sqe_set_data64(sqe, 0);
    }
    return sqe;
}

#define io_uring_get_sqe orvane_io_uring_get_sqe_cleared
