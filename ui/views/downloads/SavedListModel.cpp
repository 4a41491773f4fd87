/*
 * Keeps rows and their painted contents in two parallel vectors, where one index names the same
 * download in both. An update either replaces both inside a model reset or changes single entries
 * and announces each one.
 */
#include "ui/views/downloads/SavedListModel.h"

#include <QString>

namespace plimsa::ui {

void SavedListModel::setRows(std::vector<SavedRow> rows, std::vector<SavedRowView::Content> contents) {
  bool sameIds = rows.size() == rows_.size();
  // Order counts: ids 1, 2 replaced by 2, 1 take the reset. The size test comes first, so rows_[i]
  // stays in range.
  for (std::size_t i = 0; sameIds && i < rows.size(); ++i) sameIds = rows[i].id == rows_[i].id;
  if (!sameIds) {
    beginResetModel();
    rows_ = std::move(rows);
    contents_ = std::move(contents);
    endResetModel();
    return;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] == rows_[i] && contents[i] == contents_[i]) continue;
    rows_[i] = std::move(rows[i]);
    contents_[i] = std::move(contents[i]);
    const QModelIndex at = index(static_cast<int>(i));
    emit dataChanged(at, at);
  }
}

int SavedListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SavedListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
    return QString::fromStdString(rows_[static_cast<std::size_t>(index.row())].title);
  }
  return {};
}

std::optional<int> SavedListModel::rowOf(std::int64_t id) const {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].id == id) return static_cast<int>(i);
  }
  return std::nullopt;
}

}  // namespace plimsa::ui
