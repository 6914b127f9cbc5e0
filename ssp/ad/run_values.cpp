/*
 * Derives the values that the later steps of one ad request share, and makes the random request
 * ids. DeriveRunValues only reads the request; NewRequestId takes 16 bytes at a time from a pool
 * of its thread and lets UuidV4Text turn them into text.
 */
#include "ssp/ad/run_values.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "ssp/ad/link_text.h"
#include "ssp/logger/logger.h"

namespace ad {

std::string BannerType(const customapi::Impression& imp) {
    if (imp.Banner) {
        return "banner";
    }
    if (imp.Video) {
        return "video";
    }
    if (imp.Audio) {
        return "audio";
    }
    if (imp.Native) {
        return "native";
    }
    return {};
}

RunValues DeriveRunValues(const customapi::CustomRequest& req, std::string request_id) {
    RunValues v;
    v.request_id = std::move(request_id);
    if (!req.Imp.empty()) {
        v.banner_type = BannerType(req.Imp.front());
    }
    if (req.Site) {
        v.site_id = req.Site->ID;
    }
    // Without a site the id is still empty here, and the zone becomes 0.
    v.zone_id = ZoneIdFromSiteId(v.site_id);
    return v;
}

std::string UuidV4Text(const unsigned char (&bytes)[16]) {
    static constexpr char kHex[] = "0123456789abcdef";
    unsigned char b[16];
    std::copy(std::begin(bytes), std::end(bytes), b);
    // The masks keep the random low bits: 0xff becomes 0x4f here and 0xbf in byte 8.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // The 32 digits and these 4 hyphens fill the 36 characters reserved above.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(kHex[b[i] >> 4]);
        out.push_back(kHex[b[i] & 0x0f]);
    }
    return out;
}

std::string NewRequestId() {
    // Drawn from the random source a few hundred ids at a time: each draw costs
    // the library a fork check (a system call) and a generator round of its own.
    constexpr std::size_t kIdsPerDraw = 256;
    struct Pool {
        unsigned char bytes[16 * kIdsPerDraw];
        // Starts as used up, so that a thread's first call fills the pool.
        std::size_t used = sizeof bytes;
    };
    thread_local Pool pool;
    if (pool.used == sizeof pool.bytes) {
        if (RAND_bytes(pool.bytes, sizeof pool.bytes) != 1) {
            logger::StdErr("random source failed while making a request id");
            // abort runs no exit handlers, so the message must be flushed first.
            logger::Flush();
            std::abort();
        }
        pool.used = 0;
    }
    unsigned char bytes[16];
    std::copy_n(pool.bytes + pool.used, sizeof bytes, bytes);
    pool.used += sizeof bytes;
    return UuidV4Text(bytes);
}

}  // namespace ad
