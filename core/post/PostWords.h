// PostWords: the texts with which post-processing words its outcomes. This holds the ones
// that checking and repairing use; the rest of the catalogue joins them with the
// post-processing driver.
#pragma once

#include <cstdint>
#include <string>

namespace plimsa::PostWords {

inline constexpr const char* repairFilesDamaged = "The repair files are damaged themselves.";
inline constexpr const char* repairNotSolvable = "The repair blocks at hand cannot be combined to repair these files.";
inline constexpr const char* repairWentWrong =
    "The repair did not give the right files, so the damaged files were left as they were.";
inline constexpr const char* repairListUnreadable = "The repair files cannot be read, so more of them are fetched";

// A byte count in units of 1024: "1 KB" ... "1023 KB", "1 MB" ... "1024 MB", "1.0 GB" ...
std::string size(std::int64_t bytes);

std::string notEnoughBlocks(std::int64_t missing);
std::string repairTooLarge(std::int64_t blocks);
std::string noRoomToRepair(std::int64_t needed, std::int64_t free);
std::string repairCannotWrite(const std::string& name);
std::string repairCannotRead(const std::string& name);
std::string moreBlocksNeeded(std::int64_t blocks);
std::string damagedNotCovered(std::int64_t files);
std::string checkedSome(std::int64_t checked, std::int64_t listed);
std::string repairedNote(std::int64_t files);
std::string renamedNote(std::int64_t files);
std::string namesGivenNote(std::int64_t files);
std::string folderRepairedNote(std::int64_t repaired, std::int64_t trashed, std::int64_t kept);

// Decimal digits of a count, without grouping and without the locale.
std::string number(std::int64_t n);

}  // namespace plimsa::PostWords
