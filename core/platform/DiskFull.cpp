/*
 * Tells a full disk or used-up quota from other failures, by the error's own meaning or its system
 * code.
 */
#include "core/platform/DiskFull.h"

#include <cerrno>
#include <system_error>

#include "core/base/Error.h"

namespace plimsa {

bool isDiskFull(const std::exception& error) noexcept {
  if (const auto* own = dynamic_cast<const Error*>(&error)) return own->meaning() == Error::Meaning::diskFull;
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    const auto& category = system->code().category();
    // Error numbers mean something only within their category, so an equal number from another one
    // must not match.
    if (category != std::generic_category() && category != std::system_category()) return false;
    const int code = system->code().value();
    return code == ENOSPC || code == EDQUOT;
  }
  return false;
}

bool isDiskFull(const std::exception_ptr& error) noexcept {
  // Rethrowing a null pointer is undefined behaviour, so it is answered first.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return isDiskFull(e);
  } catch (...) {
    // Not a std::exception: nothing says it is a full disk.
    return false;
  }
}

}  // namespace plimsa
