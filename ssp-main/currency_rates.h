#pragma once
// The exchange rates file (ORVANE_CURRENCY_RATES): read at start, then read again
// whenever it changes, on a thread of its own so that no I/O thread ever waits
// on the file system.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace service {

/// Reads `path` and puts its rates in force; false with the reason in `error`.
bool LoadRatesAtStart(const std::string& path, std::string& error);

/// Looks at the file's modification time and size every `period` and reads it
/// again when either moved: good rates replace the ones in force ("rates
/// reloaded from ..."), a bad or missing file keeps them and says why, once per
/// change. Stops when destroyed.
class RatesWatch {
  public:
    RatesWatch(std::string path, std::chrono::milliseconds period);
    ~RatesWatch();
    RatesWatch(const RatesWatch&) = delete;
    RatesWatch& operator=(const RatesWatch&) = delete;

  private:
    void Run();

    std::string path_;
    std::chrono::milliseconds period_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace service
