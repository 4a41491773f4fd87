// The set list table over a long library list, shown band by band: Qt holds one band of
// rows, the scroller stands for the whole list, and keys and the selection go on across a
// band move; a list up to the bound stays whole.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QScrollBar>

#include "ui/model/browser/BrowserModel.h"
#include "ui/model/browser/FakeListSource.h"
#include "ui/model/browser/LibraryBands.h"
#include "ui/views/center/BrowserTable.h"
#include "ui/views/center/BrowserTableKit.h"
#include "ui/views/center/BrowserTableModel.h"
#include "ui/views/center/ListScroller.h"
#include "ui/views/center/PlimsaTableView.h"

namespace plimsa::ui::test {
namespace {

class BrowserTableLibraryTest : public BrowserTableKit {
 protected:
  // A made-up library list of `total` sets, opened as the engine's lists are: through the bands.
  void openLibrary(std::int64_t total) {
    if (!model) make();
    source->madeUpTotal = total;
    source->bandSize = 0;
    run(browser().open(LibraryBands::over(source), 1, std::nullopt));
  }

  void press(BrowserTable& table, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(table.table(), &event);
    settleAll();
  }

  // The set id of the table's current row, as the table shows it.
  std::int64_t currentSet(BrowserTable& table) {
    const QModelIndex current = table.table()->selectionModel()->currentIndex();
    if (!current.isValid()) return -1;
    const auto row = browser().row(current.row(), false);
    return row.set ? row.set->id : -1;
  }

  // The selected sets as list rows, in the band and beyond it (rows not loaded yet have no
  // record at hand, so rows are what the model keeps).
  std::vector<std::int64_t> selectedListRows() {
    IndexRanges rows = browser().farSelected();
    const auto paging = browser().paging();
    rows.insert(browser().selectedSetIndices().shifted(paging ? paging->start : 0));
    std::vector<std::int64_t> out;
    for (const auto& [lo, hi] : rows.ranges()) {
      for (std::int64_t r = lo; r < hi && out.size() < 10; ++r) out.push_back(r);
    }
    return out;
  }

