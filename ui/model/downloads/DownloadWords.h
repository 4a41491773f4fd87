// DownloadWords: every text of the Downloads and Saved lists, their questions, sheets and
// notes. Constants and pure functions, usable from any thread. Names stand in curly quotes;
// counts in questions and problem lines are plain digits, quantities of files and bytes
// are grouped as the interface locale groups them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plimsa {
struct CombineReport;
struct RemoveReport;
struct SavedRow;
enum class DownloadTool;
}  // namespace plimsa

namespace plimsa::ui {
struct DateCalendar;
struct FindQuestion;
struct WaitingPlace;
}  // namespace plimsa::ui

namespace plimsa::ui::DownloadWords {

inline constexpr const char* saved = "Saved";
inline constexpr const char* sortBy = "Sort by";
inline constexpr const char* clearFinished = "Clear Finished";
inline constexpr const char* clearFailed = "Clear Failed\u2026";
inline constexpr const char* pauseAll = "Pause All";
inline constexpr const char* resumeAll = "Resume All";
inline constexpr const char* folderCapsule = "Folder";
inline constexpr const char* removeFromList = "Remove from List";
inline constexpr const char* moveFilesToTrash = "Move Files to Trash";
inline constexpr const char* removeFinished = "Remove from List keeps the files and keeps the downloads in Saved.";
inline constexpr const char* removeFinishedToo = "Remove from List keeps the finished ones in Saved.";
inline constexpr const char* removeFolderJob = "The folder and its files are not touched.";
// What a row says from the moment its removal is confirmed until it leaves the list.
inline constexpr const char* removing = "Removing\u2026";
// What a row says from the moment Pause is pressed until the download has stopped: the parts
// in flight are let finish first, which a slow server makes take a while.
inline constexpr const char* pausing = "Pausing\u2026";
inline constexpr const char* removeFolderJobToo = "A folder you picked for a tool and its files are not touched.";
inline constexpr const char* someOnAnotherDisk = "Some are on another disk and are not shown.";
inline constexpr const char* nothingSaved = "Nothing has been saved for this download yet.";
inline constexpr const char* nothingToLookAt = "None of these files are there to look at.";
inline constexpr const char* savedEmptyTitle = "Nothing saved yet";
inline constexpr const char* savedEmptyHelp = "Finished downloads are listed here, newest first.";
inline constexpr const char* searchSaved = "Search saved";
inline constexpr const char* searchSavedNone = "No saved download has that in its name.";
inline constexpr const char* find = "Find\u2026";
inline constexpr const char* useThisFolder = "Use This Folder";
inline constexpr const char* findNone = "None of this download's files are in that folder. Nothing was changed.";
inline constexpr const char* trashHelp = "You can put them back from the Trash.";
inline constexpr const char* moveToTrash = "Move to Trash";
inline constexpr const char* clearSavedList = "Clear Saved List\u2026";
inline constexpr const char* clearSavedQuestion = "Clear the Saved list?";
inline constexpr const char* clearList = "Clear List";
inline constexpr const char* unpackAgainButton = "Unpack Again";
inline constexpr const char* combineName = "Folder name";
inline constexpr const char* combineInside = "Inside:";
inline constexpr const char* choose = "Choose\u2026";
inline constexpr const char* combineNote =
    "Files with the same name are kept side by side, as \u201Cname (2)\u201D. Nothing is replaced.";
// Holds the product name; made once, on first use.
const std::string& notFound();

// The folder tools.
std::string folderTitle(DownloadTool tool);
std::string folderMessage(DownloadTool tool);
std::string folderStarted(DownloadTool tool, std::string_view name);

std::string backInDownloads(std::string_view title);
std::string waitingTurn(const WaitingPlace& place);
std::string revealFirst(std::int64_t shown, std::int64_t of);
std::string diskAway(std::string_view disk);
// When the desktop has no program that shows folders.
std::string noFileManager(std::string_view folder);

// The remove question's title: one download by its title, several by their number.
std::string removeTitle(std::string_view title, std::int64_t count);
// The remove question's sentence on `unfinished` downloads of `of` asked about.
std::string removeUnfinished(std::int64_t unfinished, std::int64_t of);
// The lines on what a removal left behind: up to three, none when all went through.
std::vector<std::string> removeResult(const RemoveReport& report);
std::string stillBusy(std::int64_t count);
std::string clearFailedQuestion(std::int64_t count);
std::string clearFailedHelp(std::int64_t count);
std::string trashQuestion(std::string_view title, std::int64_t count);
std::string clearSavedHelp(std::int64_t count);
std::string findQuestion(const FindQuestion& question);
std::optional<std::string> findUnpacked(const FindQuestion& question);
std::string unpackAgain(std::string_view name, std::int64_t count, std::int64_t of);

std::string combineTitle(std::int64_t count);
std::string combineCorrected(std::string_view name);
std::string combineProgress(std::int64_t moved, std::int64_t total);
std::string combineResult(const CombineReport& report);

// The detail line of a Saved row: when it finished, its size, its files and where it lies.
std::string savedLine(const SavedRow& row, std::int64_t now, const DateCalendar& calendar, std::string_view locale,
                      std::string_view home);
// The path with the home folder written as "~".
std::string tildePath(std::string_view path, std::string_view home);

}  // namespace plimsa::ui::DownloadWords
