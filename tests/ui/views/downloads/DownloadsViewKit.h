// The Downloads and Saved views' tests: an application model that is not started (so it has
// no engine of its own), whose downloads model follows a stand-in engine the test fills, and
// a file manager that writes down what it was asked to show. Menus are read as their items
// and groups.
#pragma once

#include <QAction>
#include <QMenu>

#include <memory>
#include <string>
#include <vector>

#include "ui/model/app/AppModel.h"
#include "ui/model/downloads/DownloadsKit.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/views/ViewTest.h"

namespace plimsa::ui::test {

class DownloadsViewKit : public ViewTest {
 protected:
  std::shared_ptr<FakeEngine> fake = std::make_shared<FakeEngine>();
  std::shared_ptr<RecordingFileManager> fileManager = std::make_shared<RecordingFileManager>();

  void SetUp() override {
    ViewTest::SetUp();
    make();
  }
  void TearDown() override {
    settle();
    ViewTest::TearDown();
  }

  DownloadsModel& downloads() { return *model->downloads(); }

  // The downloads model follows the stand-in engine from now on.
  void attachFake() {
    downloads().attach(fake);
    downloads().fileManager = fileManager;
    settle();
  }

  // The engine's list as if its feed had just delivered it.
  void arrive(std::vector<DownloadRow> rows) {
    fake->list = rows;
    downloads().apply(std::move(rows), model->runtime().clock->now());
    settle();
  }

  // The stand-in's Saved list, loaded.
  void savedArrive(std::vector<SavedRow> rows) {
    fake->savedRows = std::move(rows);
    run(downloads().refreshSaved());
    settle();
  }
};

// A menu's items as their titles, "-" for a separator.
inline std::vector<std::string> menuTitles(const QMenu& menu) {
  std::vector<std::string> titles;
  for (const QAction* item : menu.actions()) titles.push_back(item->isSeparator() ? "-" : item->text().toStdString());
  return titles;
}

inline int menuCommands(const QMenu& menu) {
  int count = 0;
  for (const QAction* item : menu.actions()) count += item->isSeparator() ? 0 : 1;
  return count;
}

inline int menuGroups(const QMenu& menu) {
  int groups = menu.actions().isEmpty() ? 0 : 1;
  for (const QAction* item : menu.actions()) groups += item->isSeparator() ? 1 : 0;
  return groups;
}

inline QAction* menuItem(const QMenu& menu, const std::string& title) {
  for (QAction* item : menu.actions()) {
    if (item->text().toStdString() == title) return item;
  }
  return nullptr;
}

}  // namespace plimsa::ui::test
