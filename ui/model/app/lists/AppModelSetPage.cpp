// AppModel: the set page, which loads a set's files in pages up to a cap, opening what the
// focus or selection is on, the picture preview of a set, a card or a file, and the Return
// key's download on a card or the set page.
#include "core/engine/Engine.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/engine/EngineLink.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/shelves/ShelvesModel.h"

namespace plimsa::ui {
namespace {

// Runs the set page and the commands that act on the focused card, the selected row or the open
// set. Opening a set clears the page and starts a task that adds the files page by page, checking
// after each read that the same set is still open. The open, preview and Return commands first
// work out which view is in front, through the sidebar entry, openSet_ and activeShelves, and then
// take its focused or selected item. Previews of sets and cards come up in a sheet, those of list
// rows in the preview pane.
const std::shared_ptr<ShelvesModel> noShelves;

bool sameSet(const std::optional<SetRow>& open, std::int64_t id) { return open && open->id == id; }

}  // namespace

void AppModel::open(SetRow set) {
  // The load of the set opened before is stopped first, so its pages do not mix with the new ones.
  if (setFilesTask_) setFilesTask_.cancel();
  setFilesTask_ = ModelTask();
  // Taken before set is moved into openSet_; the task knows its set by this id.
  const std::int64_t id = set.id;
  openSet_.set(std::move(set));
  setFiles_.set({});
  setFilesTruncated_.set(false);
  selectedFileID.set(std::nullopt);
  showPreviewSheet.set(false);
  preview_->clear();
  flash_.set(std::nullopt);
  const auto source = commands();
  if (!source) {
    // No load will run, so no page may show one that never ends.
    setFilesLoading_.set(false);
    return;
  }
  setFilesLoading_.set(true);
  setFilesTask_ = ModelTask::start(runtime_.main, [weak = weak_from_this(), source, id](CancelToken token) -> Task<void> {
    // Ends the loading state, but only while this set is still open: a late task must not switch
    // off the loading sign of the set that replaced it.
    const auto finish = [&weak, id](bool truncated) {
      const auto self = weak.lock();
      if (!self || !sameSet(self->openSet_.peek(), id)) return;
      self->setFilesTruncated_.set(truncated);
      self->setFilesLoading_.set(false);
      self->restAfterWork();
    };
    std::vector<FileRow> files;
    if (token.cancelled()) {
      finish(false);
      co_return;
    }
    for (;;) {
      std::vector<FileRow> page;
      try {
        // The number of files read so far is the offset of the next page.
        page = co_await source->files(id, static_cast<std::int64_t>(files.size()), setFilesPage);
      } catch (...) {
        // Pages read before the failure stay on show.
        finish(false);
        co_return;
      }
      // A full page means there may be more. A set of exactly two pages therefore takes a third,
      // empty read to end, unless the cap is reached first.
      const bool full = static_cast<std::int64_t>(page.size()) > setFilesPage - 1;
      files.insert(files.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
      {
        // The strong pointer lives only in this block, so the model is not held during the next
        // read.
        const auto self = weak.lock();
        if (!self || !sameSet(self->openSet_.peek(), id) || token.cancelled()) co_return;
        if (self->setFiles_.peek() != files) self->setFiles_.set(files);
      }
      if (!full) break;
      // A full page that reaches the cap ends the load as truncated, without asking whether more
      // files follow.
      if (static_cast<std::int64_t>(files.size()) >= setFilesCap) {
        finish(true);
        co_return;
      }
      if (token.cancelled()) break;
    }
    finish(false);
  });
}

Task<void> AppModel::waitForSetFiles() {
  // A copy of the task, since opening or closing a set replaces setFilesTask_ during the wait.
  const auto task = setFilesTask_;
  if (task) co_await task.finish();
}

// Looks only among the files loaded so far, so an id from a page not yet read gives nothing.
std::optional<FileRow> AppModel::selectedFile() const {
  const auto& id = selectedFileID.get();
  if (!id) return std::nullopt;
  for (const auto& file : setFiles_.get()) {
    if (file.id == *id) return file;
  }
  return std::nullopt;
}

// Returns a reference, so the case without cards needs an object that outlives the call: the empty
// noShelves.
const std::shared_ptr<ShelvesModel>& AppModel::activeShelves() const {
  if (showsHome()) return home_;
  if (showsCards()) return shelves_;
  return noShelves;
}

bool AppModel::canOpen() const {
  const auto& shown = sidebar_.get();
  if (shown && shown->kind == SidebarItem::Kind::saved) {
    return downloads_->isEnabled(DownloadAction::open, DownloadsPlace::saved);
  }
  // The saved entry is answered above, before this test; elsewhere an open set page leaves nothing
  // further to open.
  if (openSet_.get()) return false;
  if (shown && shown->kind == SidebarItem::Kind::downloads) return false;
  if (showsHome()) return home_->focusedRow().has_value();
  if (showsCards()) return shelves_->focusedRow().has_value();
  return browser_->selection().size() == 1;
}

void AppModel::openCurrent() {
  if (!canOpen()) return;
  const auto& shown = sidebar_.peek();
  // canOpen can be true for the saved entry, but no set belongs to it; openFromMenu hands that
  // case to the downloads model.
  if (shown && (shown->kind == SidebarItem::Kind::downloads || shown->kind == SidebarItem::Kind::saved)) return;
  if (const auto& shelves = activeShelves()) {
    if (auto row = shelves->focusedRow()) open(std::move(*row));
    return;
  }
  const auto& selection = browser_->selection();
  if (selection.size() != 1) return;
  const auto& item = selection.front();
  if (item.kind == BrowserModel::Item::Kind::file) {
    // A file row opens the set it belongs to, found by the row's index. When the browser has no
    // set row for it, nothing opens.
    if (auto row = browser_->setRow(item.index, false)) open(std::move(*row));
    return;
  }
  open(item.set());
}

Task<void> AppModel::openFromMenu() {
  const auto& shown = sidebar_.peek();
  if (shown && shown->kind == SidebarItem::Kind::saved) {
    co_await downloads_->perform(DownloadAction::open, DownloadsPlace::saved);
    co_return;
  }
  openCurrent();
}

// Tests the views in the same order as previewCurrent, so a new view has to be added to both at
// the same point.
bool AppModel::canPreviewCurrent() const {
  if (!engine_.get()) return false;
  const auto& shown = sidebar_.get();
  if (shown && shown->kind == SidebarItem::Kind::downloads) {
    return downloads_->isEnabled(DownloadAction::quickLook, DownloadsPlace::downloads);
  }
  if (shown && shown->kind == SidebarItem::Kind::saved) {
    return downloads_->isEnabled(DownloadAction::quickLook, DownloadsPlace::saved);
  }
  if (openSet_.get()) return true;
  if (showsHome()) return home_->focusedRow().has_value();
  if (showsCards()) return shelves_->focusedRow().has_value();
  if (showsList()) return browser_->selectedSetCount() > 0 || !browser_->selection().empty();
  return false;
}

Task<void> AppModel::previewCurrent() {
  const auto keep = shared_from_this();
  if (!canPreviewCurrent()) co_return;
  const auto& shown = sidebar_.peek();
  if (shown && shown->kind == SidebarItem::Kind::downloads) {
    co_await downloads_->perform(DownloadAction::quickLook, DownloadsPlace::downloads);
  } else if (shown && shown->kind == SidebarItem::Kind::saved) {
    co_await downloads_->perform(DownloadAction::quickLook, DownloadsPlace::saved);
  } else if (openSet_.peek()) {
    co_await setPageSpace();
  } else if (showsHome() || showsCards()) {
    co_await cardSpace();
  } else {
    co_await previewSelection();
  }
}

Task<void> AppModel::cardSpace() {
  const auto shelves = activeShelves();
  if (!shelves) co_return;
  if (auto row = shelves->focusedRow()) co_await preview(std::move(*row));
}

Task<void> AppModel::setPageSpace() {
  const auto keep = shared_from_this();
  if (!parts_.engine || !openSet_.peek()) co_return;
  const auto file = selectedFile();
  // With no file selected, Space previews the set as a whole, with a file picked by previewFile.
  if (!file) {
    co_await preview(*openSet_.peek());
    co_return;
  }
  preview_->show(*file, parts_.link);
  showPreviewSheet.set(true);
}

Task<void> AppModel::previewSelection() {
  const auto keep = shared_from_this();
  if (!parts_.engine || browser_->selection().empty()) co_return;
  // Copied, because the selection may change while previewFile is awaited.
  const auto item = browser_->selection().front();
  const auto link = parts_.link;
  // A preview is seen in the preview pane: a hidden one is opened for it.
  const auto shownInPane = [this, &link](const FileRow& file) {
    preview_->show(file, link);
    if (!settings_->showPreviewPane.peek()) settings_->showPreviewPane.set(true);
  };
  if (item.kind == BrowserModel::Item::Kind::file) {
    shownInPane(item.file());
    co_return;
  }
  if (const auto file = co_await previewFile(item.set().id)) {
    shownInPane(*file);
  } else {
    // Asked for a preview, the pane says why there is none rather than staying blank.
    preview_->say(noPictureText);
    if (!settings_->showPreviewPane.peek()) settings_->showPreviewPane.set(true);
  }
}

// The sheet opens in both cases, so a set without a picture shows the text instead of doing
// nothing.
Task<void> AppModel::preview(SetRow set) {
  const auto keep = shared_from_this();
  if (!parts_.engine) co_return;
  const auto link = parts_.link;
  if (const auto file = co_await previewFile(set.id)) {
    preview_->show(*file, link);
  } else {
    preview_->say(noPictureText);
  }
  showPreviewSheet.set(true);
}

// Picks the file that stands for a set, from its first previewScan files only. The first one that
// the preview does not refuse wins; failing that, the first picture is returned although refused.
// A failed read counts as a set without files.
Task<std::optional<FileRow>> AppModel::previewFile(std::int64_t set) {
  const auto source = commands();
  if (!source) co_return std::nullopt;
  std::vector<FileRow> files;
  try {
    files = co_await source->files(set, 0, previewScan);
  } catch (...) {
    files.clear();
  }
  const std::int64_t maxBytes = source->previewMaxBytes();
  for (const auto& file : files) {
    if (!PreviewModel::refusal(file, maxBytes)) co_return file;
  }
  for (const auto& file : files) {
    if (file.kind == FileKind::picture) co_return file;
  }
  co_return std::nullopt;
}

// Returns nothing when no card has the focus; otherwise the result is that of the download of the
// focused card's set.
Task<std::optional<std::int64_t>> AppModel::cardReturn() {
  const auto shelves = activeShelves();
  if (!shelves) co_return std::nullopt;
  const auto row = shelves->focusedRow();
  if (!row) co_return std::nullopt;
  co_return co_await download({row->id}, {}, true);
}

Task<std::optional<std::int64_t>> AppModel::setPageReturn() {
  const auto& open = openSet_.peek();
  if (!open) co_return std::nullopt;
  // A selected file is downloaded alone; without one, the whole open set is.
  if (const auto file = selectedFile()) co_return co_await download({}, {file->id}, true);
  co_return co_await download({open->id}, {}, true);
}

}  // namespace plimsa::ui
