#pragma once
// The process-wide writer of each raw table (internal to the package).

#include "ssp/tracking/records.h"
#include "ssp/tracking/table_writer.h"

namespace tracking::detail {

BatchWriter<Track_request>& RequestWriter();
BatchWriter<Track_Response>& ResponseWriter();
BatchWriter<Win_notice>& WinWriter();
BatchWriter<VastCount>& VastWriter();

}  // namespace tracking::detail
