// The Downloads page: the empty page or the list, chosen on every download; the list's rows
// in the model's order and its selection kept in the model; the keys it takes (Space only
// when the look window can show something, Delete for one question on the selection); the
// sort menu; the right click that does not move the selection.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <memory>

#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/drawing/SnapshotDrawing.h"
#include "ui/views/text/SymbolLabel.h"
#include "ui/views/downloads/DownloadsBar.h"
#include "ui/views/downloads/DownloadsListModel.h"
#include "ui/views/downloads/DownloadsView.h"
#include "ui/views/downloads/EmptyPage.h"
#include "ui/views/downloads/RowList.h"
#include "ui/views/downloads/DownloadsViewKit.h"
#include "ui/views/downloads/ShownPageKit.h"

namespace plimsa::ui::test {
namespace {

class DownloadsViewTest : public ShownPageKit<DownloadsView> {
 protected:
  std::vector<std::int64_t> shownIds() const {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < view->rows()->rowCount(); ++i) ids.push_back(view->rows()->rowAt(i).id);
    return ids;
  }

  // Whether the list took a key press.
  bool keyTaken(int key) {
    const bool taken = key == Qt::Key_Space ? view->list()->onSpace() : view->list()->onDelete();
    settle();
    return taken;
  }

  QPoint rowCentre(int row) const { return view->list()->visualRect(view->rows()->index(row)).center(); }
};

TEST_F(DownloadsViewTest, WithNoDownloadTheEmptyPageShowsAndClearFinishedIsOff) {
  EXPECT_FALSE(view->showsList());
  EXPECT_EQ(view->emptyPage()->title()->text(), "No downloads yet");
  EXPECT_EQ(view->emptyPage()->symbol()->symbol(), "arrow.down.circle");
  EXPECT_EQ(view->emptyPage()->description()->text(),
            "Select a set in a group and press Return or the Download button. Or open an NZB file: File > Open NZB\u2026, "
            "or drop it on this window.");
  EXPECT_FALSE(view->clearFinished()->isEnabled());
  EXPECT_EQ(view->clearFinished()->toolTip(),
            "Takes finished downloads off this list. Their files stay, and they stay in Saved.");
  EXPECT_FALSE(view->activity()->isVisibleTo(view.get())) << "no engine, no activity button";
  EXPECT_EQ(view->windowTitle(), "Downloads");
}

TEST_F(DownloadsViewTest, TheListDrawsTheSortedRowsAndOnlyCleanlyFinishedOnesCanBeCleared) {
  attachFake();
  auto problem = finished(3, PostStage::finishedWithProblem);
  arrive({download(1, DownloadState::running), download(2, DownloadState::paused), problem});
  EXPECT_TRUE(view->showsList());
  // Date added, newest first.
  EXPECT_EQ(shownIds(), (std::vector<std::int64_t>{3, 2, 1}));
  EXPECT_FALSE(view->clearFinished()->isEnabled()) << "a check that ended with a problem is not finished";
  arrive({download(1, DownloadState::running), finished(4)});
  EXPECT_TRUE(view->clearFinished()->isEnabled());
  view->clearFinished()->click();
  settle();
  ASSERT_FALSE(fake->calls.empty());
  EXPECT_EQ(fake->calls.front(), "clearFinished");
}

// The painted rows and the bar under them show their texts whole at the pictures' font and
// at a larger one: titles (a folder job's beside its tag), counts and the buttons' titles.
TEST_F(DownloadsViewTest, TheRowsAndTheBarShowTheirTextsWhole) {
  const SnapshotLook look;
  QApplication::setPalette(snapshotAppearances[0].palette());
  attachFake();
  auto folder = finished(1);
  folder.title = "His folder";
  folder.isFolderJob = true;
  arrive({folder, download(2, DownloadState::running, "Beach pictures")});
  for (const int points : {10, 13}) {
    SCOPED_TRACE(points);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), points));
    view->resize(900, 500);
    settle();
    QStringList lines;
    for (const LayoutFinding& finding : LayoutCheck::findings(view.get())) lines << finding.widget + ": " + finding.fault;
    EXPECT_EQ(lines.join(QLatin1Char('\n')).toStdString(), "");
  }
}

