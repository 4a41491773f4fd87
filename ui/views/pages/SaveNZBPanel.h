// SaveNZBPanel: saving one set as an NZB file. The desktop's save dialog proposes a name made
// from the set's name; the chosen place gets ".nzb" when it has another ending, and the
// application model has the engine write the file and reports how it went. The dialog's
// replace check only saw the name as typed, so a name that gets ".nzb" appended and then
// meets an existing file is asked about once more before anything is replaced.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/concurrency/Task.h"
#include "core/db/SetRecords.h"

class QWidget;

namespace plimsa::ui {

class AppModel;

// The proposed file name: "/", ":", NUL and line breaks become "-", white space is trimmed
// from both ends, leading dots go, "set" stands in for nothing, at most 120 characters
// (whole graphemes), then ".nzb".
QString nzbFileName(const QString& setName);

namespace SaveNZBPanel {

inline constexpr const char* saveButton = "Save";
inline constexpr int longestName = 120;

// "Save an NZB file of “<name>”. Another news program can download the set from it."
QString message(const std::string& setName);
// The chosen path, with ".nzb" appended unless it already ends in it (any case).
QString withNZBEnding(const QString& chosen);
// "“<file>” already exists. Replace it?"
QString replaceQuestion(const QString& path);

// What the flow asks and does; the desktop's dialogs and the model's save unless a test
// answers.
struct Steps {
  // The place chosen in the save dialog; none when cancelled.
  std::function<Task<std::optional<QString>>(QWidget* parent, QString title, QString proposed)> choose;
  // Whether the existing file at the path may be replaced.
  std::function<Task<bool>(QWidget* parent, QString path)> replace;
  // Hands the set and the place to the model; the model reports the outcome.
  std::function<void(AppModel& model, SetRow set, std::string path)> save;
};
Steps desktopSteps();

}  // namespace SaveNZBPanel

// The whole flow, started on the model's main executor; returns at once.
void saveNZBWithPanel(const SetRow& set, const std::shared_ptr<AppModel>& model, QWidget* parent,
                      SaveNZBPanel::Steps steps = SaveNZBPanel::desktopSteps());
// The flow as a task, for callers and tests that await it.
Task<void> saveNZBFlow(SetRow set, std::weak_ptr<AppModel> model, QWidget* parent, SaveNZBPanel::Steps steps);

}  // namespace plimsa::ui
