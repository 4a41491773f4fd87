/*
 * Builds the set list's table with its delegates, header, scroller and menu, and keeps it in step
 * with the bound list model. bind hooks the model's page moves and a watcher, both of which lead
 * to applyRevisions; that compares the three counters with those last seen and redraws as much as
 * the change calls for. Qt announces changes made by the program just as it does the user's, so
 * the flags settingSelection_, settingSort_ and placing_ are raised around the program's own
 * changes and tested by the handlers. Column widths start from the font here, then follow the
 * saved layout and the texts shown.
 */
#include "ui/views/center/BrowserTable.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/article/ArticleWords.h"
#include "core/base/text/Decimal.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/SettingsStore.h"
#include "ui/views/text/ColumnWidths.h"
#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/ViewTask.h"
#include "ui/views/center/BrowserHeader.h"
#include "ui/views/center/BrowserTableModel.h"
#include "ui/views/center/CompleteCell.h"
#include "ui/views/center/FittingScrollView.h"
#include "ui/views/center/ListScroller.h"
#include "ui/views/center/NameCell.h"
#include "ui/views/center/PlimsaTableView.h"
#include "ui/views/center/TextCell.h"

namespace plimsa::ui {
namespace {

// A column's width from the table's font: its natural width holds its heading and its widest
// typical texts whole (the counts: the texts it holds); its least width keeps the heading
// whole, and the sizes and dates too.
// The poster gives way (its whole is its tool tip) and the name, which takes the spare
// width, last, and never below room for about sixteen letters.
struct BrowserWidth {
  int natural;
  int least;
};

// Measures with the table's own font and header, so both must be set before build asks for the
// widths.
BrowserWidth browserColumnWidth(const QTableView* table, int column) {
  const BrowserColumnInfo& info = BrowserColumns::at(column);
  const QHeaderView* header = table->horizontalHeader();
  const QFont font = table->font();
  const bool sorts = info.sortKey != nullptr;
  // TextCell keeps 2 points free on either side of its text.
  constexpr int padding = 4;
  const QString title = QString::fromUtf8(info.title);
  const int heading = ColumnWidths::heading(header, title, sorts);
  switch (info.column) {
    case BrowserColumn::name: {
      // Its room comes first: the arrow, the symbol and their spaces (NameCell), and about
      // sixteen letters of a set's name.
      constexpr int decoration = 16 + 3 + 17 + 5 + 2;
      // The spaces and symbols take 43 points: at an average letter of 7 points the least width is
      // 43 + 112 = 155, unless the column's own minimum is larger.
      return {info.width, std::max(info.minWidth, decoration + 16 * QFontMetrics(font).averageCharWidth())};
    }
    case BrowserColumn::files:
      // As wide as its texts, measured as the rows come (fitFilesColumn): the room it would
      // keep for the widest texts of any list is the names' room.
      return {heading, heading};
    case BrowserColumn::size: {
      const int width = ColumnWidths::fitting(header, title, sorts, font, ColumnWidths::typicalSizes(), padding);
      return {width, width};
    }
    case BrowserColumn::complete: {
      // The bar (40 points, 10 at the least), 8 points, then the percentage's room.
      const int figure = 2 + CompleteCell::figureWidth(font) + 8;
      // With a figureWidth of 30, figure is 40: the column is at least 80 points wide by nature
      // and never asks for less than 50.
      return {std::max({info.width, heading, figure + 40}), std::max({info.minWidth, heading, figure + 10})};
    }
    case BrowserColumn::poster: {
      // Sorted by address, the heading reads "Poster Email".
      const QString longer = QStringLiteral("Poster Email");
      // The longer heading is measured whichever poster sort is on, so switching between name and
      // address never cuts the title. Only the natural width counts the sample name; the least
      // width keeps the heading alone.
      return {ColumnWidths::fitting(header, longer, sorts, font, {QStringLiteral("Alexandra Example")}, padding),
              ColumnWidths::heading(header, longer, sorts)};
    }
    case BrowserColumn::date: {
      const int width = ColumnWidths::fitting(header, title, sorts, font, ColumnWidths::typicalDates(), padding);
      return {width, width};
    }
  }
  // Only a column without a case above gets here, and takes the widths of its table entry.
  return {info.width, info.minWidth};
}

}  // namespace

BrowserTable::BrowserTable(QWidget* parent) : QWidget(parent) { build(); }

// The child widgets still exist while this body runs, which unbind needs: it reads the header's
// state to save it.
BrowserTable::~BrowserTable() { unbind(); }

void BrowserTable::build() {
  table_ = new PlimsaTableView(this);
  rows_ = new BrowserTableModel(this);
  // The selection model connected below belongs to this model. A later setModel would bring a new
  // selection model and leave that connection behind, so bind swaps the list inside rows_ instead.
  table_->setModel(rows_);
  table_->setAlternatingRowColors(true);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  table_->setFrameShape(QFrame::NoFrame);
  table_->setCornerButtonEnabled(false);
  table_->setAccessibleName(QStringLiteral("Sets and their files"));
  QHeaderView* rowsHeader = table_->verticalHeader();
  rowsHeader->hide();
  rowsHeader->setSectionResizeMode(QHeaderView::Fixed);
  rowsHeader->setMinimumSectionSize(1);
  rowsHeader->setDefaultSectionSize(rowHeight);
  // The table deletes its former header here, so the pointer to the header is fetched only
  // afterwards.
  table_->setHorizontalHeader(new BrowserHeader(table_));
  QHeaderView* header = table_->horizontalHeader();
  header->setSectionsMovable(false);
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  header->setStretchLastSection(false);
  header->setHighlightSections(false);
  header->setMinimumSectionSize(1);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // One least width for each column, in column order; the vector is moved into the
  // FittingScrollView below and is not to be used after that.
  std::vector<int> minWidths;
  for (int c = 0; c < BrowserColumns::count; ++c) {
    const BrowserWidth width = browserColumnWidth(table_, c);
    header->resizeSection(c, width.natural);
    minWidths.push_back(width.least);
  }
  // The name and the poster give way where the table is narrow; their whole texts are their
  // cells' tool tips.
  LayoutCheck::markElidingColumn(table_, static_cast<int>(BrowserColumn::name));
  LayoutCheck::markElidingColumn(table_, static_cast<int>(BrowserColumn::poster));

  nameCell_ = new NameCell(this);
  textCell_ = new TextCell(this);
  completeCell_ = new CompleteCell(this);
  // A view does not own its delegates, hence their parent is this widget. A delegate set for a
  // column goes before this general one.
  table_->setItemDelegate(textCell_);
  table_->setItemDelegateForColumn(static_cast<int>(BrowserColumn::name), nameCell_);
  table_->setItemDelegateForColumn(static_cast<int>(BrowserColumn::complete), completeCell_);

  // The callbacks hold a guarded pointer and test it first, so one that is called after the table
  // has gone does nothing.
  QPointer<BrowserTable> self(this);
  nameCell_->onToggle = [self](const QModelIndex& index) {
    if (self) self->toggleRow(index.row());
  };
  // Only the name column has a part that can be pressed. Elsewhere the answer is false at once;
  // inside it NameCell decides from the cell's rectangle and the point.
  table_->onPress = [self](const QPoint& point) {
    if (!self) return false;
    const QModelIndex index = self->table_->indexAt(point);
    if (!index.isValid() || index.column() != static_cast<int>(BrowserColumn::name)) return false;
    return self->nameCell_->press(index, self->table_->visualRect(index), point);
  };
  table_->onArrow = [self](bool right) { return self && self->arrowPressed(right); };
  table_->onEnds = [self](bool end) { return self && self->endPressed(end); };
  table_->onSpace = [self] {
    if (!self) return;
    if (const auto model = self->model_.lock()) startTask(*model, model->previewSelection());
  };
  table_->onReturn = [self] {
    if (!self) return;
    if (const auto model = self->model_.lock()) startTask(*model, model->downloadSelection());
  };
  buildMenu();

  scroller_ = new ListScroller(this);
  scroller_->onKnob = [self](double value) { return self && self->knobMoved(value); };
  scroller_->onPage = [self](bool down) { return self && self->pageClicked(down); };
  // Hidden until placeScroller finds that the list is only a window of a longer one.
  scroller_->hide();

  fitting_ = new FittingScrollView(table_, std::move(minWidths));
  // Besides the widths, this serves a place asked for before the table had a height: restorePlace
  // leaves such a request untaken, and the next layout carries it out.
  fitting_->onLayout = [self] {
    if (!self) return;
    self->fitFilesColumn();
    self->restorePlace();
    // A new height shows another number of rows: the knob's length follows.
    self->refreshKnob();
  };

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(table_, 1);
  layout->addWidget(scroller_);

  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
  // This also fires when the program sets the arrow; sortRequested ignores it while settingSort_
  // is up.
  connect(header, &QHeaderView::sortIndicatorChanged, this,
          [this](int column, Qt::SortOrder order) { sortRequested(column, order); });
  // Rows painted anew may hold a wider count.
  connect(rows_, &QAbstractItemModel::dataChanged, this, [this] { fitFilesColumn(); });
  connect(rows_, &QAbstractItemModel::rowsInserted, this, [this] { fitFilesColumn(); });
  connect(rows_, &QAbstractItemModel::modelReset, this, [this] { fitFilesColumn(); });
  // Scrolling brings rows not measured yet, so the Files / Parts width is checked again. While
  // restorePlace moves the bar the top is not reported from here; it reports once itself when
  // done.
  connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    fitFilesColumn();
    if (!placing_) reportTop();
    refreshKnob();
  });
  connect(table_->verticalScrollBar(), &QScrollBar::sliderPressed, this, [this] {
    if (browser_) browser_->noteScrolling(true);
  });
  connect(table_->verticalScrollBar(), &QScrollBar::sliderReleased, this, [this] {
    if (browser_) browser_->noteScrolling(false);
  });
  connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    // Qt reports double-clicks on rows only, never on the empty space below them.
    if (!index.isValid()) return;
    if (const auto model = model_.lock()) startTask(*model, model->downloadSelection());
  });
  // A drag of a column divider ends with the release: the layout is kept then.
  header->viewport()->installEventFilter(this);
}

