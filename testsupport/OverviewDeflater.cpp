/*
 * Turns successive pieces of text into one continuous zlib stream. step and finish both go through
 * run and differ only in the flush mode. The z_stream kept between calls holds the compression
 * history, so the pieces must arrive in reading order.
 */
#include "testsupport/OverviewDeflater.h"

#include <zlib.h>

#include <limits>
#include <stdexcept>

namespace plimsa::testsupport {

struct OverviewDeflater::Stream {
  z_stream z{};
};

OverviewDeflater::OverviewDeflater(int level) : stream_(std::make_unique<Stream>()) {
  if (level < 1 || level > 9) level = Z_DEFAULT_COMPRESSION;
  // deflateInit writes the zlib wrapper, the form the client reads (not raw Deflate, not gzip).
  if (deflateInit(&stream_->z, level) != Z_OK) throw std::runtime_error("zlib could not start a stream");
}

OverviewDeflater::~OverviewDeflater() { deflateEnd(&stream_->z); }

Bytes OverviewDeflater::step(ByteView text) { return run(text, Z_SYNC_FLUSH); }

Bytes OverviewDeflater::finish(ByteView text) { return run(text, Z_FINISH); }

Bytes OverviewDeflater::run(ByteView text, int flush) {
  if (finished_) throw std::logic_error("the compressed overview stream has ended");
  if (text.size() > std::numeric_limits<uInt>::max()) throw std::length_error("overview text too long for one step");
  z_stream& z = stream_->z;
  // A first guess at the output size; the loop doubles it when it fills up, so a low guess costs
  // time, not bytes.
  Bytes out(deflateBound(&z, static_cast<uLong>(text.size())) + 64);
  z.next_in = const_cast<Bytef*>(text.data());
  z.avail_in = static_cast<uInt>(text.size());
  std::size_t made = 0;
  for (;;) {
    if (made == out.size()) out.resize(out.size() * 2);
    // Set anew each round, because a resize may have moved the buffer.
    z.next_out = out.data() + made;
    z.avail_out = static_cast<uInt>(out.size() - made);
    const int rc = deflate(&z, flush);
    made = out.size() - z.avail_out;
    if (rc == Z_STREAM_END) {
      finished_ = true;
      break;
    }
    // Z_BUF_ERROR only means that no progress was possible, as when a step with empty text follows
    // another step.
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("zlib could not compress overview text");
    // A flush is complete once deflate leaves room in the output and took all the input.
    if (flush != Z_FINISH && z.avail_in == 0 && z.avail_out != 0) break;
  }
  out.resize(made);
  return out;
}

}  // namespace plimsa::testsupport
