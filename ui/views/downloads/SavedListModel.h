// SavedListModel: the Saved list's shown rows, each with what its painted row shows.
#pragma once

#include "core/db/DownloadRecords.h"
#include "ui/views/downloads/RowListModel.h"
#include "ui/views/downloads/SavedRowView.h"

namespace plimsa::ui {

class SavedListModel : public RowListModel<SavedRow, SavedRowView::Content> {
 public:
  using RowListModel::RowListModel;
};

}  // namespace plimsa::ui
