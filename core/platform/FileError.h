// FileError: a file operation that failed in the system, with its errno and the sentence
// "The file could not be <verb> (<system's description>)." Thrown by the download's file
// sinks and by the moves and listings of the queue's bookkeeping.
#pragma once

#include "core/base/Error.h"

#include <string>
#include <string_view>

namespace plimsa {

// Not a PlimsaError: a download cannot go on after it (a full disk, a read-only folder).
class FileError final : public Error {
 public:
  FileError(int code, std::string sentence) : Error(std::move(sentence)), code_(code) {}
  // The error of the current errno for `verb` ("written", "given its size", "saved").
  static FileError fromErrno(std::string_view verb);
  static FileError of(int code, std::string_view verb);
  int code() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace plimsa
