#include "ssp/curl/gzip.h"

#include <zlib.h>

#include <boost/system/errc.hpp>

namespace curl {
namespace {

constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip header and trailer
constexpr int kMemLevel = 8;

// The compressor's state is a few hundred KiB; setting it up per body made the
// allocator hand memory back and forth with the kernel on every call. One stream
// per thread is reset instead.
class Deflater {
  public:
    Deflater() {
        ready_ = deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                              Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ready_) {
            deflateEnd(&zs_);
        }
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    boost::system::result<std::string> Compress(std::string_view data) {
        if (!ready_ || deflateReset(&zs_) != Z_OK) {
            return boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
        }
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

}  // namespace

boost::system::result<std::string> GzipCompress(std::string_view data) {
    thread_local Deflater deflater;
    return deflater.Compress(data);
}

}  // namespace curl