// Example: columns needing 612.3 points count as 613; a table 700 wide with a viewport of 686 adds
// 14, so 627 in all.
int BrowserTable::leastWidth() const {
  // Beside the columns: the table's frame and upright scroll bar, and the list's own scroller.
  const int beside = table_->width() - table_->viewport()->width() + (scroller_->isVisible() ? scroller_->width() : 0);
  return static_cast<int>(std::ceil(fitting_->leastWidth())) + std::max(0, beside);
}

// True implies that browser_ is set; knobMoved relies on this and uses it without a test of its
// own.
bool BrowserTable::windowed() const {
  if (!browser_) return false;
  const auto paging = browser_->paging();
  return paging && paging->isPaged();
}

// The watcher stops first, so no change arrives while the table lets go. The columns are saved
// while model_ still names the old model, which is why bind calls this before it stores the new
// one.
void BrowserTable::unbind() {
  watcher_.stop();
  if (!browser_) return;
  saveColumns();
  // A newer table that took over the band hook keeps it.
  if (browser_->pageTable == this) {
    browser_->onPageMoved = nullptr;
    browser_->pageTable = nullptr;
  }
  browser_->noteTableGone();
  browser_.reset();
}

void BrowserTable::bind(const std::shared_ptr<AppModel>& model) {
  unbind();
  model_ = model;
  {
    // Swapping the list can drop selected rows. Nobody is told of it; restorePlace sets the new
    // list's selection later.
    const QSignalBlocker quiet(table_->selectionModel());
    rows_->setBrowser(model ? model->browser() : nullptr);
  }
  if (!model) {
    placeScroller();
    return;
  }
  browser_ = model->browser();
  // The widest text only grows within one list, so a new list must start from nothing.
  filesContent_ = 0;
  // Goes before showModelSort, because the saved header state carries an old sort arrow that the
  // model's sort must replace.
  restoreColumns();
  // Makes the next restorePlace that finds a height take over the model's selection and, without a
  // fresh request, its last top row.
  isNew_ = true;
  // The rows were just taken whole, so the counters start as seen and only later changes redraw.
  seenStructure_ = browser_->structureRevision();
  seenContent_ = browser_->contentRevision();
  seenCount_ = browser_->countRevision();
  showModelSort();
  QPointer<BrowserTable> self(this);
  // Follows a window move at once. If the watcher then brings the same counters, applyRevisions
  // finds nothing changed and returns.
  browser_->onPageMoved = [self] {
    if (!self || !self->browser_) return;
    const auto& b = *self->browser_;
    self->applyRevisions(b.structureRevision(), b.contentRevision(), b.countRevision());
  };
  browser_->pageTable = this;
  browser_->noteScrolling(false);
  placeScroller();
  restorePlace();
  // The starting point followWindowMove compares with at the first window move.
  noteShownRows();
  watcher_ = watchModel(*model, browser_, [self](BrowserModel& b) {
    const auto structure = b.structureRevision();
    const auto content = b.contentRevision();
    const auto count = b.countRevision();
    if (self) self->applyRevisions(structure, content, count);
  });
}

