// FoldersSection: where downloads go and where the header list lives, each with its chooser.
// A download folder is stored at once; a header-list folder waits for the apply bar (or the
// window's closing), since the engine keeps its library there.
#pragma once

#include <QWidget>

#include "ui/model/observe/Watcher.h"

class QLabel;
class QPushButton;

namespace plimsa::ui {

class AppModel;
class SettingsWindow;

class FoldersSection : public QWidget {
 public:
  static constexpr const char* notChosen = "Not chosen";
  static constexpr const char* downloadMessage = "Choose the folder for downloads.";
  static std::string dataMessage();

  FoldersSection(SettingsWindow& window, QWidget* parent);

  void chooseDownloads();
  void chooseData();

 private:
  void draw(AppModel& model);
  void choose(bool downloads);

  SettingsWindow& window_;
  QLabel* downloads_;
  QLabel* data_;
  QPushButton* chooseDownloads_;
  QPushButton* chooseData_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
