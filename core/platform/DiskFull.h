// isDiskFull: whether an error means that the disk ran out of room (or of the user's
// quota). A fetch turns such an error into a pause instead of a failure.
#pragma once

#include <exception>

namespace plimsa {

// A library database error with SQLITE_FULL in the low 8 bits of its code (so the extended
// codes count too), a header archive's diskFull, or a SystemError or std::system_error
// ENOSPC or EDQUOT.
bool isDiskFull(const std::exception& error) noexcept;
bool isDiskFull(const std::exception_ptr& error) noexcept;

}  // namespace plimsa
