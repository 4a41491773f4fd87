// AfterDownloadSection: what post-processing does with each download added from now on
// (check and repair, unpack, remove the archives after a good unpack), and the button to the
// saved archive passwords.
#pragma once

#include <QWidget>

#include "ui/model/observe/Watcher.h"

class QCheckBox;

namespace plimsa::ui {

class AppModel;
class SettingsWindow;

class AfterDownloadSection : public QWidget {
 public:
  AfterDownloadSection(SettingsWindow& window, QWidget* parent);

 private:
  void draw(AppModel& model);

  QCheckBox* verify_;
  QCheckBox* unpack_;
  QCheckBox* remove_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
