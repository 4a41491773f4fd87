// The sentences of the engine's archive operations. Each is the whole text of the error
// that carries it (PlimsaError::invalid, or the archive's own busy text).
#pragma once

#include <cstdint>
#include <string>

#include "core/archive/format/ArchiveError.h"
#include "core/base/text/Decimal.h"

namespace plimsa::EngineArchiveWords {

inline constexpr const char* notAnArchive = "This group's headers are not stored as an archive.";
// The text of ArchiveError busy when a clear meets a running fetch.
inline constexpr const char* fetchStoring = "a fetch is storing headers into this archive";

inline std::string otherGroup(std::int64_t group) {
  return "The folder of its headers belongs to another group (group " + decimal(group) +
         "). It was left as it is.";
}
inline std::string holdsOtherFiles(const std::string& folderName) {
  return "The folder \u201c" + folderName +
         "\u201d already holds other files. Choose an empty folder or a new one for this group's headers.";
}
inline std::string unreadableArchive(const std::string& folderName, const std::string& why) {
  return "The folder \u201c" + folderName + "\u201d holds headers that cannot be read (" + why +
         "). It was left as it is.";
}
inline std::string orderNotMade(const std::string& word) { return "The " + word + " order is not made yet."; }

}  // namespace plimsa::EngineArchiveWords
