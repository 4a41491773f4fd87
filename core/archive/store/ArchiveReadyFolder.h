// ArchiveReadyFolder: the answer to "can this group's archive folder be used now?" that the
// engine gives before it lists, fetches into or sorts an archive: the folder when it is
// ready, else the sentence that tells the user why not. The folder is never touched: a
// folder of another library or of a newer program is left exactly as it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/archive/store/ArchiveLocation.h"
#include "core/db/ArchiveGroupRow.h"

namespace plimsa {

namespace ArchiveReadyWords {
// "Its headers are on <volume>, which is not connected."
std::string notConnected(const std::string& volume);
// "The folder of its headers belongs to another library (<id>). It was left as it is.",
// the id cut to its printable ASCII (it comes from a foreign folder).
std::string otherLibrary(const std::string& libraryID);
// "Its headers were stored by a newer version (format <n>)."
std::string newerFormat(std::int64_t format);
}  // namespace ArchiveReadyWords

namespace ArchiveReadyFolder {

// The folder of a ready archive; PlimsaError::invalid with one of the sentences above
// otherwise. The row's state is not looked at.
std::filesystem::path of(const ArchiveGroupRow& row);
// The same for a location already resolved from `row`.
std::filesystem::path of(const ArchiveGroupRow& row, const ArchiveLocation& location);

}  // namespace ArchiveReadyFolder
}  // namespace plimsa