// Rows cut at the top or bottom count as visible. With 24 point rows, a viewport 100 high and the
// bar at 10, the last point lies at 109, in row 4, giving {0, 5}. Where the rows end above the
// bottom edge, rowAt gives -1 and the last row stands in.
std::pair<int, int> BrowserTable::visibleRows() const {
  const int count = rows_->rowCount();
  if (count == 0) return {0, 0};
  const int height = table_->viewport()->height();
  if (height <= 0) return {0, 0};
  const int first = std::max(table_->rowAt(0), 0);
  int last = table_->rowAt(height - 1);
  if (last < 0) last = count - 1;
  return {first, std::max(last - first + 1, 0)};
}

void BrowserTable::reloadVisibleRows() {
  const auto [first, length] = visibleRows();
  if (length > 0) rows_->refreshRows(first, first + length - 1);
}

// Measures only the visible rows, so the cost does not grow with the list. The widest text so far
// is kept, so the column does not shrink again while scrolling. A text of 41.3 points needs 42 + 4
// = 46; under a heading of 60 the column stays at 60.
void BrowserTable::fitFilesColumn() {
  constexpr int files = static_cast<int>(BrowserColumn::files);
  const auto [first, length] = visibleRows();
  const QFontMetricsF metrics(table_->font());
  for (int row = first; row < first + length; ++row) {
    const QString text = rows_->index(row, files).data(Qt::DisplayRole).toString();
    // TextCell keeps 2 points free on either side of its text; the text is cut at a part of a point.
    if (!text.isEmpty())
      filesContent_ = std::max(filesContent_, static_cast<int>(std::ceil(metrics.horizontalAdvance(text))) + 4);
  }
  const BrowserWidth least = browserColumnWidth(table_, files);
  fitting_->setNatural(files, std::max(least.natural, filesContent_));
}

