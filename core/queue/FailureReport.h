// What went wrong with a finished download, file by file, in the sentences the downloads
// list and the failed-files sheet show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plimsa {

// `notice`: the server answered with a notice in the article's place (a caching server that
// has not fetched the body yet): neither the line's fault nor damage, and worth asking again.
enum class FailReason { missing = 0, connection = 1, damaged = 2, other = 3, notice = 4 };

namespace FailReasons {
std::optional<FailReason> fromRaw(std::int64_t raw) noexcept;
std::string_view words(FailReason reason) noexcept;
std::string_view shortWords(FailReason reason) noexcept;
// True for errors from decoding, size limits, unusable message-ids or writing files: our
// side's trouble, not the server's or the network's.
bool isLocalProblem(std::string_view error);
}  // namespace FailReasons

// One damaged or failed file of a download.
struct FailedFile {
  std::int64_t id = 0;
  std::string name;
  std::int64_t totalParts = 0;
  std::int64_t missingParts = 0;
  std::int64_t crcBadParts = 0;
  std::int64_t failedParts = 0;
  std::optional<std::string> error;
  bool nothingSaved = false;  // failed; else damaged

  FailReason reason() const;
  // Given up because its parts are not yEnc (such as uuencoded): the decoder's own sentence
  // is its error.
  bool notYEnc() const;
  // Such as "5 of 40 parts missing on the server, 2 timed out or had connection trouble".
  std::string detail() const;
  friend bool operator==(const FailedFile&, const FailedFile&) = default;
};

struct FailureReport {
  std::vector<FailedFile> files;  // by file id
  std::int64_t retryableParts = 0;

  // Such as "3 files failed: 2 missing on the server, 1 damaged on arrival".
  std::string summary() const;
  friend bool operator==(const FailureReport&, const FailureReport&) = default;
};

}  // namespace plimsa
