#include "core/platform/DiskFull.h"

#include <cerrno>
#include <system_error>

#include "core/archive/format/ArchiveError.h"
#include "core/base/SystemError.h"
#include "core/db/DBError.h"

namespace plimsa {

bool isDiskFull(const std::exception& error) noexcept {
  constexpr int sqliteFull = 13;
  if (const auto* db = dynamic_cast<const DBError*>(&error)) return (db->code() & 0xff) == sqliteFull;
  if (const auto* archive = dynamic_cast<const ArchiveError*>(&error)) return archive->kind() == ArchiveError::Kind::diskFull;
  if (const auto* system = dynamic_cast<const SystemError*>(&error))
    return system->code() == ENOSPC || system->code() == EDQUOT;
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    const auto& category = system->code().category();
    if (category != std::generic_category() && category != std::system_category()) return false;
    const int code = system->code().value();
    return code == ENOSPC || code == EDQUOT;
  }
  return false;
}

bool isDiskFull(const std::exception_ptr& error) noexcept {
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