TEST_F(DownloadsViewTest, SpaceIsTakenOnlyWhenTheLookWindowHasSomethingToShow) {
  attachFake();
  auto waiting = download(1, DownloadState::queued);
  arrive({waiting, finished(2)});
  EXPECT_FALSE(keyTaken(Qt::Key_Space)) << "nothing selected";
  downloads().selection.set({1});
  settle();
  EXPECT_FALSE(keyTaken(Qt::Key_Space)) << "a download with no file yet";
  downloads().selection.set({1, 2});
  settle();
  EXPECT_TRUE(keyTaken(Qt::Key_Space)) << "a finished download among the selected";
}

TEST_F(DownloadsViewTest, DeleteAsksOneQuestionForTheSelectedDownloads) {
  attachFake();
  arrive({download(1, DownloadState::running), download(2, DownloadState::paused), download(3, DownloadState::queued)});
  keyTaken(Qt::Key_Delete);
  EXPECT_FALSE(downloads().pendingRemove.peek()) << "nothing selected, nothing asked";
  // The user selects two rows in the list.
  view->list()->selectionModel()->select(view->rows()->index(0), QItemSelectionModel::Select);
  view->list()->selectionModel()->select(view->rows()->index(2), QItemSelectionModel::Select);
  EXPECT_EQ(downloads().selection.peek(), (std::set<std::int64_t>{3, 1}));
  keyTaken(Qt::Key_Delete);
  const auto question = downloads().pendingRemove.peek();
  ASSERT_TRUE(question);
  EXPECT_EQ(question->ids.size(), 2u);
  EXPECT_EQ(question->title, "Remove 2 downloads?");
}

// Keys pressed in the list as the desktop delivers them: with nothing selected, Down or Up
// selects a row to start from (in a list of one row, that row), and Delete then asks.
TEST_F(DownloadsViewTest, WithNothingSelectedTheArrowKeysSelectARowAndDeleteAsks) {
  attachFake();
  arrive({download(7, DownloadState::paused)});
  view->list()->setFocus();
  settle();
  QTest::keyClick(view->list(), Qt::Key_Down);
  settle();
  EXPECT_EQ(downloads().selection.peek(), (std::set<std::int64_t>{7}));
  QTest::keyClick(view->list(), Qt::Key_Delete);
  settle();
  ASSERT_TRUE(downloads().pendingRemove.peek());
  EXPECT_EQ(downloads().pendingRemove.peek()->ids, std::vector<std::int64_t>{7});

  downloads().pendingRemove.set(std::nullopt);
  arrive({download(7, DownloadState::paused), download(8, DownloadState::queued), download(9, DownloadState::queued)});
  view->list()->selectionModel()->clearSelection();
  settle();
  QTest::keyClick(view->list(), Qt::Key_Up);
  settle();
  EXPECT_EQ(downloads().selection.peek(), (std::set<std::int64_t>{view->rows()->rowAt(2).id})) << "Up starts at the end";
  QTest::keyClick(view->list(), Qt::Key_Up);
  settle();
  EXPECT_EQ(downloads().selection.peek(), (std::set<std::int64_t>{view->rows()->rowAt(1).id})) << "and goes on as Qt's";
}

