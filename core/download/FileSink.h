// FileSink: one open part file of a download file. The crews write decoded parts into it
// at their offsets with positional writes, many at once and outside any actor; the sink
// refuses writes beyond the file's limit and after it was closed, counts the writes in
// progress so that a close waits for them, grows the file to its full size once, makes
// what was written durable on request (before the library records it as done), and closes
// its descriptor plainly or after an fsync.
#pragma once

#include "core/platform/FileError.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace plimsa {

class FileSink {
 public:
  // Takes over `fd` (opened read-write). `limit`: the farthest end a part may reach.
  FileSink(int fd, std::int64_t limit, std::int64_t size) noexcept : fd_(fd), limit_(limit), size_(size) {}
  ~FileSink();
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Writes `bytes` at `offset`. Throws PlimsaError::invalid for a place beyond the limit or
  // a closed sink, FileError for a failed write (bytes already written stay).
  void write(std::int64_t offset, std::span<const std::uint8_t> bytes);
  // Gives the file its full length once (reserved on disk where the file system can);
  // a length not above the current size or above the limit changes nothing. FileError.
  void presize(std::int64_t length);
  // Makes every write finished before this call durable (fdatasync); nothing to do when
  // nothing was written since the last sync or the sink is closed. FileError "saved".
  void syncData();
  // Marks the file as saved from the network; false when the file system refuses.
  bool markOrigin(std::string_view url);
  // Waits for running writes and closes; no fsync.
  void close();
  // Waits for running writes, fsyncs and closes; nothing when already closed. FileError.
  void closeSynced();

  std::int64_t limit() const noexcept { return limit_; }
  std::int64_t size() const;
  bool closed() const;

 private:
  void endWrite(std::unique_lock<std::mutex>& lock);

  int fd_;
  const std::int64_t limit_;
  mutable std::mutex mutex_;
  std::mutex writing_;  // one pwrite at a time (never held with mutex_ waited on)
  std::condition_variable idle_;
  std::int64_t size_;
  int writers_ = 0;
  bool closed_ = false;
  std::uint64_t writesDone_ = 0;   // writes finished so far
  std::uint64_t writesSynced_ = 0;  // of those, made durable by the last sync
};

// The text of a part that claims a place beyond its file.
inline constexpr const char* kBeyondLimitText =
    "A part says it belongs at a place far beyond the size of this file; it was not written.";
inline constexpr const char* kClosedSinkText = "The file was closed before this part could be written.";

}  // namespace plimsa
