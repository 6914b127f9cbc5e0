/*
 * Owns the process-wide VAST writer, built on first use, and queues records on it without
 * reporting failure.
 */
#include "ssp/tracking/tracking.h"
#include "ssp/tracking/writers.h"

namespace tracking {

namespace detail {

BatchWriter<VastCount>& VastWriter() {
    static BatchWriter<VastCount> writer("");
    return writer;
}

}  // namespace detail

boost::system::error_code Track_vast_event(const VastCount& record) {
    detail::VastWriter().Enqueue(record);
    return {};
}

}  // namespace tracking
