// FittingScrollView: fits a table's column widths to the width it is shown at. The first
// column is the flexible one: it takes all spare width, and when the columns are too wide the
// others shrink from the last one leftwards to their minimum widths before it does. Each
// column keeps a natural width: the width it had at the first fit, changed only by the user
// dragging its divider (never the first column's), so a window made narrow and then wide
// again gives the columns back their widths.
//
// It watches the table's viewport: every resize is a layout pass (onLayout first, then the
// fit when the width changed, or one corrective fit when the columns do not fill an
// unchanged width). A width of 0 or below (a collapsed pane) never fits.
#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <set>
#include <vector>

class QTableView;

namespace plimsa::ui {

class FittingScrollView : public QObject {
 public:
  struct Column {
    double width = 0;     // the natural width (or the current one when it has none)
    double minWidth = 0;
  };
  // The widths of `columns` fitted into `width`, the first column flexible. `overhead` is the
  // space the table uses beside the columns themselves.
  static std::vector<double> fitColumns(const std::vector<Column>& columns, double width, double overhead);

  // Watches `table` (its header's sections are the columns); `minWidths` by column.
  FittingScrollView(QTableView* table, std::vector<int> minWidths);

  // Run on every layout pass before the fit.
  std::function<void()> onLayout;

  // One layout pass at the viewport's present width.
  void layoutPass();
  // A column's natural width from what it holds now, unless the user dragged its divider;
  // the columns are fitted again at once.
  void setNatural(int column, double width);
  double fittedWidth() const noexcept { return fittedWidth_; }
  // The columns' least widths together: narrower, the table scrolls sideways.
  double leastWidth() const;
  bool refitted() const noexcept { return refitted_; }
  const std::map<int, double>& natural() const noexcept { return natural_; }
  // The columns whose divider the user dragged: their widths stay as dragged.
  const std::set<int>& dragged() const noexcept { return dragged_; }
  // Keeps a column at its present width, as after a drag (a width dragged in an earlier session).
  void keepAsDragged(int column);
  // How many fits changed the columns; for tests of when a fit runs.
  int fits() const noexcept { return fits_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fit(double width);
  void columnResized(int column, int newWidth);
  double columnsEdge() const;

  QTableView* table_;
  std::vector<int> minWidths_;
  double fittedWidth_ = -1;
  std::map<int, double> natural_;
  std::set<int> dragged_;
  bool fitting_ = false;
  bool refitted_ = false;
  int fits_ = 0;
};

}  // namespace plimsa::ui
