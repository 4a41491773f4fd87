// DownloadAction: the twenty things the Downloads and Saved lists can do with their rows, in
// context menus, the Downloads menu, row buttons and keys; and DownloadsPlace, the list an
// action is asked in. The five titles that end in "…" open a sheet or a question first.
#pragma once

#include <array>

namespace plimsa::ui {

enum class DownloadAction {
  pause,
  resume,
  retry,
  downloadNext,
  downloadLast,
  showInFinder,  // the desktop's file manager, selecting the download's results
  quickLook,     // the program's own look window
  combine,
  checkAndRepair,
  unpack,
  join,
  failedFiles,
  findRepairFiles,
  enterPassword,
  checkAgain,
  finishWithWhatArrived,
  remove,
  open,
  removeFromSaved,
  moveToTrash,
};

enum class DownloadsPlace { downloads, saved };

namespace DownloadActions {

inline constexpr std::array<DownloadAction, 20> allCases = {
    DownloadAction::pause,          DownloadAction::resume,          DownloadAction::retry,
    DownloadAction::downloadNext,   DownloadAction::downloadLast,    DownloadAction::showInFinder,
    DownloadAction::quickLook,      DownloadAction::combine,         DownloadAction::checkAndRepair,
    DownloadAction::unpack,         DownloadAction::join,            DownloadAction::failedFiles,
    DownloadAction::findRepairFiles, DownloadAction::enterPassword,  DownloadAction::checkAgain,
    DownloadAction::finishWithWhatArrived, DownloadAction::remove,   DownloadAction::open,
    DownloadAction::removeFromSaved, DownloadAction::moveToTrash,
};

constexpr const char* title(DownloadAction action) noexcept {
  switch (action) {
    case DownloadAction::pause: return "Pause";
    case DownloadAction::resume: return "Resume";
    case DownloadAction::retry: return "Retry";
    case DownloadAction::downloadNext: return "Download Next";
    case DownloadAction::downloadLast: return "Download Last";
    case DownloadAction::showInFinder: return "Show in File Manager";
    case DownloadAction::quickLook: return "Quick Look";
    case DownloadAction::combine: return "Combine into One Folder\u2026";
    case DownloadAction::checkAndRepair: return "Check and Repair";
    case DownloadAction::unpack: return "Unpack";
    case DownloadAction::join: return "Join Split Files";
    case DownloadAction::failedFiles: return "Failed Files\u2026";
    case DownloadAction::findRepairFiles: return "Find Repair Files";
    case DownloadAction::enterPassword: return "Enter Password\u2026";
    case DownloadAction::checkAgain: return "Check Again";
    case DownloadAction::finishWithWhatArrived: return "Finish With What Arrived";
    case DownloadAction::remove: return "Remove\u2026";
    case DownloadAction::open: return "Open";
    case DownloadAction::removeFromSaved: return "Remove from Saved";
    case DownloadAction::moveToTrash: return "Move Files to Trash\u2026";
  }
  return "";
}

// The actions the Downloads list runs on exactly one download.
constexpr bool isForOneDownload(DownloadAction action) noexcept {
  return action == DownloadAction::failedFiles || action == DownloadAction::findRepairFiles ||
         action == DownloadAction::enterPassword || action == DownloadAction::checkAgain ||
         action == DownloadAction::finishWithWhatArrived;
}

}  // namespace DownloadActions

}  // namespace plimsa::ui
