// FileChoosers: the folder and NZB file choosers every part of the interface asks through,
// so that all such questions look alike. Each opens the desktop's file dialog window-modally
// over `parent` (application-modal without one) and returns what was chosen; none of them
// touches the settings, the model or the disk.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "core/base/concurrency/Task.h"

class QWidget;

namespace plimsa::ui::FileChoosers {

inline constexpr const char* chooseButton = "Choose";
inline constexpr const char* openButton = "Open";
inline constexpr const char* nzbMessage = "Choose one or more NZB files. What they list is added to Downloads.";

// Where a chooser opens: in `given` when the caller names a place, else in the folder last
// used by any chooser of the program while it is there, else in the home folder; never in
// the process's working folder, which means nothing to the user. Whether the last folder is
// there is asked on `work`: a sleeping drive or a lost share may take seconds to answer.
Task<std::string> startingFolder(std::optional<std::string> given, asio::any_io_executor work);
// The folder a chooser was last used in: a chosen folder, or the folder of chosen files.
void rememberFolder(const std::string& folder);

// One existing folder, starting in `startingAt` when given; none when cancelled. `work`: the
// pool that may touch the disk.
Task<std::optional<std::string>> chooseFolder(QWidget* parent, std::string message,
                                              std::optional<std::string> startingAt, asio::any_io_executor work);
// One text file, titled with `message`; none when cancelled. The dialog is named
// `textFileChooser`.
Task<std::optional<std::string>> chooseTextFile(QWidget* parent, std::string message, asio::any_io_executor work);
// One or more NZB files (plain or gzip-compressed); empty when cancelled.
Task<std::vector<std::string>> chooseNZBFiles(QWidget* parent, asio::any_io_executor work);
// The name filters of the NZB chooser: NZB files, and every gzip file whatever its name.
std::vector<std::string> nzbFilters();

// The place of a new download folder named after the program, chosen through `choose`
// (chooseFolder, or a test's answer). Nothing is made on disk.
using FolderChooser = std::function<Task<std::optional<std::string>>(std::string message)>;
Task<std::optional<std::string>> chooseNewDownloadFolder(FolderChooser choose);
std::string newDownloadFolderMessage();
// The chosen folder itself when its name is exactly the program's name, else a folder of
// that name inside it.
std::string newDownloadFolder(const std::string& chosen);

}  // namespace plimsa::ui::FileChoosers
