// DownloadsListModel: the Downloads list's rows for the QListView, in the model's chosen
// order, each with what its painted row shows. A new list with the same downloads in the same
// order only repaints the rows that changed, so the selection and the scroll place stay.
#pragma once

#include <QAbstractListModel>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/db/DownloadRecords.h"
#include "ui/views/downloads/DownloadRowView.h"

namespace plimsa::ui {

class DownloadsListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  void setRows(std::vector<DownloadRow> rows, std::vector<DownloadRowView::Content> contents);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const DownloadRow& rowAt(int row) const { return rows_.at(static_cast<std::size_t>(row)); }
  const DownloadRowView::Content& contentAt(int row) const { return contents_.at(static_cast<std::size_t>(row)); }
  std::optional<int> rowOf(std::int64_t id) const;

 private:
  std::vector<DownloadRow> rows_;
  std::vector<DownloadRowView::Content> contents_;
};

}  // namespace plimsa::ui
