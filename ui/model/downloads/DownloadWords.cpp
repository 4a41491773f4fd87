/*
 * Builds the sentences of the Downloads and Saved lists from the counts, names and reports handed
 * in. Each function depends on its arguments alone and keeps nothing between calls, apart from one
 * text that is built once. Most of them choose between a singular and a plural wording, then put
 * names through one quoting helper and numbers through the shared number helpers. Paths are cut to
 * their last folder inside sentences, while the detail line of a saved row shows the whole path,
 * shortened at the home folder.
 */
#include "ui/model/downloads/DownloadWords.h"

#include <algorithm>
#include <filesystem>

#include "core/base/text/Decimal.h"
#include "core/queue/Combiner.h"
#include "core/queue/DownloadRemoval.h"
#include "core/download/DownloadUpkeep.h"
#include "core/base/Brand.h"
#include "ui/model/base/Figures.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/downloads/DownloadQuestions.h"
#include "ui/model/downloads/DownloadSort.h"
#include "ui/model/settings/DemoStandIns.h"

namespace plimsa::ui::DownloadWords {
namespace {

constexpr const char* kOpenQuote = "\u201C";
constexpr const char* kCloseQuote = "\u201D";

std::string inQuotes(std::string_view name) { return kOpenQuote + std::string(name) + kCloseQuote; }

// The folder name a sentence shows for a path. Trailing slashes go first, because the filename of
// "/data/films/" is empty while that of "/data/films" is "films". The loop stops at one character,
// so "/" survives it and yields an empty name.
std::string lastComponent(std::string_view path) {
  auto trimmed = std::string(path);
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return std::filesystem::path(trimmed).filename().string();
}

}  // namespace

const std::string& notFound() {
  // A function-local static is initialised once even when several threads make the first call
  // together, so handing out a reference is sound on any thread.
  static const std::string text = std::string("Not found. The folder was moved or deleted outside ") + Brand::appName + ".";
  return text;
}

std::string folderTitle(DownloadTool tool) {
  switch (tool) {
    case DownloadTool::checkAndRepair: return "Check and Repair a Folder\u2026";
    case DownloadTool::unpack: return "Unpack a Folder\u2026";
    case DownloadTool::join: return "Join Split Files in a Folder\u2026";
  }
  // Reached only by a value outside the three cases; the caller then gets an empty title.
  return "";
}

std::string folderMessage(DownloadTool tool) {
  switch (tool) {
    case DownloadTool::checkAndRepair:
      return "Choose the folder to check and repair. Its files are checked against the repair files (par2) in it.";
    case DownloadTool::unpack:
      return "Choose the folder whose archives are to be unpacked. They are unpacked into a new folder beside them.";
    case DownloadTool::join:
      return "Choose the folder with the split files (.001, .002 \u2026). They are joined into a new folder beside them.";
  }
  return "";
}

std::string folderStarted(DownloadTool tool, std::string_view name) {
  // Stays empty for a tool outside the cases below, which leaves just the quoted name.
  const char* start = "";
  switch (tool) {
    case DownloadTool::checkAndRepair: start = "Added to Downloads: checking "; break;
    case DownloadTool::unpack: start = "Added to Downloads: unpacking "; break;
    case DownloadTool::join: start = "Added to Downloads: joining "; break;
  }
  return start + inQuotes(name);
}

std::string backInDownloads(std::string_view title) { return "Back in Downloads: " + std::string(title); }

std::string waitingTurn(const WaitingPlace& place) {
  return "Waiting its turn (" + decimal(place.place) + " of " + decimal(place.of) + ")";
}

std::string revealFirst(std::int64_t shown, std::int64_t of) {
  return "Showing the first " + decimal(shown) + " of " + groupedNumber(of) + " downloads in the file manager.";
}

std::string diskAway(std::string_view disk) { return "The disk " + inQuotes(disk) + " is not connected."; }

std::string noFileManager(std::string_view folder) {
  return "This desktop has no program that shows folders. The files are in " + inQuotes(folder) + ".";
}

// The title is read only when the count is exactly 1; for any other count, zero included, the
// number stands in its place.
std::string removeTitle(std::string_view title, std::int64_t count) {
  return count == 1 ? "Remove " + inQuotes(title) + "?" : "Remove " + decimal(count) + " downloads?";
}

// The total matters only when one download is unfinished: 1 of 1 reads "It is not finished.", 1 of
// 4 reads "1 is not finished.". Zero has no wording of its own and would read "0 are not
// finished.", so this is meant for a count of at least 1.
std::string removeUnfinished(std::int64_t unfinished, std::int64_t of) {
  if (unfinished == 1) {
    return std::string(of == 1 ? "It is not finished." : "1 is not finished.") +
           " It stops, and its unfinished pieces go to the Trash. Files that are already whole stay where they are.";
  }
  return decimal(unfinished) +
         " are not finished. They stop, and their unfinished pieces go to the Trash. Files that are already whole "
         "stay where they are.";
}

// Each count gives its own line, in a fixed order, and a count below 1 gives none. With 2 files
// not trashed and 1 shared file the result has two lines, the Trash line first.
std::vector<std::string> removeResult(const RemoveReport& report) {
  std::vector<std::string> lines;
  if (report.notTrashed >= 1) {
    lines.push_back(report.notTrashed == 1
                        ? "1 file could not be moved to the Trash and was left where it is."
                        : decimal(report.notTrashed) +
                              " files could not be moved to the Trash and were left where they are.");
  }
  if (report.unpackedLeft >= 1) {
    lines.push_back(report.unpackedLeft == 1
                        ? "1 more unpacked folder was left where it is."
                        : decimal(report.unpackedLeft) + " more unpacked folders were left where they are.");
  }
  if (report.sharedLeft >= 1) {
    lines.push_back(report.sharedLeft == 1
                        ? "1 file was left where it is because another download uses it."
                        : decimal(report.sharedLeft) +
                              " files were left where they are because another download uses them.");
  }
  return lines;
}

std::string stillBusy(std::int64_t count) {
  return count == 1 ? "1 download is still being worked on and stays in the list."
                    : decimal(count) + " downloads are still being worked on and stay in the list.";
}

std::string clearFailedQuestion(std::int64_t count) {
  return count == 1 ? "Clear 1 failed or cancelled download?"
                    : "Clear " + decimal(count) + " failed and cancelled downloads?";
}

std::string clearFailedHelp(std::int64_t count) {
  return std::string(count == 1 ? "Its" : "Their") +
         " unfinished pieces go to the Trash. Whole files stay where they are.";
}

std::string trashQuestion(std::string_view title, std::int64_t count) {
  return count == 1 ? "Move the files of " + inQuotes(title) + " to the Trash?"
                    : "Move the files of " + decimal(count) + " downloads to the Trash?";
}

std::string clearSavedHelp(std::int64_t count) {
  return std::string("The files stay where they are. ") + Brand::appName +
         (count == 1 ? " forgets this download and will no longer know that you downloaded it."
                     : " forgets these " + groupedNumber(count) +
                           " downloads and will no longer know that you downloaded them.");
}

std::string findQuestion(const FindQuestion& question) {
  return "Found " + decimal(question.found) + " of " + decimal(question.of) + " files there. Use this folder?";
}

std::optional<std::string> findUnpacked(const FindQuestion& question) {
  // No sentence at all when the picked folder holds no unpacked folder, so the caller can leave
  // the line out.
  if (!question.unpacked) return std::nullopt;
  return "The folder " + inQuotes(lastComponent(*question.unpacked)) + " there would be used as its unpacked folder.";
}

std::string unpackAgain(std::string_view name, std::int64_t count, std::int64_t of) {
  // Tested before the count: a single download is named, and otherwise it would read "1 of these 1
  // downloads".
  if (of == 1) return "Already unpacked into " + inQuotes(name) + ". Unpack again?";
  if (count == 1) return "1 of these " + decimal(of) + " downloads was unpacked already. Unpack again?";
  return decimal(count) + " of these " + decimal(of) + " downloads were unpacked already. Unpack again?";
}

std::string combineTitle(std::int64_t count) {
  return "Combine " + countedDecimal(count, "download", "downloads") + " into one folder";
}

std::string combineCorrected(std::string_view name) { return "The folder will be called " + inQuotes(name) + "."; }

std::string combineProgress(std::int64_t moved, std::int64_t total) {
  // The total is 0 until the engine has reported one, so no "1 of 0" is shown.
  if (total < 1) return "Getting ready to move the files\u2026";
  // The count is of files already moved, so one more names the file in hand: 0 moved of 12 shows
  // 1. After the last file, 12 + 1 is held at 12.
  const auto shown = std::min(figures::add(moved, 1), total);
  return "Moving " + groupedNumber(shown) + " of " + groupedNumber(total) + " files\u2026";
}

std::string combineResult(const CombineReport& report) {
  const auto name = inQuotes(lastComponent(report.folder));
  const auto done = report.downloads;
  const auto asked = report.asked;
  // Must come before the partial case below, which would otherwise say "Moved 0 of 3 downloads".
  if (done < asked && done <= 0) {
    return asked == 1 ? "Nothing was moved. The download stays where it was."
                      : "Nothing was moved. The downloads stay where they were.";
  }
  // Some moved, some did not: 2 of 5 leaves "The other 3 stay where they were.". File and renaming
  // counts are told only when no download was left behind.
  if (done < asked) {
    const auto left = asked - done;
    return "Moved " + decimal(done) + " of " + decimal(asked) + " downloads into " + name + ". " +
           (left == 1 ? "The other one stays where it was." : "The other " + decimal(left) + " stay where they were.");
  }
  std::string text = report.moved == 1 ? "Moved 1 file into " + name + "."
                                       : "Moved " + groupedNumber(report.moved) + " files into " + name + ".";
  if (report.numbered == 1) {
    text += " 1 was given a number because the name was taken.";
  } else if (report.numbered > 1) {
    text += " " + decimal(report.numbered) + " were given a number because the name was taken.";
  }
  return text;
}

std::string savedLine(const SavedRow& row, std::int64_t now, const DateCalendar& calendar, std::string_view locale,
                      std::string_view home) {
  std::vector<std::string> parts;
  // A missing time, or one below 1, counts as unknown, and the line then starts with the size.
  if (row.finishedAt && *row.finishedAt >= 1) {
    const auto at = *row.finishedAt;
    const auto days = daysBetween(at, now, calendar);
    if (days == 0) {
      parts.push_back("Today " + clockText(at, calendar, locale));
    } else if (days == 1) {
      parts.push_back("Yesterday " + clockText(at, calendar, locale));
    } else {
      parts.push_back(shortDateText(at, now, calendar, locale));
    }
  }
  parts.push_back(byteCountText(row.bytes));
  parts.push_back(row.fileCount == 1 ? std::string("1 file") : groupedNumber(row.fileCount) + " files");
  if (row.place) parts.push_back(tildePath(*row.place, home));
  std::string line;
  for (const auto& part : parts) {
    // The separator goes in only once the line has text, so none leads or trails.
    if (!line.empty()) line += "  \u00B7  ";
    line += part;
  }
  return line;
}

std::string tildePath(std::string_view path, std::string_view home) {
  // The self-check's throw-away folders are shown as its stand-ins, never as home folders.
  if (const std::string shown = DemoStandIns::path(path); shown != path) return shown;
  // An empty home would match the start of every absolute path and put "~" before it; a home of
  // "/" would turn the root itself into "~".
  if (home.empty() || home == "/") return std::string(path);
  if (path == home) return "~";
  // The length test keeps the index in range, and the slash test keeps sibling folders apart: with
  // home "/home/ada", "/home/ada/Films" becomes "~/Films" but "/home/adam" stays whole. Home must
  // come without a trailing slash to match.
  if (path.size() > home.size() && path.substr(0, home.size()) == home && path[home.size()] == '/') {
    return "~" + std::string(path.substr(home.size()));
  }
  return std::string(path);
}

}  // namespace plimsa::ui::DownloadWords
