// What the set list table's tests share: a made-up list in the application model's list
// model, and a table shown with room for an exact number of rows.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ui/model/browser/BrowserModel.h"
#include "ui/model/browser/FakeListSource.h"
#include "ui/views/ViewTest.h"
#include "ui/views/center/BrowserTable.h"
#include "ui/views/center/PlimsaTableView.h"

namespace plimsa::ui::test {

class BrowserTableKit : public ViewTest {
 protected:
  std::shared_ptr<FakeListSource> source = std::make_shared<FakeListSource>();

  BrowserModel& browser() { return *model->browser(); }

  // Lets the model's work (page loads, band moves) and Qt's events run until both are idle.
  void settleAll() {
    for (int round = 0; round < 40; ++round) {
      settle();
      if (browser().loading().empty() && !browser().isMoving() && !browser().isOpening()) return;
    }
  }

  // Shows `table` with exactly `rows` rows of room.
  void showWithRows(BrowserTable& table, int rows) {
    table.resize(800, 400);
    table.show();
    settle();
    const int chrome = table.height() - table.table()->viewport()->height();
    table.resize(800, rows * BrowserTable::rowHeight + chrome);
    settleAll();
    ASSERT_EQ(table.table()->viewport()->height(), rows * BrowserTable::rowHeight);
  }
};

}  // namespace plimsa::ui::test