// The widest change wins: a new structure covers count and content, a new count covers content, so
// the covered counters are marked as seen too. They are stored before the work starts, so a nested
// call with the same numbers ends at once.
void BrowserTable::applyRevisions(std::int64_t structure, std::int64_t content, std::int64_t count) {
  if (!browser_) return;
  if (structure != seenStructure_) {
    seenStructure_ = structure;
    seenContent_ = content;
    seenCount_ = count;
    showModelSort();
    // From here on rows and selection change by the program; selectionChanged must not send that
    // back as the user's choice.
    settingSelection_ = true;
    // Must run before the rows are reloaded and before noteShownRows, as it reads the old window
    // from shownRows_.
    followWindowMove();
    reloadShownRows();
    selectRows(browser_->selectedDisplayRows());
    // Taking the request uses it up. The row is tested against the count just taken, so a request
    // beyond the rows is dropped.
    if (const auto reveal = browser_->takeRevealRequest(); reveal && *reveal >= 0 && *reveal < rows_->rowCount()) {
      const QModelIndex shown = rows_->index(static_cast<int>(*reveal), 0);
      // The keys go on from the row shown.
      table_->selectionModel()->setCurrentIndex(shown, QItemSelectionModel::NoUpdate);
      settingSelection_ = false;
      placeScroller();
      restorePlace();
      // Comes after restorePlace, so that the row to reveal is in view whatever top row was put
      // back.
      table_->scrollTo(shown);
    } else {
      settingSelection_ = false;
      placeScroller();
      restorePlace();
    }
  } else if (count != seenCount_) {
    seenCount_ = count;
    seenContent_ = content;
    // Rows come and go at the end; a selected row dropped there is not the user's choice.
    settingSelection_ = true;
    rows_->takeCount();
    settingSelection_ = false;
    reloadVisibleRows();
    placeScroller();
  } else if (content != seenContent_) {
    seenContent_ = content;
    reloadVisibleRows();
  } else {
    return;
  }
  // Last, since the notes must describe the rows as they now stand, for the next window move.
  noteShownRows();
  refreshKnob();
}

void BrowserTable::noteShownRows() {
  if (!browser_) return;
  const auto paging = browser_->paging();
  shownRows_.generation = browser_->generation();
  shownRows_.moves = browser_->pageMoves();
  shownRows_.start = paging ? paging->start : 0;
  shownRows_.opened.clear();
  for (const auto& e : browser_->expansions()) shownRows_.opened.emplace_back(e.setIndex, e.rows());
}

