#pragma once
// The admin listener's "roll up now": POST /rollup runs the hourly job's catch-up
// run at once and answers with its outcome in one line: 200 "rolled up", 409 when
// another instance (or this one) is rolling up, 403 with ORVANE_ROLLUP=off, 500
// when a statement failed (the run's standard-output lines say which).

#include "ssp-main/handler.h"
#include "ssp/rollup/rollup_now.h"

namespace service {

Handler rollupNow(rollup::NowSettings settings);

}  // namespace service
