#pragma once
// Recording one row straight from its values, in column order, without building
// a record of one-value columns first: the recorders' cheap path. The rows that
// reach ClickHouse are the ones Track_req/res/win/vast_event would send.

#include <boost/system/error_code.hpp>

#include "ssp/tracking/writers.h"

namespace tracking {

template <class R>
BatchWriter<R>& WriterOf();
template <>
inline BatchWriter<Track_request>& WriterOf() {
    return detail::RequestWriter();
}
template <>
inline BatchWriter<Track_Response>& WriterOf() {
    return detail::ResponseWriter();
}
template <>
inline BatchWriter<Win_notice>& WriterOf() {
    return detail::WinWriter();
}
template <>
inline BatchWriter<VastCount>& WriterOf() {
    return detail::VastWriter();
}

/// Queues one row of R's table; always reports success, like the writers.
template <class R, class... V>
boost::system::error_code TrackRow(const V&... values) {
    WriterOf<R>().EnqueueRow(values...);
    return {};
}

}  // namespace tracking
