#include "core/base/SystemError.h"

#include <cerrno>
#include <system_error>

namespace plimsa {

SystemError::SystemError(int code) : Error(std::generic_category().message(code)), code_(code) {}

SystemError SystemError::fromErrno() { return SystemError(errno); }

}  // namespace plimsa
