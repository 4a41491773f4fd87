// The set list table over a made-up list in the application model's list model: which rows
// it asks for, how the model's counters reach it, what it shows in its header, and what the
// keys, the disclosure, the knob and the context menu do to the models.
#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include <chrono>
#include <cmath>

#include "ui/model/browser/BrowserModel.h"
#include "ui/model/browser/FakeListSource.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/views/text/ColumnWidths.h"
#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/drawing/SnapshotDrawing.h"
#include "ui/views/center/BrowserTable.h"
#include "ui/views/center/FittingScrollView.h"
#include "ui/views/center/BrowserTableKit.h"
#include "ui/views/center/BrowserTableModel.h"
#include "ui/views/center/ListScroller.h"
#include "ui/views/center/NameCell.h"
#include "ui/views/center/PlimsaTableView.h"

namespace plimsa::ui::test {
namespace {

class BrowserTableTest : public BrowserTableKit {
 protected:
  // A list of `total` made-up sets, held whole or as bands of `bandSize`.
  void openList(std::int64_t total, std::int64_t bandSize = 0) {
    if (!model) make();
    source->madeUpTotal = total;
    source->bandSize = bandSize;
    run(browser().open(source, 1, std::nullopt));
  }

  static IndexRanges tableSelection(const BrowserTable& table) {
    IndexRanges rows;
    for (const auto& index : table.table()->selectionModel()->selectedRows()) rows.insert(index.row());
    return rows;
  }

  // `table` over the model's list, wide.
  void showWide(BrowserTable& table) {
    table.bind(model);
    table.resize(1600, 300);
    table.show();
    settleAll();
  }

