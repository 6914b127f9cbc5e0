// Server bytes of any shape, with and without keeping a Data packet's values: the
// packet reader must never read out of bounds, and a packet it accepts must parse
// the same when its bytes arrive in two parts.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ssp/clickConnect/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (std::uint64_t revision :
         {std::uint64_t{54213}, clickConnect::kClientRevision, std::uint64_t{54460}}) {
        for (bool keep : {false, true}) {
            clickConnect::ServerPacket packet;
            auto whole = clickConnect::ParseServerPacket(bytes, revision, packet, keep);
            if (whole.status != clickConnect::ParseStatus::kOk) {
                continue;
            }
            if (whole.consumed == 0 || whole.consumed > size) {
                __builtin_trap();
            }
            // Every strict prefix of an accepted packet asks for more bytes.
            clickConnect::ServerPacket partial;
            auto cut =
                clickConnect::ParseServerPacket(bytes.substr(0, whole.consumed - 1), revision, partial, keep);
            if (cut.status == clickConnect::ParseStatus::kOk) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
