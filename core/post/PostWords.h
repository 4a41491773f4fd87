// Texts of post-processing that other parts of the core show as well: the byte sizes, and
// the sentences and notes with which checking and repairing word their results.
#pragma once

#include <cstdint>
#include <string>

namespace plimsa::PostWords {

// A byte count for people, in binary units: "12 KB" below 1 MiB (at least 1), "340 MB"
// below 1 GiB, else "2.0 GB". No locale is involved.
std::string size(std::int64_t bytes);

inline constexpr const char* repairFilesDamaged = "The repair files are damaged themselves.";
inline constexpr const char* repairNotSolvable = "The repair blocks at hand cannot be combined to repair these files.";
inline constexpr const char* repairWentWrong =
    "The repair did not give the right files, so the damaged files were left as they were.";
inline constexpr const char* repairListUnreadable = "The repair files cannot be read, so more of them are fetched";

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
