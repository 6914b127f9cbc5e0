#include "ssp/textfmt/local_time.h"

namespace textfmt {

std::tm LocalTime(std::time_t t) {
    struct Last {
        std::time_t second = -1;
        std::tm tm{};
    };
    thread_local Last last;
    if (t != last.second) {
        std::tm tm{};
        localtime_r(&t, &tm);
        last = {t, tm};
    }
    return last.tm;
}

}  // namespace textfmt
