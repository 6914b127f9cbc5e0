/*
 * Owns the process-wide win writer, built on first use, and queues records on it without reporting
 * failure.
 */
#include "ssp/tracking/tracking.h"
#include "ssp/tracking/writers.h"

namespace tracking {

namespace detail {

BatchWriter<Win_notice>& WinWriter() {
    static BatchWriter<Win_notice> writer("");
    return writer;
}

}  // namespace detail

boost::system::error_code Track_win(const Win_notice& record) {
    detail::WinWriter().Enqueue(record);
    return {};
}

}  // namespace tracking
