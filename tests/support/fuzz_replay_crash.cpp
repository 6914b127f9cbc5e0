// A fuzz target that crashes on any non-empty input: replaying a folder that holds
// one must fail, or a crashing corpus entry would pass unnoticed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t size) {
    if (size > 0) {
        std::abort();
    }
    return 0;
}