  void selectInTable(BrowserTable& table, int row) {
    table.table()->selectionModel()->select(table.rows()->index(row, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table.table()->selectionModel()->setCurrentIndex(table.rows()->index(row, 0), QItemSelectionModel::NoUpdate);
  }
};

TEST_F(BrowserTableTest, AWindowOfTenMillionSetsAsksOnlyForThePaintedRows) {
  openList(10'000'000, 100'000);
  BrowserTable table;
  table.bind(model);
  showWithRows(table, 20);
  EXPECT_TRUE(table.windowed());
  EXPECT_TRUE(table.scroller()->isVisibleTo(&table));
  EXPECT_EQ(table.rows()->rowCount(), 100'000);

  table.rows()->clearAsked();
  QImage frame(table.size(), QImage::Format_ARGB32_Premultiplied);
  table.render(&frame);
  const auto asked = table.rows()->asked();
  ASSERT_FALSE(asked.empty());
  EXPECT_LE(*asked.last(), 20);
  EXPECT_LE(asked.count(), 21);
  // The model read only the page of those rows from its source.
  for (const auto& [lower, upper] : source->rowReads) EXPECT_LT(lower, BrowserModel::pageSize);
  EXPECT_EQ(browser().pageOrder(), std::vector<std::int64_t>{0});
}

TEST_F(BrowserTableTest, ARowStillLoadingShowsAnEllipsisAndIsFilledWhenItsPageArrives) {
  openList(10'000'000, 100'000);
  BrowserTable table;
  table.bind(model);
  showWithRows(table, 20);
  std::vector<std::pair<int, int>> changed;
  QObject::connect(table.rows(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& from, const QModelIndex& to) { changed.emplace_back(from.row(), to.row()); });

  // Far down the window, in a page nobody asked for yet.
  table.table()->verticalScrollBar()->setValue(5000 * BrowserTable::rowHeight);
  auto fill = table.rows()->fillAt(5000, 0);
  EXPECT_EQ(fill.text, "\u2026");
  EXPECT_EQ(fill.symbol, "ellipsis");
  EXPECT_EQ(fill.disclosure, CellFill::Disclosure::hidden);
  EXPECT_FALSE(table.rows()->fillAt(5000, 3).fraction);
  const auto content = browser().contentRevision();
  settleAll();
  EXPECT_GT(browser().contentRevision(), content);
  ASSERT_FALSE(changed.empty());
  EXPECT_LE(changed.back().first, 5000);
  EXPECT_GE(changed.back().second, 5000);
  // Only the visible rows were redrawn.
  EXPECT_LE(changed.back().second - changed.back().first, 21);
  EXPECT_EQ(table.rows()->fillAt(5000, 0).text, "Set 5001");

  // The same counters again reload nothing.
  changed.clear();
  table.applyRevisions(table.seenStructure(), table.seenContent(), table.seenCount());
  EXPECT_TRUE(changed.empty());
}

TEST_F(BrowserTableTest, ANewStructureTakesTheModelsSelectionWithoutReportingIt) {
  openList(50);
  BrowserTable table;
  int reports = 0;
  table.onSelectionChanged = [&](const IndexRanges&, bool) { ++reports; };
  table.bind(model);
  showWithRows(table, 10);
  browser().select(std::vector<BrowserItem>{BrowserItem::ofSet(makeSet(3), 2), BrowserItem::ofSet(makeSet(4), 3)});
  browser().noteStructureChanged();
  settleAll();
  EXPECT_EQ(tableSelection(table).ranges(), (IndexRanges{2, 3}).ranges());
  EXPECT_EQ(reports, 0);
  // The user's own selection is reported, with Shift or Ctrl deciding whether it extends.
  selectInTable(table, 5);
  EXPECT_EQ(reports, 1);
}

TEST_F(BrowserTableTest, TheUsersSelectionBecomesTheModels) {
  openList(50);
  BrowserTable table;
  table.bind(model);
  showWithRows(table, 10);
  model->downloads()->say("Queued.");
  ASSERT_TRUE(model->flash());
  selectInTable(table, 4);
  settleAll();
  ASSERT_EQ(browser().selection().size(), 1u);
  EXPECT_EQ(browser().selection()[0].index, 4);
  EXPECT_FALSE(model->flash()) << "the application model took the selection and cleared its flash";
}

TEST_F(BrowserTableTest, OpeningASetAddsItsFilesAndTheSelectionFollowsTheModel) {
  source->fileCounts[1] = 3;
  openList(20);
  BrowserTable table;
  table.bind(model);
  showWithRows(table, 10);
  selectInTable(table, 5);
  settleAll();
  run(browser().expand(0));
  settleAll();
  EXPECT_EQ(table.rows()->rowCount(), 23);
  EXPECT_EQ(table.rows()->fillAt(1, 0).text, makeFile(1, 0).name);
  EXPECT_EQ(table.rows()->fillAt(1, 0).indent, 22);
  // The selected set moved down with the files above it.
  EXPECT_EQ(tableSelection(table).ranges(), browser().selectedDisplayRows().ranges());
}

TEST_F(BrowserTableTest, ANewCountKeepsTheSelectionAndReportsNothing) {
  openList(20);
  BrowserTable table;
  int reports = 0;
  table.onSelectionChanged = [&](const IndexRanges&, bool) { ++reports; };
  table.bind(model);
  showWithRows(table, 10);
  selectInTable(table, 5);
  ASSERT_EQ(reports, 1);
  std::vector<std::pair<int, int>> changed;
  QObject::connect(table.rows(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& from, const QModelIndex& to) { changed.emplace_back(from.row(), to.row()); });
  table.applyRevisions(table.seenStructure(), table.seenContent(), table.seenCount() + 1);
  EXPECT_EQ(table.rows()->rowCount(), 20);
  EXPECT_EQ(tableSelection(table).ranges(), (IndexRanges{5}).ranges());
  EXPECT_EQ(reports, 1);
  // The visible rows are redrawn.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0], std::make_pair(0, 9));
}

TEST_F(BrowserTableTest, LeftOnAFileSelectsItsSetAloneAndClearsThePreview) {
  source->fileCounts[1] = 3;
  openList(20);
  BrowserTable table;
  table.bind(model);
  showWithRows(table, 10);
  run(browser().expand(0));
  settleAll();
  selectInTable(table, 2);
  settleAll();
  ASSERT_EQ(browser().selection().size(), 1u);
  ASSERT_EQ(browser().selection()[0].kind, BrowserItem::Kind::file);
  // Right on a file goes on to the table.
  EXPECT_FALSE(table.arrowPressed(true));
  EXPECT_TRUE(table.arrowPressed(false));
  settleAll();
  EXPECT_FALSE(browser().isExpanded(0));
  ASSERT_EQ(browser().selection().size(), 1u);
  EXPECT_EQ(browser().selection()[0].kind, BrowserItem::Kind::set);
  EXPECT_EQ(browser().selection()[0].index, 0);
  EXPECT_FALSE(model->preview()->fileID());
  EXPECT_EQ(tableSelection(table).ranges(), (IndexRanges{0}).ranges());
}

TEST_F(BrowserTableTest, RightExpandsALoadedSetButNeverARowStillLoading) {
  source->fileCounts[1] = 2;
  openList(10'000'000, 100'000);
  BrowserTable table;
  table.bind(model);
  showWithRows(table, 20);
  // No row selected: the key goes on to the table.
  EXPECT_FALSE(table.arrowPressed(true));
  table.table()->verticalScrollBar()->setValue(7000 * BrowserTable::rowHeight);
  selectInTable(table, 7000);
  ASSERT_FALSE(browser().setRow(7000, false));
  EXPECT_FALSE(table.arrowPressed(true));
  EXPECT_FALSE(browser().isExpanded(7000));

  table.table()->verticalScrollBar()->setValue(0);
  selectInTable(table, 0);
  settleAll();
  EXPECT_TRUE(table.arrowPressed(true));
  settleAll();
  EXPECT_TRUE(browser().isExpanded(0));
  EXPECT_EQ(table.rows()->rowCount(), 100'002);
  // Left on the opened set closes it.
  EXPECT_TRUE(table.arrowPressed(false));
  EXPECT_FALSE(browser().isExpanded(0));
  EXPECT_FALSE(table.arrowPressed(false));
}

TEST_F(BrowserTableTest, TheDisclosureArrowOpensAndClosesItsSet) {
  source->fileCounts[2] = 4;
  openList(20);
  BrowserTable table;
  table.bind(model);
  showWithRows(table, 10);
  const QModelIndex name = table.rows()->index(1, 0);
  const QRect cell = table.table()->visualRect(name);
  const QRect arrow = NameCell::disclosureRect(cell, table.rows()->fillAt(1, 0));
  ASSERT_FALSE(arrow.isEmpty());
  // A press beside the arrow is an ordinary click.
  EXPECT_FALSE(table.table()->onPress(QPoint(cell.right() - 5, arrow.center().y())));
  EXPECT_TRUE(table.table()->onPress(arrow.center()));
  settleAll();
  EXPECT_TRUE(browser().isExpanded(1));
  EXPECT_EQ(table.rows()->fillAt(1, 0).disclosure, CellFill::Disclosure::open);
  // The files below have no arrow.
  EXPECT_FALSE(table.table()->onPress(NameCell::disclosureRect(table.table()->visualRect(table.rows()->index(2, 0)),
                                                                 CellFill{.disclosure = CellFill::Disclosure::closed})
                                          .center()));
  EXPECT_TRUE(table.table()->onPress(arrow.center()));
  settleAll();
  EXPECT_FALSE(browser().isExpanded(1));
  // Without its owner's hook the arrow does nothing.
  NameCell bare;
  EXPECT_TRUE(bare.press(name, cell, arrow.center()));
}

TEST_F(BrowserTableTest, TheKnobOfAMillionSetsMovesTheListToTheRowOfItsPlace) {
  openList(1'000'000, 100'000);
  BrowserTable table;
  table.bind(model);
  showWithRows(table, 40);
  const auto knob = table.knobPosition();
  ASSERT_TRUE(knob);
  EXPECT_DOUBLE_EQ(knob->first, 0.0);
  EXPECT_DOUBLE_EQ(knob->second, 40.0 / 1'000'000);

  EXPECT_TRUE(table.knobMoved(0.5));
  settleAll();
  ASSERT_TRUE(browser().paging());
  ASSERT_TRUE(browser().lastTop());
  EXPECT_EQ(browser().paging()->start + browser().lastTop()->row, 499'980);
  EXPECT_EQ(table.table()->rowAt(0), browser().lastTop()->row);
  // The knob now stands where the list does.
  EXPECT_NEAR(table.scroller()->knobValue(), 0.5, 1e-4);
}

TEST_F(BrowserTableTest, AListHeldWholeScrollsWithTheTablesOwnBar) {
  openList(500);
  BrowserTable table;
  table.bind(model);
  showWithRows(table, 10);
  EXPECT_FALSE(table.windowed());
  EXPECT_FALSE(table.scroller()->isVisibleTo(&table));
  EXPECT_FALSE(table.knobPosition());
  EXPECT_FALSE(table.knobMoved(0.5));
  EXPECT_FALSE(table.pageClicked(true));
}

TEST_F(BrowserTableTest, APageClickScrollsOnePageAndTellsTheModel) {
  openList(1'000'000, 100'000);
  BrowserTable table;
  table.bind(model);
  showWithRows(table, 40);
  EXPECT_TRUE(table.pageClicked(true));
  settleAll();
  EXPECT_EQ(table.table()->verticalScrollBar()->value(), 39 * BrowserTable::rowHeight);
  ASSERT_TRUE(browser().lastTop());
  EXPECT_EQ(browser().lastTop()->row, 39);
}

TEST_F(BrowserTableTest, TheHeaderShowsTheModelsSortAndAsksForTheUsers) {
  openList(30);
  BrowserTable table;
  table.bind(model);
  showWithRows(table, 10);
  QHeaderView* header = table.table()->horizontalHeader();
  const auto title = [&](int column) { return table.rows()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(); };
  EXPECT_EQ(title(4), "Poster");
  EXPECT_EQ(header->sortIndicatorSection(), 5);

  run(browser().setSort(SetSort::posterEmail, true));
  settleAll();
  EXPECT_EQ(title(4), "Poster Email");
  EXPECT_EQ(header->sortIndicatorSection(), 4);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);

  // "Files / Parts" does not sort: the header goes back.
  header->setSortIndicator(1, Qt::DescendingOrder);
  settleAll();
  EXPECT_EQ(header->sortIndicatorSection(), 4);
  EXPECT_EQ(browser().sort(), SetSort::posterEmail);

  // A click on the poster column keeps the e-mail sort and turns its direction.
  header->setSortIndicator(4, Qt::DescendingOrder);
  settleAll();
  EXPECT_EQ(browser().sort(), SetSort::posterEmail);
  EXPECT_FALSE(browser().ascending());
  EXPECT_EQ(title(4), "Poster Email");

  header->setSortIndicator(0, Qt::AscendingOrder);
  settleAll();
  EXPECT_EQ(browser().sort(), SetSort::name);
  EXPECT_TRUE(browser().ascending());
  EXPECT_EQ(title(4), "Poster");
}

// A click on the middle of each column's title, from the date sort: the columns that sort take
// it (the header presses and the list sorts by them), "Files / Parts" takes none (no press, no
// click, the sort and its arrow stay).
TEST_F(BrowserTableTest, OnlyTheColumnsThatSortTakeAClickOnTheirTitles) {
  openList(30);
  BrowserTable table;
  table.bind(model);
  showWithRows(table, 10);
  QHeaderView* header = table.table()->horizontalHeader();
  struct Case {
    int column;
    bool pressed;
    SetSort sort;
    int arrow;
  };
  const Case cases[] = {{0, true, SetSort::name, 0},         {1, false, SetSort::date, 5},
                        {2, true, SetSort::size, 2},         {3, true, SetSort::completeness, 3},
                        {4, true, SetSort::posterName, 4},   {5, true, SetSort::date, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    run(browser().setSort(SetSort::date, false));
    settleAll();
    int presses = 0;
    int clicks = 0;
    const auto pressed = QObject::connect(header, &QHeaderView::sectionPressed, [&](int) { ++presses; });
    const auto clicked = QObject::connect(header, &QHeaderView::sectionClicked, [&](int) { ++clicks; });
    const QPoint middle(header->sectionViewportPosition(c.column) + header->sectionSize(c.column) / 2,
                        header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
    settleAll();
    QObject::disconnect(pressed);
    QObject::disconnect(clicked);
    EXPECT_EQ(presses, c.pressed ? 1 : 0);
    EXPECT_EQ(clicks, c.pressed ? 1 : 0);
    EXPECT_EQ(browser().sort(), c.sort);
    EXPECT_EQ(header->sortIndicatorSection(), c.arrow);
  }
}

TEST_F(BrowserTableTest, TheContextMenuActsOnTheClickedRowOrTheSelection) {
  openList(30);
  BrowserTable table;
  table.bind(model);
  showWithRows(table, 10);
  QStringList titles;
  for (const auto* action : table.contextMenu()->actions()) titles << action->text();
  EXPECT_EQ(titles, (QStringList{"Open", "Download", "Preview", "Read Article"}));

  // Inside a selection of several rows, the selection stays.
  table.table()->selectionModel()->select(QItemSelection(table.rows()->index(1, 0), table.rows()->index(3, 5)),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  table.menuRequested(QPoint(10, 2 * BrowserTable::rowHeight + 5));
  EXPECT_EQ(table.clickedRow(), 2);
  table.menuPreview();
  settleAll();
  EXPECT_EQ(tableSelection(table).count(), 3);
  // Outside it, the clicked row alone.
  table.menuRequested(QPoint(10, 6 * BrowserTable::rowHeight + 5));
  table.menuPreview();
  settleAll();
  EXPECT_EQ(tableSelection(table).ranges(), (IndexRanges{6}).ranges());
  ASSERT_EQ(browser().selection().size(), 1u);
  EXPECT_EQ(browser().selection()[0].index, 6);
}

TEST_F(BrowserTableTest, TheColumnLayoutIsKeptInTheSettingsStore) {
  openList(10);
  {
    BrowserTable table;
    table.bind(model);
    showWithRows(table, 5);
    table.table()->horizontalHeader()->resizeSection(2, 90);
    table.bind(nullptr);
  }
  const auto kept = store->object(BrowserTable::settingsKey);
  ASSERT_TRUE(kept && kept->data());
  {
    BrowserTable again;
    again.bind(model);
    EXPECT_EQ(again.table()->horizontalHeader()->sectionSize(2), 90);
  }
}

// A column fitted to its texts keeps a width the user dragged, in this session and the next.
TEST_F(BrowserTableTest, AColumnSizedByHandKeepsItsWidthInALaterSession) {
  openList(10);
  constexpr int files = static_cast<int>(BrowserColumn::files);
  {
    BrowserTable table;
    table.bind(model);
    showWithRows(table, 5);
    table.table()->horizontalHeader()->resizeSection(files, 260);
    table.fitting()->keepAsDragged(files);
    table.bind(nullptr);
  }
  const auto dragged = store->object(BrowserTable::draggedKey);
  ASSERT_TRUE(dragged && dragged->text());
  EXPECT_EQ(*dragged->text(), std::to_string(files));
  {
    BrowserTable again;
    again.bind(model);
    showWithRows(again, 5);
    settleAll();
    EXPECT_EQ(again.table()->horizontalHeader()->sectionSize(files), 260);
  }
}

TEST_F(BrowserTableTest, NamesFromServersAreShownAsWrittenInToolTips) {
  make();
  SetRow hostile = makeSet(1);
  hostile.name = "<img src=x> <b>bold</b>";
  source->list = {hostile};
  run(browser().open(source, 1, std::nullopt));
  BrowserTable table;
  table.bind(model);
  showWithRows(table, 3);
  EXPECT_EQ(table.rows()->fillAt(0, 0).text, hostile.name);
  // Qt would take a tool tip that looks like markup as rich text: it is escaped.
  const QString tip = table.rows()->data(table.rows()->index(0, 0), Qt::ToolTipRole).toString();
  EXPECT_TRUE(tip.contains("&lt;img src=x&gt; &lt;b&gt;bold&lt;/b&gt;"));
  EXPECT_FALSE(tip.contains("<img"));
  EXPECT_FALSE(tip.contains("<b>"));
}

TEST_F(BrowserTableTest, DemoModeKeepsNoColumnLayout) {
  // Demo mode's settings have no store: nothing is read or written.
  settings = std::make_shared<AppSettings>(nullptr, false);
  openList(10);
  BrowserTable demo;
  demo.bind(model);
  showWithRows(demo, 5);
  demo.table()->horizontalHeader()->resizeSection(2, 90);
  demo.bind(nullptr);
  BrowserTable again;
  again.bind(model);
  const BrowserTable made;
  EXPECT_EQ(again.table()->horizontalHeader()->sectionSize(2), made.table()->horizontalHeader()->sectionSize(2))
      << "the width the column is made with";
  EXPECT_NE(again.table()->horizontalHeader()->sectionSize(2), 90);
  EXPECT_FALSE(store->object(BrowserTable::settingsKey));
}

// At the widths a table is made with, every heading and the typical texts of every column are
// whole, at the pictures' font and at larger ones (a desktop's larger font, or a screen at
// twice the scale, gives the texts more points): the widths come from the font, not from
// numbers that fitted one font ("Files / Par", "Complet", "51.0 \u2026", "Alice \u2026").
TEST_F(BrowserTableTest, TheColumnsHoldTheirHeadingsAndTypicalTextsAtTheWidthsTheyAreMadeWith) {
  // No store: each table has the widths it is made with, none kept by the one before.
  settings = std::make_shared<AppSettings>(nullptr, false);
  make();
  const SnapshotLook look;
  QApplication::setPalette(snapshotAppearances[0].palette());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  SetRow set = makeSet(1);
  set.name = "Holiday pictures";
  set.poster = "Alice Example <alice@example.org>";
  set.bytes = 56'500'000'000;
  set.dateMax = now.count() - 3600;
  set.filesSeen = set.fileTotal = set.filesComplete = 12;
  set.partsSeen = set.partsTotal = 340;
  SetRow small = set;
  small.id = 2;
  small.name = "Lake film";
  small.bytes = 53'500'000;
  small.filesSeen = 3;
  // Sets of several posts say how many posts and files they hold.
  SetRow posted = set;
  posted.id = 3;
  posted.name = "Beach pictures";
  posted.posts = 11;
  posted.filesSeen = posted.fileTotal = posted.filesComplete = 11;
  SetRow partly = posted;
  partly.id = 4;
  partly.name = "Harbour set";
  partly.posts = 3;
  partly.filesSeen = partly.filesComplete = 3;
  partly.fileTotal = 5;
  source->list = {set, small, posted, partly};
  run(browser().open(source, 1, std::nullopt));
  for (const int points : {10, 13, 16}) {
    SCOPED_TRACE(points);
    // The table measures its columns in the font it is made with.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), points));
    BrowserTable table;
    showWide(table);
    ASSERT_EQ(table.rows()->rowCount(), 4);
    QStringList lines;
    for (const LayoutFinding& finding : LayoutCheck::findings(&table)) lines << finding.widget + ": " + finding.fault;
    EXPECT_EQ(lines.join(QLatin1Char('\n')).toStdString(), "");
  }
}

// The names have the room before the counts: the Files / Parts column is as wide as its
// heading and the texts it holds, so at a width where a long name, its counts and every other
// cell fit side by side, each shows whole.
TEST_F(BrowserTableTest, ALongNameShowsWholeWhereItFitsBesideCountsSizedToTheirTexts) {
  settings = std::make_shared<AppSettings>(nullptr, false);
  make();
  const SnapshotLook look;
  QApplication::setPalette(snapshotAppearances[0].palette());
  SetRow set = makeSet(1);
  set.name = "holiday-photos-2026.vol01.par2";
  set.poster = "Alice Example <alice@example.org>";
  set.bytes = 39'000;
  set.filesSeen = set.fileTotal = set.filesComplete = 1;
  set.partsSeen = set.partsTotal = 1;
  SetRow other = set;
  other.id = 2;
  other.name = "holiday.zip.001";
  other.filesSeen = other.fileTotal = other.filesComplete = 5;
  source->list = {set, other};
  run(browser().open(source, 1, std::nullopt));
  for (const int points : {10, 16}) {
    SCOPED_TRACE(points);
    // The table measures its columns in the font it is made with.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), points));
    BrowserTable table;
    showWide(table);
    QTableView* view = table.table();
    const QFontMetrics metrics(view->font());
    // The name's cell: the arrow, the kind symbol and their gaps, the name, 2 points after it.
    const int nameNeeded = 16 + 3 + 17 + 5 + metrics.horizontalAdvance(QString::fromStdString(set.name)) + 2;
    // The counts' column as wide as its heading or its widest text, whichever is wider.
    constexpr int files = static_cast<int>(BrowserColumn::files);
    int counts = ColumnWidths::heading(view->horizontalHeader(), QStringLiteral("Files / Parts"), false);
    for (int row = 0; row < table.rows()->rowCount(); ++row) {
      const QString text = table.rows()->index(row, files).data(Qt::DisplayRole).toString();
      counts = std::max(counts, static_cast<int>(std::ceil(QFontMetricsF(view->font()).horizontalAdvance(text))) + 4);
    }
    const int others = view->horizontalHeader()->length() - view->horizontalHeader()->sectionSize(0) -
                       view->horizontalHeader()->sectionSize(files) + counts;
    table.resize(nameNeeded + others + 6 + (table.width() - view->viewport()->width()), 300);
    settleAll();
    for (int column = 0; column < table.rows()->columnCount(); ++column) {
      for (int row = 0; row < table.rows()->rowCount(); ++row) {
        const QModelIndex index = table.rows()->index(row, column);
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.rect = view->visualRect(index);
        option.font = view->font();
        option.fontMetrics = metrics;
        const auto* painter = dynamic_cast<const PaintedTexts*>(view->itemDelegateForIndex(index));
        ASSERT_NE(painter, nullptr);
        for (const auto& text : painter->paintedTexts(option, index)) {
          EXPECT_EQ(text.shown.toStdString(), text.whole.toStdString())
              << "row " << row << " column " << column << " at " << view->viewport()->width();
        }
      }
    }
  }
}

TEST_F(BrowserTableTest, ATableGoingAwayLeavesANewerTablesHook) {
  openList(10);
  BrowserTable older;
  older.bind(model);
  EXPECT_EQ(browser().pageTable, &older);
  {
    BrowserTable newer;
    newer.bind(model);
    EXPECT_EQ(browser().pageTable, &newer);
    older.bind(nullptr);
    EXPECT_EQ(browser().pageTable, &newer);
    EXPECT_TRUE(browser().onPageMoved);
  }
  EXPECT_EQ(browser().pageTable, nullptr);
  EXPECT_FALSE(browser().onPageMoved);
  EXPECT_EQ(older.rows()->rowCount(), 0);
}

}  // namespace
}  // namespace plimsa::ui::test