void BrowserTable::followWindowMove() {
  const auto paging = browser_->paging();
  const std::int64_t start = paging ? paging->start : 0;
  // Only a move of the same list's window: a rebuilt list's rows are other sets anyway.
  if (browser_->generation() != shownRows_.generation || browser_->pageMoves() == shownRows_.moves ||
      start == shownRows_.start) {
    return;
  }
  const ShownRows before = shownRows_;
  // Rows that places may move to have to exist first. A shorter list is cut later, in
  // reloadShownRows.
  if (browser_->rowCount() > rows_->rowCount()) rows_->takeCount();
  // The selection is taken from the model right after: Qt need not carry it row by row.
  table_->selectionModel()->clearSelection();
  const std::int64_t sets = browser_->setCount();
  rows_->followRows([&](int display) {
    // The set the row showed (and how far under it), from the window as it was.
    std::int64_t set = -1;
    std::int64_t depth = 0;
    std::int64_t above = 0;
    // The walk expects the opened sets in ascending order. With set 3 opened over 5 rows, row 6 is
    // set 3 at depth 3, while row 10 lies past it and is set 10 - 5 = 5.
    for (const auto& [index, under] : before.opened) {
      const std::int64_t at = index + above;
      if (display <= at) break;
      if (display <= at + under) {
        set = index;
        depth = display - at;
        break;
      }
      above += under;
    }
    if (set < 0) set = display - above;
    // From the old window's index to the list's, then to the new window's: set 3 of a window
    // starting at 100 is set 2 of one starting at 101. Outside the new window the place is given
    // up with -1.
    const std::int64_t now = before.start + set - start;
    if (now < 0 || now >= sets) return -1;
    // The depth is limited to the rows now under the set, so a place under a set closed since
    // lands on the set's own row.
    const std::int64_t row = browser_->displayIndex(now) + std::min(browser_->rowsUnder(now), depth);
    return row <= INT_MAX ? static_cast<int>(row) : -1;
  });
}

void BrowserTable::reloadShownRows() {
  rows_->takeCount();
  // Qt prepares no rows beyond the visible ones: those are all there is to redraw.
  reloadVisibleRows();
}

void BrowserTable::showModelSort() {
  // While a sort the user asked for is under way, the header keeps showing that one; sortRequested
  // calls here again when it ends.
  if (!browser_ || sortOnItsWay_ > 0) return;
  rows_->setPosterEmail(browser_->sort() == SetSort::posterEmail);
  const int column = BrowserColumns::ofSort(browser_->sort());
  const Qt::SortOrder order = browser_->ascending() ? Qt::AscendingOrder : Qt::DescendingOrder;
  // Noted even when the arrow already stands right: sortRequested puts this sort back after a
  // click on a column that does not sort.
  shownSortColumn_ = column;
  shownSortOrder_ = order;
  QHeaderView* header = table_->horizontalHeader();
  if (header->sortIndicatorSection() == column && header->sortIndicatorOrder() == order) return;
  settingSort_ = true;
  header->setSortIndicator(column, order);
  settingSort_ = false;
}

