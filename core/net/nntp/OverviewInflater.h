// OverviewInflater: inflates a compressed overview answer (a zlib stream, RFC 1950) as its
// bytes arrive and tells whether the text ends with the end-of-answer line. Output is made in
// bounded steps: input that would expand past the step's limit stays queued for the next
// step, so a small hostile chunk cannot expand into hundreds of megabytes at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/base/Error.h"
#include "core/base/text/Utf8.h"

namespace plimsa {

class OverviewInflater {
 public:
  class Failure final : public Error {
   public:
    enum class Kind { data, endedWithoutTerminator };
    explicit Failure(Kind kind)
        : Error(kind == Kind::data ? "The compressed header answer could not be unpacked."
                                   : "The compressed header answer ended without its last line."),
          kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

   private:
    Kind kind_;
  };

  struct Output {
    std::vector<std::uint8_t> text;  // inflated bytes of this step
    std::vector<std::uint8_t> rest;  // bytes after the end of the stream (only once ended)
  };

  static constexpr std::size_t scratchSize = 262144;
  static constexpr std::size_t defaultStep = 4u << 20;

  // Throws Failure(data) when zlib cannot start a stream.
  OverviewInflater();
  ~OverviewInflater();
  OverviewInflater(const OverviewInflater&) = delete;
  OverviewInflater& operator=(const OverviewInflater&) = delete;

  // Queues received bytes.
  void give(ByteView bytes);
  // Inflates queued bytes until about `limit` bytes of text were made, the queue is empty
  // or the stream ended. Throws Failure.
  Output pump(std::size_t limit = defaultStep);
  // The same, handing each piece of text to `sink` as it is made instead of gathering it:
  // a reader that keeps the text in a buffer of its own copies it once. Gives the bytes
  // after the end of the stream (only once ended).
  std::vector<std::uint8_t> pump(std::size_t limit, const std::function<void(ByteView)>& sink);
  // give + pump with no practical limit.
  Output feed(ByteView bytes);

  bool hasQueuedInput() const noexcept { return queuedFrom_ < queued_.size(); }
  bool ended() const noexcept { return ended_; }
  bool terminatorSeen() const noexcept;

 private:
  // Keeps the last bytes of the text made so far, for terminatorSeen.
  void keepTail(ByteView piece);
  // Keeps the last four bytes inflate took, which hold the trailer once the stream ended.
  void noteConsumed(ByteView consumed);

  struct Stream;
  std::unique_ptr<Stream> stream_;
  bool open_ = false;
  bool ended_ = false;
  std::vector<std::uint8_t> tail_;
  std::uint32_t check_ = 1;  // Adler-32 of the text so far
  std::uint32_t lastInput_ = 0;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> queued_;
  std::size_t queuedFrom_ = 0;
};

}  // namespace plimsa
