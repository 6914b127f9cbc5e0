#include "ssp/tracking/tracking.h"
#include "ssp/tracking/writers.h"

namespace tracking {

namespace detail {

BatchWriter<Track_request>& RequestWriter() {
    // Only the request table's failures carry a prefix of their own.
    static BatchWriter<Track_request> writer("clickhouse track ad request table error :");
    return writer;
}

}  // namespace detail

boost::system::error_code Track_req(const Track_request& record) {
    detail::RequestWriter().Enqueue(record);
    return {};
}

}  // namespace tracking
