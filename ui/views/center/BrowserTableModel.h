// BrowserTableModel: the Qt table model under the set list. It holds no rows: every cell it
// is asked for comes from the list model's row at that moment (the last row asked, and the
// cells worked out from the rows on screen, are kept only while the list model's counters
// stand still, since a painted cell is asked for several roles at every paint). Its row count is the one the table last applied, so that Qt hears of every
// change of it through insertions and removals at the end.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "ui/model/browser/BrowserModel.h"
#include "ui/model/browser/IndexRanges.h"
#include "ui/views/center/BrowserCells.h"

namespace plimsa::ui {

class BrowserTableModel : public QAbstractTableModel {
 public:
  explicit BrowserTableModel(QObject* parent = nullptr);

  // Seconds since 1970 that the dates are told against.
  std::function<std::int64_t()> now;

  // Shows the list of `browser` from scratch (none: no rows).
  void setBrowser(std::shared_ptr<BrowserModel> browser);
  const std::shared_ptr<BrowserModel>& browser() const noexcept { return browser_; }

  // Takes the list model's row count, adding or removing rows at the end.
  void takeCount();
  // The rows now stand for other entries of the list (its band moved): Qt's current row,
  // selection anchor and other kept places go to the row `to` gives for their old one (none
  // below 0). The row count stays.
  void followRows(const std::function<int(int)>& to);
  // Redraws rows first ... last (inclusive) in every column.
  void refreshRows(int first, int last);
  // The header of the poster column names the e-mail sort.
  void setPosterEmail(bool email);
  bool posterEmail() const noexcept { return posterEmail_; }

  // What the cell shows now; its text, as shown, is the display role.
  CellFill fillAt(int row, int column) const;
  // The display rows asked of the list model since the last clear; for the tests. A clear
  // also forgets the cells worked out, so that the next paint asks for its rows again.
  const IndexRanges& asked() const noexcept { return asked_; }
  void clearAsked() {
    asked_.clear();
    forget();
  }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  // The most cells kept worked out.
  static constexpr std::size_t keptFills = 4096;
  using FillsKey = std::tuple<std::int64_t, std::int64_t, std::int64_t, int>;
  struct Cell {
    CellFill fill;
    QString text;
  };

  const BrowserRow& rowAt(int display) const;
  const Cell& cellAt(int row, int column) const;
  CellFill makeFill(int row, BrowserColumn kind) const;
  // The rows stand for other entries now: nothing asked before holds.
  void forget();

  std::shared_ptr<BrowserModel> browser_;
  int shown_ = 0;
  bool posterEmail_ = false;
  // The last row asked, with the display row and the counters it was asked under.
  mutable std::optional<std::tuple<int, std::int64_t, std::int64_t, std::int64_t>> memoKey_;
  mutable BrowserRow memo_;
  // The cells worked out under the list's counters and sort of `fillsKey_`, by row and column.
  mutable std::unordered_map<std::int64_t, Cell> fills_;
  mutable std::optional<FillsKey> fillsKey_;
  // The date cells, worked out in the second `datesAt_`.
  mutable std::unordered_map<std::int64_t, Cell> dates_;
  mutable std::int64_t datesAt_ = 0;
  mutable IndexRanges asked_;
};

}  // namespace plimsa::ui
