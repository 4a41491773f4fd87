// HeadersSection: how much a group's first Update fetches, automatic previews, card pictures,
// keeping the computer awake during long fetches, and in-word search, which lives in the
// library and goes through the engine; it ends with the line about the library's disk.
#pragma once

#include <QWidget>

#include <optional>
#include <string>

#include "ui/model/observe/Watcher.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace plimsa::ui {

class AppModel;
class SettingsWindow;

class HeadersSection : public QWidget {
 public:
  HeadersSection(SettingsWindow& window, QWidget* parent);

  static std::string helpSentence(const AppModel& model);
  // "The library is on “<disk>”: <free> free; the header list takes <size>."; none when the
  // folder is unset or its disk cannot be read.
  static std::optional<std::string> libraryLine(const std::optional<std::string>& folder);

 private:
  void draw(AppModel& model);
  void commit(QLineEdit* field, bool clamp);
  void inWordChanged(bool on);

  SettingsWindow& window_;
  QComboBox* kind_;
  QWidget* daysRow_;
  QLineEdit* days_;
  QWidget* countRow_;
  QLineEdit* count_;
  QLabel* help_;
  QCheckBox* preview_;
  QCheckBox* cards_;
  QCheckBox* awake_;
  QCheckBox* inWord_;
  QLabel* inWordNote_;
  QLabel* library_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
