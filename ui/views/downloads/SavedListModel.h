// SavedListModel: the Saved list's shown rows for the QListView, each with what its painted
// row shows. The same rows in the same order only repaint the ones that changed.
#pragma once

#include <QAbstractListModel>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/db/DownloadRecords.h"
#include "ui/views/downloads/SavedRowView.h"

namespace plimsa::ui {

class SavedListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  void setRows(std::vector<SavedRow> rows, std::vector<SavedRowView::Content> contents);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const SavedRow& rowAt(int row) const { return rows_.at(static_cast<std::size_t>(row)); }
  const SavedRowView::Content& contentAt(int row) const { return contents_.at(static_cast<std::size_t>(row)); }
  std::optional<int> rowOf(std::int64_t id) const;

 private:
  std::vector<SavedRow> rows_;
  std::vector<SavedRowView::Content> contents_;
};

}  // namespace plimsa::ui