  std::int64_t listRowAtTop(BrowserTable& table) {
    return browser().paging()->start + browser().row(table.table()->rowAt(0), false).index;
  }
};

TEST_F(BrowserTableLibraryTest, TenMillionSetsLeaveOneBandOfRowsWithQt) {
  openLibrary(10'000'000);
  BrowserTable table;
  table.bind(model);
  showWithRows(table, 20);
  EXPECT_TRUE(table.windowed());
  EXPECT_TRUE(table.scroller()->isVisibleTo(&table));
  EXPECT_EQ(table.table()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(table.rows()->rowCount(), LibraryBands::bandRows);
  EXPECT_EQ(table.table()->verticalHeader()->count(), LibraryBands::bandRows);
  const auto knob = table.knobPosition();
  ASSERT_TRUE(knob);
  EXPECT_DOUBLE_EQ(knob->second, 20.0 / 10'000'000);
}

TEST_F(BrowserTableLibraryTest, AListUpToTheBoundStaysWhole) {
  openLibrary(LibraryBands::wholeRows);
  BrowserTable table;
  table.bind(model);
  showWithRows(table, 20);
  EXPECT_FALSE(table.windowed());
  EXPECT_FALSE(table.scroller()->isVisibleTo(&table));
  EXPECT_EQ(table.rows()->rowCount(), LibraryBands::wholeRows);
  EXPECT_FALSE(table.knobMoved(0.5));
  // Home and End, with Ctrl or without, select the first and last row and show it.
  table.table()->selectionModel()->setCurrentIndex(table.rows()->index(3, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  const std::int64_t last = LibraryBands::wholeRows - 1;
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::int64_t row;
  } cases[] = {{Qt::Key_End, Qt::ControlModifier, last},
               {Qt::Key_Home, Qt::NoModifier, 0},
               {Qt::Key_End, Qt::NoModifier, last},
               {Qt::Key_Home, Qt::ControlModifier, 0}};
  for (const auto& c : cases) {
    press(table, c.key, c.modifiers);
    settleAll();
    EXPECT_EQ(selectedListRows(), std::vector<std::int64_t>{c.row}) << c.key << " " << c.modifiers;
    EXPECT_EQ(table.table()->selectionModel()->currentIndex().row(), c.row);
    const int top = table.table()->rowAt(0);
    const int bottom = table.table()->rowAt(table.table()->viewport()->height() - 1);
    EXPECT_TRUE(c.row >= top && (bottom < 0 || c.row <= bottom)) << "shown: " << top << " to " << bottom;
  }
  // Up goes on from there.
  press(table, Qt::Key_End);
  press(table, Qt::Key_Up);
  settleAll();
  EXPECT_EQ(selectedListRows(), std::vector<std::int64_t>{last - 1});
}

TEST_F(BrowserTableLibraryTest, TheKnobAndPageClicksMoveThroughTheWholeList) {
  openLibrary(1'000'000);
  BrowserTable table;
  table.bind(model);
  showWithRows(table, 40);
  EXPECT_TRUE(table.knobMoved(0.5));
  settleAll();
  EXPECT_EQ(listRowAtTop(table), 499'980);
  EXPECT_NEAR(table.scroller()->knobValue(), 0.5, 1e-4);
  EXPECT_LE(table.rows()->rowCount(), LibraryBands::bandRows);

  EXPECT_TRUE(table.pageClicked(true));
  settleAll();
  EXPECT_EQ(listRowAtTop(table), 499'980 + 39);
  EXPECT_EQ(browser().row(table.table()->rowAt(0), false).set->id, 499'980 + 39 + 1);
}

TEST_F(BrowserTableLibraryTest, KeysAndTheSelectionGoOnAcrossABandMove) {
  openLibrary(1'000'000);
  BrowserTable table;
  table.bind(model);
  showWithRows(table, 40);
  // The last screenful of the first band: the band moves under the user's feet.
  const int row = static_cast<int>(LibraryBands::bandRows - 100);
  table.table()->selectionModel()->setCurrentIndex(table.rows()->index(row, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  settleAll();
  const std::int64_t set = row + 1;  // list row `row`
  ASSERT_EQ(selectedListRows(), std::vector<std::int64_t>{row});
  const auto moves = browser().pageMoves();
  table.table()->scrollTo(table.rows()->index(row, 0));
  settleAll();
  ASSERT_GT(browser().pageMoves(), moves);
  ASSERT_GT(browser().paging()->start, 0);
  // Qt's current row and the selection stay on the same set, at its row in the new band.
  EXPECT_EQ(currentSet(table), set);
  EXPECT_EQ(selectedListRows(), std::vector<std::int64_t>{row});
  ASSERT_EQ(table.table()->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(table.table()->selectionModel()->selectedRows().front().row(), set - 1 - browser().paging()->start);

  press(table, Qt::Key_Down);
  EXPECT_EQ(selectedListRows(), std::vector<std::int64_t>{row + 1});
  EXPECT_EQ(currentSet(table), set + 1);
  press(table, Qt::Key_Up);
  press(table, Qt::Key_Up);
  EXPECT_EQ(selectedListRows(), std::vector<std::int64_t>{row - 1});
  press(table, Qt::Key_PageDown);
  ASSERT_EQ(selectedListRows().size(), 1u);
  EXPECT_GT(selectedListRows().front(), row);
  EXPECT_EQ(currentSet(table), selectedListRows().front() + 1);
}

TEST_F(BrowserTableLibraryTest, AJumpShowsItsRowThoughTheCurrentRowStaysInTheBand) {
  openLibrary(1'000'000);
  BrowserTable table;
  table.bind(model);
  showWithRows(table, 40);
  table.table()->selectionModel()->setCurrentIndex(table.rows()->index(100'000, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  settleAll();
  // Row 120,000 lies near the band's end: the band moves and still holds row 100,000.
  const double share = 120'000.0 / (1'000'000 - 40);
  EXPECT_TRUE(table.knobMoved(share));
  settleAll();
  ASSERT_GT(browser().paging()->start, 0);
  EXPECT_EQ(listRowAtTop(table), 120'000);
  EXPECT_EQ(currentSet(table), 100'001);
  EXPECT_NEAR(table.scroller()->knobValue(), share, 1e-4);
}

TEST_F(BrowserTableLibraryTest, HomeAndEndGoToTheListsEnds) {
  openLibrary(1'000'000);
  BrowserTable table;
  table.bind(model);
  showWithRows(table, 40);
  press(table, Qt::Key_End);
  settleAll();
  EXPECT_EQ(selectedListRows(), std::vector<std::int64_t>{999'999});
  EXPECT_EQ(browser().paging()->start + browser().paging()->count, 1'000'000);
  EXPECT_EQ(currentSet(table), 1'000'000);
  EXPECT_NEAR(table.scroller()->knobValue(), 1.0, 1e-4);
  // Up goes on from there.
  press(table, Qt::Key_Up);
  EXPECT_EQ(selectedListRows(), std::vector<std::int64_t>{999'998});

  press(table, Qt::Key_Home);
  settleAll();
  EXPECT_EQ(selectedListRows(), std::vector<std::int64_t>{0});
  EXPECT_EQ(browser().paging()->start, 0);
  EXPECT_EQ(table.table()->rowAt(0), 0);
  EXPECT_EQ(currentSet(table), 1);

  // Ctrl+End, Qt's key for the last row, is the list's last row too.
  press(table, Qt::Key_End, Qt::ControlModifier);
  settleAll();
  EXPECT_EQ(selectedListRows(), std::vector<std::int64_t>{999'999});
}

}  // namespace
}  // namespace plimsa::ui::test
