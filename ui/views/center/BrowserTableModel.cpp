/*
 * Answers a Qt view's questions about rows, cells and headers from a shared list model, and turns
 * changes of that list into the signals a view needs. A cell request runs from data through
 * cellAt, which looks in the kept cells, to makeFill, which reads the row through rowAt and hands
 * it to BrowserCells. Every change to the list's identity, size or order drops the kept values
 * before views are told to read again. The count told to Qt can trail the list's own until
 * takeCount runs, so cell lookups test both.
 */
#include "ui/views/center/BrowserTableModel.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "core/base/Clock.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/center/CompleteCell.h"
#include "ui/views/center/TextCell.h"

namespace plimsa::ui {

namespace {

// Qt counts rows in int, so a wider count is cut to fit: -1 becomes 0, and 3,000,000,000 becomes
// 2,147,483,647.
int browserTableRows(std::int64_t count) { return static_cast<int>(std::clamp<std::int64_t>(count, 0, INT_MAX)); }

}  // namespace

BrowserTableModel::BrowserTableModel(QObject* parent) : QAbstractTableModel(parent) {
  // A caller can replace this clock; an empty function is read as second 0 wherever the time is
  // needed.
  now = [] { return unixSeconds(); };
}

void BrowserTableModel::setBrowser(std::shared_ptr<BrowserModel> browser) {
  beginResetModel();
  browser_ = std::move(browser);
  // Set between the begin and end of the reset, so that views asking for the row count after it
  // get the new list's count.
  shown_ = browser_ ? browserTableRows(browser_->rowCount()) : 0;
  forget();
  endResetModel();
}

// With 10 rows shown, a count of 13 inserts rows 10 to 12 and a count of 7 removes rows 7 to 9. An
// equal count emits nothing, so rows whose content alone changed must be announced through
// refreshRows. The shown count changes only after the begin call, because Qt needs the old count
// to hold until then.
void BrowserTableModel::takeCount() {
  forget();
  const int count = browser_ ? browserTableRows(browser_->rowCount()) : 0;
  if (count > shown_) {
    beginInsertRows({}, shown_, count - 1);
    shown_ = count;
    endInsertRows();
  } else if (count < shown_) {
    beginRemoveRows({}, count, shown_ - 1);
    shown_ = count;
    endRemoveRows();
  }
}

void BrowserTableModel::followRows(const std::function<int(int)>& to) {
  // A row move, not a new model: the column header keeps its widths and sort indicator.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Read after the signal above, since views may save their places as persistent indexes in answer
  // to it, and those must move too.
  const QModelIndexList from = persistentIndexList();
  QModelIndexList moved;
  moved.reserve(from.size());
  for (const QModelIndex& kept : from) {
    const int row = to(kept.row());
    // A row that has no new place still adds an invalid index: the two lists are paired by
    // position and must stay equally long.
    moved.push_back(row >= 0 && row < shown_ ? index(row, kept.column()) : QModelIndex());
  }
  changePersistentIndexList(from, moved);
  forget();
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void BrowserTableModel::refreshRows(int first, int last) {
  forget();
  // With 20 rows shown, a request for -3 to 50 redraws 0 to 19. With none shown, last becomes -1
  // and nothing is emitted.
  first = std::max(first, 0);
  last = std::min(last, shown_ - 1);
  if (first > last) return;
  emit dataChanged(index(first, 0), index(last, columnCount() - 1));
}

void BrowserTableModel::setPosterEmail(bool email) {
  if (posterEmail_ == email) return;
  posterEmail_ = email;
  const int poster = static_cast<int>(BrowserColumn::poster);
  emit headerDataChanged(Qt::Horizontal, poster, poster);
}

// The second the dates were told in can stay as it is, because an empty date map is right for any
// second.
void BrowserTableModel::forget() {
  memoKey_.reset();
  fills_.clear();
  dates_.clear();
  fillsKey_.reset();
}

// The reference points at the single kept row, which the next call for another row overwrites, so
// use it before asking again. The caller must already have checked that a list is set and that the
// row is in range.
const BrowserRow& BrowserTableModel::rowAt(int display) const {
  const auto key = std::make_tuple(display, browser_->structureRevision(), browser_->contentRevision(),
                                   browser_->countRevision());
  if (memoKey_ != key) {
    // The row is drawn: a missing page starts loading and comes back as a placeholder.
    memo_ = browser_->row(display, true);
    memoKey_ = key;
    asked_.insert(display);
  }
  return memo_;
}

const BrowserTableModel::Cell& BrowserTableModel::cellAt(int row, int column) const {
  static const Cell none;
  // The list may have shrunk before takeCount told Qt, so a row that is still shown can lie past
  // its end; it gets the blank cell.
  if (!browser_ || row < 0 || row >= shown_ || row >= browser_->rowCount() || column < 0 ||
      column >= BrowserColumns::count) {
    return none;
  }
  const auto kind = BrowserColumns::at(column).column;
  const auto made = [&] {
    Cell cell{makeFill(row, kind), {}};
    cell.text = qt(cell.fill.text);
    return cell;
  };
  // A painted cell is asked for several roles, and again at every paint; the cells of rows
  // on screen are worked out once while the list stands still. Dates move with the clock:
  // theirs are kept for the second they were told in.
  const FillsKey key{browser_->structureRevision(), browser_->contentRevision(), browser_->countRevision(),
                     static_cast<int>(browser_->sort())};
  if (fillsKey_ != key) {
    fills_.clear();
    dates_.clear();
    fillsKey_ = key;
  }
  auto* kept = &fills_;
  if (kind == BrowserColumn::date) {
    const std::int64_t second = now ? now() : 0;
    if (datesAt_ != second) {
      dates_.clear();
      datesAt_ = second;
    }
    // Dates have their own map so that a new second drops them alone and leaves the other columns'
    // cells kept.
    kept = &dates_;
  }
  // Column is always below the column count, so no two cells share a number. Widening before the
  // multiplication keeps high rows from overflowing int.
  const std::int64_t at = static_cast<std::int64_t>(row) * BrowserColumns::count + column;
  if (const auto found = kept->find(at); found != kept->end()) return found->second;
  // Enough for every row a screen shows, however tall.
  if (kept->size() >= keptFills) kept->clear();
  return kept->emplace(at, made()).first->second;
}

// Hands out a copy, which a later clearing of the maps cannot touch.
CellFill BrowserTableModel::fillAt(int row, int column) const { return cellAt(row, column).fill; }

CellFill BrowserTableModel::makeFill(int row, BrowserColumn kind) const {
  const BrowserRow& shown = rowAt(row);
  CellContext context;
  context.sort = browser_->sort();
  if (kind == BrowserColumn::name && shown.kind == BrowserRow::Kind::file) context.underTitle = browser_->isTitle(shown.index);
  if (kind == BrowserColumn::date) {
    context.now = now ? now() : 0;
    context.calendar = DateCalendar::current();
    context.locale = interfaceLocale();
  }
  return BrowserCells::fill(shown, kind, context);
}

// The table is flat: a valid parent is a cell, and cells have no children.
int BrowserTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

int BrowserTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : BrowserColumns::count;
}

QVariant BrowserTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  switch (role) {
    case TextCell::fillRole: return QVariant::fromValue(fillAt(index.row(), index.column()));
    // Shared, not copied: the cells paint it at every frame.
    case Qt::DisplayRole: return cellAt(index.row(), index.column()).text;
    case Qt::ToolTipRole: {
      const auto tip = fillAt(index.row(), index.column()).toolTip;
      if (!tip) return {};
      return plainToolTip(qtLines(*tip));
    }
    case Qt::AccessibleTextRole: {
      const auto fill = fillAt(index.row(), index.column());
      // This column is read out as a fixed name, and its value goes into the description role
      // below.
      if (BrowserColumns::at(index.column()).column == BrowserColumn::complete) return QStringLiteral("Complete");
      return qt(fill.accessibleText.empty() ? fill.text : fill.accessibleText);
    }
    case Qt::AccessibleDescriptionRole: {
      const auto fill = fillAt(index.row(), index.column());
      if (BrowserColumns::at(index.column()).column == BrowserColumn::complete) {
        return qt(CompleteCell::look(fill.fraction, fill.complete).accessibleValue);
      }
      return qt(fill.accessibleHelp);
    }
    default: return {};
  }
}

QVariant BrowserTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= BrowserColumns::count) return {};
  const auto& info = BrowserColumns::at(section);
  switch (role) {
    case Qt::DisplayRole:
      if (info.column == BrowserColumn::poster && posterEmail_) return QStringLiteral("Poster Email");
      return QString::fromUtf8(info.title);
    case Qt::InitialSortOrderRole:
      // Enums go out as int, the form in which Qt's header reads them back.
      return static_cast<int>(info.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    case Qt::TextAlignmentRole:
      return static_cast<int>((info.column == BrowserColumn::size ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    default: return {};
  }
}

Qt::ItemFlags BrowserTableModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace plimsa::ui
