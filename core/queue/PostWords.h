// Texts of post-processing that other parts of the core show as well: the byte sizes, and
// the sentences and notes with which checking and repairing word their results.
// They live with the queue, the lowest part that shows them (the NZB import words sizes,
// PAR2 its repair sentences).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plimsa::PostWords {

// A byte count for people, in binary units: "12 KB" below 1 MiB (at least 1), "340 MB"
// below 1 GiB, else "2.0 GB". No locale is involved.
std::string size(std::int64_t bytes);
// A name between curly quotes, as every sentence of post-processing quotes one.
inline std::string quoted(const std::string& name) { return "\u201C" + name + "\u201D"; }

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

// Stage words, shown as the download's post-processing state.
inline constexpr const char* waiting = "Waiting to be checked";
inline constexpr const char* checking = "Checking the files";
inline constexpr const char* fetchingRepairFiles = "Fetching repair files";
inline constexpr const char* repairing = "Repairing";
inline constexpr const char* unpacking = "Unpacking";
inline constexpr const char* done = "Done";
inline constexpr const char* doneWithProblem = "Done, with a problem";
inline constexpr const char* needsPasswordState = "Needs a password";
inline constexpr const char* stopped = "Stopped";

inline constexpr const char* damagedNotUnpacked =
    "Some files are damaged and this download has no repair files, so it was not unpacked.";
inline constexpr const char* repairGaveUp =
    "Veldrian fetched more repair files three times and the files still could not be repaired.";
inline constexpr const char* damagedCheckOffNotUnpacked =
    "Some files are damaged and were not repaired (the check is switched off), so it was not unpacked.";
inline constexpr const char* stoppedAfterCrashes =
    "Veldrian closed unexpectedly twice while working on this download, so it was left alone. Choose Check Again to "
    "try once more.";
inline constexpr const char* rarNotChecked = "It could not be checked for damage: this download has no repair files for it";
inline constexpr const char* noRepairFilesHere = "No repair files (par2) were found here, so nothing could be checked.";

inline constexpr const char* needsPassword = "This archive needs a password.";
inline constexpr const char* openedWithSaved = "opened with a saved password";
inline constexpr const char* wrongPassword = "The password did not open this archive.";
inline constexpr const char* cannotUnpackYet = "This archive type cannot be unpacked yet. The archive files are kept.";
inline constexpr const char* archiveDamaged = "The archive is damaged and could not be unpacked.";
inline constexpr const char* archiveIsDamaged = "The archive is damaged.";
inline constexpr const char* archiveDamagedOrIncomplete =
    "The archive is damaged or not all of its parts are here, so it could not be unpacked.";
inline constexpr const char* rarNotUnpacked =
    "This archive could not be unpacked: it is damaged, or of a kind Veldrian cannot unpack yet. The archive files "
    "are kept.";
inline constexpr const char* unpackFailed = "The archive could not be unpacked. The archive files are kept.";
inline constexpr const char* archiveEmpty = "The archive held nothing that could be unpacked. The archive files are kept.";
inline constexpr const char* unpackTooLarge =
    "The archive unpacks to far more than it should, so unpacking was stopped. The archive files are kept.";
inline constexpr const char* diskFilledWhileUnpacking =
    "The disk ran out of room while unpacking, so it was stopped. The archive files are kept.";
inline constexpr const char* unpackStalled = "Unpacking stopped moving and was ended. The archive files are kept.";
inline constexpr const char* archivesNotTrashed = "The archive files could not be moved to the Trash and were kept";
inline constexpr const char* archivesTrashed = "The archive files are in the Trash";
inline constexpr const char* filesMoved = "The files of this download are no longer where Veldrian saved them.";
inline constexpr const char* nothingToJoin = "No split files (.001, .002 \u2026) were found here.";
inline constexpr const char* nothingToUnpack = "No archives were found here.";
inline constexpr const char* sameNamedArchives =
    "Two archives with the same names are in this folder. Unpack them from their own downloads.";

inline constexpr const char* tooManyFiles = "That folder holds too many files to check at once.";
inline constexpr const char* wholeDisk = "A whole disk cannot be checked. Choose a folder on it.";
inline constexpr const char* notAFolder = "That is not a folder.";
inline constexpr const char* combineBusy = "A download that is still being fetched, checked or unpacked cannot be moved yet.";
inline constexpr const char* combineUnfinished =
    "An earlier move into one folder was cut short and could not be finished yet. Its files are safe. Connect the "
    "disk it used and try again.";

std::string damagedNoRepairFiles(std::int64_t files);
// Files given up because they were posted in another encoding than yEnc (uuencode): "1 file
// is not yEnc (uuencode is not supported yet)."
std::string notYEncFiles(std::int64_t files);
// Files of which the server sent notices instead of parts: "3 files came as the server's
// notices instead of articles."
std::string noticeFiles(std::int64_t files);
// Files of which nothing came, every part missing on the server: "2 files are missing on
// the server."
std::string missingFiles(std::int64_t files);
std::string noRoomToUnpack(std::int64_t needed, std::int64_t free);
std::string keptWholeFiles(std::int64_t files, const std::string& folder);
std::string incompleteFolder(const std::string& archive);
std::string archiveIncomplete(std::int64_t part);
std::string unpackedNote(const std::string& folder);
std::string unpackedSeveralNote(std::int64_t archives);
std::string joinedNote(const std::string& file);

// Pieces made into sentences: trimmed of blanks, empty ones dropped, each begun with a
// capital and ended with a period unless it ends in ".", "!" or "?", joined by one space.
// Nothing when no piece is left.
std::optional<std::string> sentence(const std::vector<std::string>& pieces);

}  // namespace plimsa::PostWords
