/*
 * Reads the rates file and publishes its rates by the same two steps, ReadRates then Publish, at
 * start and on the watch thread. At start a failure goes back to the caller; later it is only
 * reported, and nothing is published. The watch thread compares file stamps between timed waits,
 * and its mutex guards stop_.
 */
#include "ssp-main/currency_rates.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "ssp/currency/current.h"
#include "ssp/currency/rates.h"
#include "ssp/logger/logger.h"

namespace service {

namespace {

struct Stamp {
    bool exists = false;
    timespec mtime{};
    off_t size = 0;

    bool operator==(const Stamp& o) const {
        return exists == o.exists && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               size == o.size;
    }
};

// A failed stat gives the default Stamp, so a file that stays missing counts as unchanged.
Stamp StampOf(const std::string& path) {
    struct stat st {};
    Stamp s;
    if (::stat(path.c_str(), &st) == 0) {
        s.exists = true;
        s.mtime = st.st_mtim;
        s.size = st.st_size;
    }
    return s;
}

currency::LoadResult ReadRates(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        currency::LoadResult r;
        r.error = path + ": cannot be read";
        return r;
    }
    std::ostringstream text;
    text << in.rdbuf();
    currency::LoadResult r = currency::LoadRates(text.str());
    if (!r.rates) {
        r.error = path + ": " + r.error;
    }
    return r;
}

// Two bases with 3 and 2 quotes give "5 rates".
std::string Summary(const currency::Rates& rates) {
    std::size_t pairs = 0;
    for (const auto& [base, quotes] : rates.conversions) {
        pairs += quotes.size();
    }
    return std::to_string(pairs) + " rates" + (rates.data_as_of.empty() ? "" : " as of " + rates.data_as_of);
}

}  // namespace

bool LoadRatesAtStart(const std::string& path, std::string& error) {
    currency::LoadResult loaded = ReadRates(path);
    if (!loaded.rates) {
        error = "ORVANE_CURRENCY_RATES: " + loaded.error;
        return false;
    }
    // Built before the move below takes the rates away.
    const std::string text = "rates read from " + path + ": " + Summary(*loaded.rates);
    currency::Publish(std::move(loaded.rates));
    SSP_LOG(text);
    return true;
}

// thread_ is declared last, so everything Run uses is already constructed.
RatesWatch::RatesWatch(std::string path, std::chrono::milliseconds period)
    : path_(std::move(path)), period_(period), thread_([this] { Run(); }) {}

RatesWatch::~RatesWatch() {
    {
        // Without the lock, the notify could fall between Run's check and its sleep and be lost.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void RatesWatch::Run() {
    Stamp seen = StampOf(path_);
    std::unique_lock lock(mutex_);
    // A timeout returns false and enters the body; stop_ ends the loop.
    while (!wake_.wait_for(lock, period_, [this] { return stop_; })) {
        const Stamp now = StampOf(path_);
        if (now == seen) {
            continue;
        }
        // Kept even if the read fails, so a bad file is reported once.
        seen = now;
        // Lets the destructor set stop_ during a read, though join still waits for it.
        lock.unlock();
        currency::LoadResult loaded = ReadRates(path_);
        std::string text;
        if (loaded.rates) {
            text = "rates reloaded from " + path_ + ": " + Summary(*loaded.rates);
            currency::Publish(std::move(loaded.rates));
        } else {
            text = "rates not reloaded, the previous ones stay in force: " + loaded.error;
        }
        SSP_LOG(text);
        logger::StdErr(text);
        lock.lock();
    }
}

}  // namespace service
