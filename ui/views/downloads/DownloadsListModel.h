// DownloadsListModel: the Downloads list's rows in the model's chosen order, each with what
// its painted row shows.
#pragma once

#include "core/db/DownloadRecords.h"
#include "ui/views/downloads/DownloadRowView.h"
#include "ui/views/downloads/RowListModel.h"

namespace plimsa::ui {

class DownloadsListModel : public RowListModel<DownloadRow, DownloadRowView::Content> {
 public:
  using RowListModel::RowListModel;
};

}  // namespace plimsa::ui