TEST_F(DownloadsViewTest, NameTwiceTurnsTheOrderRoundAndSizeStartsLargestFirst) {
  attachFake();
  auto a = download(1, DownloadState::paused, "alpha");
  a.bytesTotal = 10;
  auto b = download(2, DownloadState::paused, "bravo");
  b.bytesTotal = 30;
  auto c = download(3, DownloadState::paused, "charlie");
  c.bytesTotal = 20;
  arrive({a, b, c});
  const auto choose = [&](const std::string& title) {
    QAction* item = menuItem(*view->sortMenu(), title);
    ASSERT_NE(item, nullptr) << title;
    item->trigger();
    settle();
  };
  EXPECT_EQ(menuTitles(*view->sortMenu()),
            (std::vector<std::string>{"Date Added", "Name", "Size", "State", "Progress", "Queue Order"}));
  EXPECT_TRUE(menuItem(*view->sortMenu(), "Date Added")->isChecked());
  choose("Name");
  EXPECT_EQ(shownIds(), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_TRUE(menuItem(*view->sortMenu(), "Name")->isChecked());
  EXPECT_FALSE(menuItem(*view->sortMenu(), "Date Added")->isChecked());
  choose("Name");
  EXPECT_EQ(shownIds(), (std::vector<std::int64_t>{3, 2, 1}));
  EXPECT_TRUE(menuItem(*view->sortMenu(), "Name")->isChecked()) << "the checked order stays checked";
  choose("Size");
  EXPECT_EQ(shownIds(), (std::vector<std::int64_t>{2, 3, 1}));
}

TEST_F(DownloadsViewTest, TheSelectionFollowsTheModelAndSurvivesANewList) {
  attachFake();
  arrive({download(1, DownloadState::running), download(2, DownloadState::paused)});
  downloads().selection.set({2});
  settle();
  EXPECT_EQ(view->list()->selectedIds(), (std::set<std::int64_t>{2}));
  // A new list with another download: the rows are made anew, the selection stays.
  arrive({download(1, DownloadState::running), download(2, DownloadState::paused), download(3, DownloadState::queued)});
  EXPECT_EQ(downloads().selection.peek(), (std::set<std::int64_t>{2}));
  EXPECT_EQ(view->list()->selectedIds(), (std::set<std::int64_t>{2}));
}

TEST_F(DownloadsViewTest, ARightClickAppliesToTheClickedRowOrTheSelectionWithoutMovingIt) {
  attachFake();
  arrive({download(1, DownloadState::running), download(2, DownloadState::paused), download(3, DownloadState::queued)});
  downloads().selection.set({3, 2});
  settle();
  // Rows show newest first: 3, 2, 1.
  EXPECT_EQ(view->list()->menuIds(rowCentre(0)), (std::set<std::int64_t>{2, 3}));
  EXPECT_EQ(view->list()->menuIds(rowCentre(2)), (std::set<std::int64_t>{1}));
  EXPECT_TRUE(view->list()->menuIds(QPoint(5, view->list()->viewport()->height() - 2)).empty());
  // The right press itself selects nothing.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(rowCentre(2)), view->list()->viewport()->mapToGlobal(QPointF(rowCentre(2))),
                    Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view->list()->viewport(), &press);
  settle();
  EXPECT_EQ(downloads().selection.peek(), (std::set<std::int64_t>{2, 3}));
  // Outside every row: the list-wide items of the "More" menu.
  std::unique_ptr<QMenu> outside(view->list()->menuAt(QPoint(5, view->list()->viewport()->height() - 2)));
  std::unique_ptr<QMenu> more(view->moreMenu());
  EXPECT_EQ(menuTitles(*outside), menuTitles(*more));
  EXPECT_EQ(menuTitles(*outside).front(), "Clear Finished");
}

TEST_F(DownloadsViewTest, AButtonOfARowActsOnThatDownload) {
  attachFake();
  arrive({download(1, DownloadState::running)});
  const auto content = view->rows()->contentAt(0);
  const QRect rect = view->list()->visualRect(view->rows()->index(0));
  const auto geometry = DownloadRowView::layout(content, rect, view->list()->font());
  ASSERT_EQ(content.buttons.front(), DownloadRowView::Button::pause);
  const QPointF at = geometry.buttons.front().center();
  for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, at, view->list()->viewport()->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->list()->viewport(), &event);
  }
  settle();
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"pause 1"}));
  EXPECT_TRUE(downloads().selection.peek().empty()) << "a button does not select its row";
}

// A row's height is kept while it stays the same, and follows it when it changes: a row
// that gains a note grows, and loses the room again when the note goes.
TEST_F(DownloadsViewTest, ARowsHeightFollowsItsContent) {
  attachFake();
  arrive({download(1, DownloadState::running), download(2, DownloadState::paused)});
  const int plain = view->list()->visualRect(view->rows()->index(0)).height();
  auto noted = download(2, DownloadState::paused);
  noted.message = "The server said no: 430 no such article";
  arrive({download(1, DownloadState::running), noted});
  const int rowOfTwo = view->rows()->rowAt(0).id == 2 ? 0 : 1;
  EXPECT_GT(view->list()->visualRect(view->rows()->index(rowOfTwo)).height(), plain);
  arrive({download(1, DownloadState::running), download(2, DownloadState::paused)});
  EXPECT_EQ(view->list()->visualRect(view->rows()->index(rowOfTwo)).height(), plain);
}

}  // namespace
}  // namespace plimsa::ui::test
