// SystemError: a system call that failed, as an Error that keeps its errno. The sentence is
// the system's own description of the errno ("No space left on device"), the words such a
// failure has always been shown with; isDiskFull reads the errno.
#pragma once

#include "core/base/Error.h"

namespace plimsa {

class SystemError final : public Error {
 public:
  explicit SystemError(int code);
  // The failure of the call that just set errno.
  static SystemError fromErrno();
  int code() const noexcept { return code_; }
  // ENOSPC and EDQUOT mean a full disk.
  Meaning meaning() const noexcept override;

 private:
  int code_;
};

}  // namespace plimsa
