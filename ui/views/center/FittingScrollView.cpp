/*
 * Keeps a table's columns fitted to its viewport. Resize and show events lead to layoutPass, which
 * decides whether a fit is due; fit feeds the natural widths through fitColumns and resizes the
 * header's sections. The fitting_ flag marks the fit's own changes, so that the sectionResized
 * signals they cause are not taken for the user's.
 */
#include "ui/views/center/FittingScrollView.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <cmath>

namespace plimsa::ui {

std::vector<double> FittingScrollView::fitColumns(const std::vector<Column>& columns, double width, double overhead) {
  std::vector<double> targets;
  if (columns.empty()) return targets;
  for (const auto& column : columns) targets.push_back(column.width);
  // The first column's given width is ignored: it starts at its minimum or 160, whichever is more.
  // With widths 300, 100, 80, minimums 120, 60, 60 and a width of 300 the sum is 340; the last two
  // give 20 each, for 160, 80, 60. At 500 the first takes the spare 160 and becomes 320.
  targets[0] = std::max(columns[0].minWidth, 160.0);
  double sum = 0;
  for (const double t : targets) sum += t;
  double overflow = sum - (width - overhead);
  const auto shrink = [&](std::size_t i) {
    if (overflow <= 0) return;
    const double room = targets[i] - columns[i].minWidth;
    // A column already below its minimum gives nothing and is not widened either.
    const double by = room < 0 ? 0 : std::min(room, overflow);
    targets[i] -= by;
    overflow -= by;
  };
  // Stopping at 1 keeps the unsigned index from wrapping below 0. Overflow left after all minimums
  // stays, and the table scrolls.
  for (std::size_t i = columns.size() - 1; i >= 1; --i) shrink(i);
  shrink(0);
  if (overflow < 0) targets[0] += -overflow;
  return targets;
}

FittingScrollView::FittingScrollView(QTableView* table, std::vector<int> minWidths)
    : QObject(table), table_(table), minWidths_(std::move(minWidths)) {
  table_->viewport()->installEventFilter(this);
  table_->installEventFilter(this);
  connect(table_->horizontalHeader(), &QHeaderView::sectionResized, this,
          [this](int column, int, int newWidth) { columnResized(column, newWidth); });
}

bool FittingScrollView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_->viewport() && event->type() == QEvent::Resize) {
    layoutPass();
  } else if (watched == table_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
    // The scroll area sizes its viewport after its own resize, and while it is first shown
    // without telling the viewport: one more pass once that is done.
    QMetaObject::invokeMethod(this, [this] { layoutPass(); }, Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

double FittingScrollView::leastWidth() const {
  double sum = 0;
  for (const int least : minWidths_) sum += least;
  return sum;
}

double FittingScrollView::columnsEdge() const {
  const QHeaderView* header = table_->horizontalHeader();
  double edge = 0;
  for (int c = 0; c < header->count(); ++c) edge += header->sectionSize(c);
  return edge;
}

void FittingScrollView::layoutPass() {
  if (onLayout) onLayout();
  const double width = table_->viewport()->width();
  if (width <= 0 || table_->horizontalHeader()->count() == 0) return;
  const double change = std::abs(width - fittedWidth_);
  if (change <= 0.01) {
    // The sections begin at the viewport's edge: they fill it when they end at its width.
    if (std::abs(columnsEdge() - width) <= 0.01 || refitted_) return;
  }
  // Set only by a fit at an unchanged width, which allows one correction per width. Without it,
  // columns that cannot fill the width, such as those held at their minimums, would be fitted on
  // every pass.
  refitted_ = change <= 0.01;
  fittedWidth_ = width;
  fitting_ = true;
  fit(width);
  fitting_ = false;
}

void FittingScrollView::setNatural(int column, double width) {
  // A dragged width outranks the content's, and the first column has no natural width to set.
  // Before the first fit the value is only stored.
  if (column <= 0 || dragged_.count(column) || (natural_.count(column) && natural_[column] == width)) return;
  natural_[column] = width;
  if (fittedWidth_ <= 0 || fitting_) return;
  fitting_ = true;
  fit(fittedWidth_);
  fitting_ = false;
}

void FittingScrollView::keepAsDragged(int column) {
  QHeaderView* header = table_->horizontalHeader();
  if (column <= 0 || column >= header->count()) return;
  natural_[column] = header->sectionSize(column);
  dragged_.insert(column);
}

void FittingScrollView::fit(double width) {
  QHeaderView* header = table_->horizontalHeader();
  const int count = header->count();
  std::vector<Column> columns;
  for (int c = 0; c < count; ++c) {
    // The first fit takes the present width as natural; later fits start from that value and not
    // from the shrunken section.
    if (!natural_.count(c)) natural_[c] = header->sectionSize(c);
    const double least = c < static_cast<int>(minWidths_.size()) ? minWidths_[static_cast<std::size_t>(c)] : 0;
    columns.push_back({natural_[c], least});
  }
  // Qt's sections lie side by side from the viewport's edge: nothing beside them.
  const auto targets = fitColumns(columns, width, 0);
  bool changed = false;
  for (int c = 0; c < count; ++c) {
    const int target = static_cast<int>(std::lround(targets[static_cast<std::size_t>(c)]));
    if (std::abs(target - header->sectionSize(c)) > 0) {
      header->resizeSection(c, target);
      changed = true;
    }
  }
  if (changed) ++fits_;
}

void FittingScrollView::columnResized(int column, int newWidth) {
  // The fit's own changes, and the flexible first column, are never learned; nor are changes
  // made by code (a restored layout) outside a drag.
  if (fitting_ || column == 0) return;
  // A held mouse button is what tells a drag from a change made by code.
  if (QGuiApplication::mouseButtons() == Qt::NoButton) return;
  natural_[column] = newWidth;
  dragged_.insert(column);
}

}  // namespace plimsa::ui
