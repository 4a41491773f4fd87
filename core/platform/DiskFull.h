// isDiskFull: whether an error means that the disk ran out of room (or of the user's
// quota). A fetch turns such an error into a pause instead of a failure.
#pragma once

#include <exception>

namespace plimsa {

// An error of the system's own whose meaning is diskFull (a library database error with
// SQLITE_FULL, a header archive's diskFull, a SystemError ENOSPC or EDQUOT), or a
// std::system_error ENOSPC or EDQUOT.
bool isDiskFull(const std::exception& error) noexcept;
bool isDiskFull(const std::exception_ptr& error) noexcept;

}  // namespace plimsa