// The ranges exclude their end: {2, 5} selects rows 2, 3 and 4. Rows beyond the table are clipped,
// and no ranges at all clear the selection. Callers raise settingSelection_ around it.
void BrowserTable::selectRows(const IndexRanges& displayRows) {
  const int count = rows_->rowCount();
  QItemSelection selection;
  for (const auto& [lo, hi] : displayRows.within(0, count).ranges()) {
    selection.select(rows_->index(static_cast<int>(lo), 0), rows_->index(static_cast<int>(hi - 1), BrowserColumns::count - 1));
  }
  table_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Goes by Qt's ranges rather than by rows, so a long run selected at once is one step. Qt's bottom
// row is included, hence the + 1.
IndexRanges BrowserTable::selectedRows() const {
  IndexRanges rows;
  for (const auto& range : table_->selectionModel()->selection()) rows.insert(range.top(), range.bottom() + 1);
  return rows;
}

void BrowserTable::restorePlace() {
  // Returns before the request is taken, so it is still there once the table has a height.
  if (!browser_ || table_->viewport()->height() <= 0) return;
  auto top = browser_->takeTopRequest();
  if (isNew_) {
    isNew_ = false;
    if (!top) top = browser_->lastTop();
    const auto wanted = browser_->selectedDisplayRows();
    // An equal selection is left alone, which spares the table a needless clear and select.
    if (!(wanted.ranges() == selectedRows().ranges())) {
      settingSelection_ = true;
      selectRows(wanted);
      settingSelection_ = false;
    }
  }
  if (!top) return;
  table_->tile();
  const int count = rows_->rowCount();
  int y = 0;
  if (count > 0) {
    // The smaller value is found in 64 bits before narrowing. Row 900 of a list that now has 500
    // becomes row 499.
    const int r = static_cast<int>(std::min<std::int64_t>(top->row, count - 1));
    const int height = table_->rowHeight(r);
    double inset = top->inset;
    // Keeps the top edge inside the row: an inset of 30 in a row 24 high becomes 23, and a row
    // without height gets 0.
    if (inset > height - 1) inset = height - 1 < 0 ? 0 : height - 1;
    if (inset < 0) inset = 0;
    y = table_->verticalHeader()->sectionPosition(r) + static_cast<int>(inset);
  }
  QScrollBar* bar = table_->verticalScrollBar();
  placing_ = true;
  bar->setValue(std::clamp(y, bar->minimum(), bar->maximum()));
  placing_ = false;
  // Reports the place really reached, after the limits above, and does so even when the bar did
  // not move and sent no signal.
  reportTop();
}

void BrowserTable::placeScroller() {
  const bool whole = !windowed();
  scroller_->setVisible(!whole);
  // The bar is only hidden: it keeps its range and value, and pageClicked still scrolls through
  // it.
  table_->setVerticalScrollBarPolicy(whole ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void BrowserTable::refreshKnob() {
  // isVisibleTo asks whether placeScroller hid the scroller, so the knob is set even while the
  // whole table is not on screen yet.
  if (!scroller_->isVisibleTo(this)) return;
  if (const auto knob = knobPosition()) scroller_->setKnob(knob->first, knob->second);
}

// Without a model, a store or a saved layout, the columns keep the widths they have.
void BrowserTable::restoreColumns() {
  const auto model = model_.lock();
  if (!model) return;
  const auto& store = model->settings().defaults();
  if (!store) return;
  const auto value = store->object(settingsKey);
  if (!value || !value->data()) return;
  const QByteArray state = QByteArray::fromStdString(value->data()->bytes);
  // The saved sort indicator is not a request: the model's sort is shown right after.
  settingSort_ = true;
  table_->horizontalHeader()->restoreState(state);
  settingSort_ = false;
  if (const auto dragged = store->object(draggedKey); dragged && dragged->text()) {
    // Parts that are not numbers are passed over: "2,x,3" marks columns 2 and 3.
    for (const QString& column : QString::fromStdString(*dragged->text()).split(',', Qt::SkipEmptyParts)) {
      bool number = false;
      const int c = column.toInt(&number);
      if (number) fitting_->keepAsDragged(c);
    }
  }
}

// Runs at unbinding and at each release of the mouse on the header, plain clicks included, so each
// value is compared with the stored one and written only when it differs.
void BrowserTable::saveColumns() {
  const auto model = model_.lock();
  if (!model) return;
  const auto& store = model->settings().defaults();
  if (!store) return;
  std::string dragged;
  for (const int c : fitting_->dragged()) dragged += (dragged.empty() ? "" : ",") + decimal(c);
  if (const auto kept = store->object(draggedKey); !kept || !kept->text() || *kept->text() != dragged) {
    store->set(SettingsValue(dragged), draggedKey);
  }
  const QByteArray state = table_->horizontalHeader()->saveState();
  const SettingsValue value(SettingsValue::Data{state.toStdString()});
  if (const auto kept = store->object(settingsKey); kept && *kept == value) return;
  store->set(value, settingsKey);
  store->synchronize();
}

bool BrowserTable::eventFilter(QObject* watched, QEvent* event) {
  // The event is only observed: it goes on to the header, which still needs the release to end its
  // drag or click.
  if (watched == table_->horizontalHeader()->viewport() && event->type() == QEvent::MouseButtonRelease) saveColumns();
  return QWidget::eventFilter(watched, event);
}

void BrowserTable::buildMenu() {
  menu_ = new QMenu(this);
  menu_->addAction(QStringLiteral("Open"), this, [this] { menuOpen(); });
  menu_->addAction(QStringLiteral("Download"), this, [this] { menuDownload(); });
  menu_->addAction(QStringLiteral("Preview"), this, [this] { menuPreview(); });
  menu_->addAction(QString::fromUtf8(ArticleWords::readArticle), this, [this] { menuRead(); });
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  // popup returns at once, so the row under the pointer is noted first, in clickedRow_, for the
  // action chosen later. For a scroll area this point is in the viewport's coordinates, which is
  // why the viewport maps it to the screen.
  connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
    menuRequested(point);
    menu_->popup(table_->viewport()->mapToGlobal(point));
  });
}

}  // namespace plimsa::ui
