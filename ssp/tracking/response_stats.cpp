/*
 * Hands response rows to one process-wide writer, built on first use.
 */
#include "ssp/tracking/tracking.h"
#include "ssp/tracking/writers.h"

namespace tracking {

namespace detail {

BatchWriter<Track_Response>& ResponseWriter() {
    static BatchWriter<Track_Response> writer("");
    return writer;
}

}  // namespace detail

boost::system::error_code Track_res(const Track_Response& record) {
    // Success is returned even if the row is dropped.
    detail::ResponseWriter().Enqueue(record);
    return {};
}

}  // namespace tracking
