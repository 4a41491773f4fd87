/*
 * Inflates a zlib stream that arrives in arbitrary chunks. Received bytes wait in a queue; pump
 * runs them through one reused scratch buffer, and each piece of output updates the running
 * checksum and the short tail before it goes to the sink. When the stream ends, the checksum must
 * match the trailer and the tail must show the end line, and whatever is still queued goes back to
 * the caller as bytes that follow the stream.
 */
#include "core/net/nntp/OverviewInflater.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <libdeflate.h>
#include <zlib.h>

namespace plimsa {

struct OverviewInflater::Stream {
  z_stream z{};
};

OverviewInflater::OverviewInflater() : stream_(std::make_unique<Stream>()), scratch_(scratchSize) {
  // The zlib wrapper of RFC 1950, although servers call it GZIP.
  if (inflateInit(&stream_->z) != Z_OK) throw Failure(Failure::Kind::data);
  // Set while zlib holds state to free: pump clears it when the stream ends, so the destructor
  // does not free it twice.
  open_ = true;
  // The stream's Adler-32 is checked here, with a summing several times faster than zlib's
  // own, which took a twentieth of a header fetch's processor time. Were zlib to refuse,
  // it would go on checking as well: the same answer, only slower.
  inflateValidate(&stream_->z, 0);
}

// Shifting bytes in one by one lets a trailer split over two chunks, say one byte and then three,
// still add up to one big-endian number.
void OverviewInflater::noteConsumed(ByteView consumed) {
  for (const std::uint8_t b : consumed.size() > 4 ? consumed.subspan(consumed.size() - 4) : consumed) {
    lastInput_ = lastInput_ << 8 | b;
  }
}

OverviewInflater::~OverviewInflater() {
  if (open_) inflateEnd(&stream_->z);
}

// Used bytes are dropped when the queue has been read through, or once they exceed 1 MiB, so the
// remainder is not moved on every call.
void OverviewInflater::give(ByteView bytes) {
  if (queuedFrom_ == queued_.size()) {
    queued_.clear();
    queuedFrom_ = 0;
  } else if (queuedFrom_ > (1u << 20)) {
    queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(queuedFrom_));
    queuedFrom_ = 0;
  }
  queued_.insert(queued_.end(), bytes.begin(), bytes.end());
}

OverviewInflater::Output OverviewInflater::feed(ByteView bytes) {
  give(bytes);
  return pump(std::numeric_limits<std::size_t>::max());
}

OverviewInflater::Output OverviewInflater::pump(std::size_t limit) {
  Output out;
  out.rest = pump(limit, [&out](ByteView piece) { out.text.insert(out.text.end(), piece.begin(), piece.end()); });
  return out;
}

std::vector<std::uint8_t> OverviewInflater::pump(std::size_t limit, const std::function<void(ByteView)>& sink) {
  std::vector<std::uint8_t> rest;
  // The zlib state is already freed here, so bytes given after the end are passed back untouched.
  if (ended_) {
    rest.assign(queued_.begin() + static_cast<std::ptrdiff_t>(queuedFrom_), queued_.end());
    queued_.clear();
    queuedFrom_ = 0;
    return rest;
  }
  z_stream& z = stream_->z;
  std::size_t made = 0;
  for (;;) {
    const std::size_t available = queued_.size() - queuedFrom_;
    // zlib counts input in uInt; a longer queue is offered in parts, and queuedFrom_ advances by
    // what was taken.
    const auto offer = static_cast<uInt>(std::min<std::size_t>(available, std::numeric_limits<uInt>::max()));
    z.next_in = queued_.data() + queuedFrom_;
    z.avail_in = offer;
    z.next_out = scratch_.data();
    z.avail_out = static_cast<uInt>(scratch_.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    noteConsumed(ByteView(queued_.data() + queuedFrom_, offer - z.avail_in));
    queuedFrom_ += offer - z.avail_in;
    const std::size_t piece = scratch_.size() - z.avail_out;
    if (piece != 0) {
      check_ = libdeflate_adler32(check_, scratch_.data(), piece);
      keepTail(ByteView(scratch_.data(), piece));
      sink(ByteView(scratch_.data(), piece));
      made += piece;
    }
    if (rc == Z_STREAM_END) {
      // The stream's last four bytes, its trailer, hold the Adler-32 of the text (big-endian).
      if (lastInput_ != check_) throw Failure(Failure::Kind::data);
      ended_ = true;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw Failure(Failure::Kind::data);
    // No progress was possible, which is no damage: the stream continues when more input is given.
    if (rc == Z_BUF_ERROR) break;
    // A full scratch may mean zlib still holds text, so the loop goes on even with the queue
    // empty.
    const bool full = z.avail_out == 0;
    if (!full && queuedFrom_ == queued_.size()) break;
    // Tested after a whole piece, so output can pass the limit: 300000 allows up to 524288 bytes.
    if (made >= limit) break;
  }
  if (ended_) {
    inflateEnd(&z);
    open_ = false;
    if (!terminatorSeen()) throw Failure(Failure::Kind::endedWithoutTerminator);
    rest.assign(queued_.begin() + static_cast<std::ptrdiff_t>(queuedFrom_), queued_.end());
    queued_.clear();
    queuedFrom_ = 0;
  }
  return rest;
}

void OverviewInflater::keepTail(ByteView piece) {
  const std::size_t take = std::min<std::size_t>(5, piece.size());
  tail_.insert(tail_.end(), piece.end() - static_cast<std::ptrdiff_t>(take), piece.end());
  if (tail_.size() > 5) tail_.erase(tail_.begin(), tail_.end() - 5);
}

bool OverviewInflater::terminatorSeen() const noexcept {
  const auto n = tail_.size();
  auto endsWith = [&](std::initializer_list<std::uint8_t> s) {
    return n >= s.size() && std::equal(s.begin(), s.end(), tail_.end() - static_cast<std::ptrdiff_t>(s.size()));
  };
  if (n >= 5 && endsWith({'\r', '\n', '.', '\r', '\n'})) return true;
  // Three bytes in the tail mean the whole text is just the end line, an empty answer with no line
  // break before the dot.
  if (n == 3 && endsWith({'.', '\r', '\n'})) return true;
  return n >= 3 && endsWith({'\n', '.', '\n'});
}

}  // namespace plimsa
