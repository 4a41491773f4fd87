/*
 * Turns an errno value into an Error whose sentence is set at construction, while the kept code
 * decides its meaning.
 */
#include "core/base/SystemError.h"

#include <cerrno>
#include <system_error>

namespace plimsa {

SystemError::SystemError(int code) : Error(std::generic_category().message(code)), code_(code) {}

SystemError SystemError::fromErrno() { return SystemError(errno); }

Error::Meaning SystemError::meaning() const noexcept {
  return code_ == ENOSPC || code_ == EDQUOT ? Meaning::diskFull : Meaning::other;
}

}  // namespace plimsa
