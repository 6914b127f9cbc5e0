#pragma once
// The kernel interface every io_context of this build waits on. A build on
// io_uring cannot fall back to epoll at run time (the reactor is chosen when the
// program is compiled), so the service asks the kernel once at start and names
// the cause, instead of an exception from the first socket.

#include <string>

namespace httpserver {

/// Empty when the kernel gives this process what the I/O threads need; else
/// what refused it and what the operator can do.
std::string CheckIoBackend();

}  // namespace httpserver
