// RowListModel: a list's shown rows for a QListView, each with what its painted row shows.
// A new list with the same rows in the same order only repaints the rows that changed, so the
// selection and the scroll place stay; any other list resets the view.
#pragma once

#include <QAbstractListModel>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/views/text/PlainText.h"

namespace plimsa::ui {

template <typename Row, typename Content>
class RowListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  void setRows(std::vector<Row> rows, std::vector<Content> contents) {
    bool sameIds = rows.size() == rows_.size();
    for (std::size_t i = 0; sameIds && i < rows.size(); ++i) sameIds = rows[i].id == rows_[i].id;
    if (!sameIds) {
      this->beginResetModel();
      rows_ = std::move(rows);
      contents_ = std::move(contents);
      this->endResetModel();
      return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i] == rows_[i] && contents[i] == contents_[i]) continue;
      rows_[i] = std::move(rows[i]);
      contents_[i] = std::move(contents[i]);
      const QModelIndex at = this->index(static_cast<int>(i));
      emit this->dataChanged(at, at);
    }
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
      return qt(rows_[static_cast<std::size_t>(index.row())].title);
    }
    // The whole title (and the detail line of a row that has one), for a row narrow enough
    // to cut them.
    if (role == Qt::ToolTipRole) {
      const auto at = static_cast<std::size_t>(index.row());
      QString tip = qt(rows_[at].title);
      if constexpr (requires(const Content& c) { c.detail; }) tip += QLatin1Char('\n') + qt(contents_[at].detail);
      return plainToolTip(tip);
    }
    return {};
  }

  const Row& rowAt(int row) const { return rows_.at(static_cast<std::size_t>(row)); }
  const Content& contentAt(int row) const { return contents_.at(static_cast<std::size_t>(row)); }

  std::optional<int> rowOf(std::int64_t id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].id == id) return static_cast<int>(i);
    }
    return std::nullopt;
  }

 private:
  std::vector<Row> rows_;
  std::vector<Content> contents_;
};

}  // namespace plimsa::ui
