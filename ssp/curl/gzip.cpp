/*
 * Compresses and decompresses whole buffers in memory with zlib. Compression goes through a stream
 * kept per thread and reset before each body, so no lock is needed. Decompression sets up a fresh
 * stream per attempt, grows its output up to the caller's limit, and tries raw deflate when the
 * data has no readable gzip or zlib form.
 */
#include "ssp/curl/gzip.h"

#include <zlib.h>

#include <boost/system/errc.hpp>

#include <algorithm>

namespace curl {
namespace {

constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip header and trailer
constexpr int kMemLevel = 8;

// The compressor's state is a few hundred KiB; setting it up per body made the
// allocator hand memory back and forth with the kernel on every call. One stream
// per thread is reset instead.
class Deflater {
  public:
    // A failed setup is only recorded here; Compress then reports it as an error on each call.
    Deflater() {
        ready_ = deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                              Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ready_) {
            deflateEnd(&zs_);
        }
    }
    // Copies would share one raw zlib state pointer, which both destructors would try to end.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    boost::system::result<std::string> Compress(std::string_view data) {
        if (!ready_ || deflateReset(&zs_) != Z_OK) {
            return boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
        }
        // deflateBound gives the worst-case output size, so a single deflate call with Z_FINISH
        // can complete the stream without a growth loop.
        std::string out(deflateBound(&zs_, static_cast<uLong>(data.size())), '\0');
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        zs_.avail_in = static_cast<uInt>(data.size());
        zs_.next_out = reinterpret_cast<Bytef*>(out.data());
        zs_.avail_out = static_cast<uInt>(out.size());
        const int rc = deflate(&zs_, Z_FINISH);
        out.resize(zs_.total_out);
        if (rc != Z_STREAM_END) {
            return boost::system::errc::make_error_code(boost::system::errc::value_too_large);
        }
        return out;
    }

  private:
    z_stream zs_{};
    bool ready_ = false;
};

constexpr int kAutoDetectWindowBits = 15 + 32;  // gzip or zlib header
// A negative value tells zlib to expect bare deflate data, with no header or checksum.
constexpr int kRawWindowBits = -15;

boost::system::result<std::string> InflateWith(std::string_view data, std::size_t max_size, int window_bits) {
    z_stream zs{};
    if (inflateInit2(&zs, window_bits) != Z_OK) {
        return boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
    }
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    // The limit plus one byte is the largest buffer: that extra byte is how output beyond the
    // limit shows. With a limit of 1000, the buffer has 1001 bytes, and filling it means "too
    // large".
    std::string out(std::min<std::size_t>(std::max<std::size_t>(data.size() * 4, 1024), max_size + 1), '\0');
    int rc = Z_OK;
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + zs.total_out);
        zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK || zs.total_out > max_size) {
            break;
        }
        // A full buffer means more output may be waiting, so it is checked before the input is
        // considered used up.
        if (zs.avail_out == 0) {
            out.resize(std::min(out.size() * 2, max_size + 1));
        } else if (zs.avail_in == 0) {
            break;  // the input ended before the stream did
        }
    }
    const std::size_t produced = zs.total_out;
    inflateEnd(&zs);
    if (produced > max_size) {
        return boost::system::errc::make_error_code(boost::system::errc::value_too_large);
    }
    if (rc != Z_STREAM_END) {
        return boost::system::errc::make_error_code(boost::system::errc::illegal_byte_sequence);
    }
    out.resize(produced);
    return out;
}

}  // namespace

boost::system::result<std::string> Inflate(std::string_view data, std::size_t max_size) {
    auto out = InflateWith(data, max_size, kAutoDetectWindowBits);
    // Only corrupt data is worth a second try; an oversized result is final. If the raw attempt
    // fails too, the first error is returned.
    if (!out && out.error() == boost::system::errc::illegal_byte_sequence) {
        if (auto raw = InflateWith(data, max_size, kRawWindowBits)) {
            return raw;
        }
    }
    return out;
}

boost::system::result<std::string> GzipCompress(std::string_view data) {
    thread_local Deflater deflater;
    return deflater.Compress(data);
}

}  // namespace curl
