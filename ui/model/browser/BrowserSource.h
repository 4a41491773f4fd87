// BrowserSource: the engine's list operations as the set list model uses them, so that the
// model holds one narrow interface instead of the whole engine. BrowserSource::of serves
// them from an engine; tests hand the model sources of their own that hold calls back or
// fail them on purpose. Every operation is awaited from the main executor and resumes there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/concurrency/Task.h"
#include "core/db/ListWindowRecords.h"
#include "core/db/SetRecords.h"
#include "core/lists/IndexSet.h"

namespace plimsa {
class Engine;
}

namespace plimsa::ui {

class BrowserSource {
 public:
  // Called from any thread while a window is built.
  using Progress = std::function<void(const ListBuild&)>;

  // The posts grouped under a title row, at most the limit asked, and how many there are.
  struct TitlePosts {
    std::vector<SetRow> posts;
    std::int64_t count = 0;
  };
  struct RowsAgain {
    std::vector<std::optional<SetRow>> rows;
    bool inOrder = true;
  };

  virtual ~BrowserSource() = default;

  // The engine's operations, with long library lists shown as bands (LibraryBands).
  static std::shared_ptr<BrowserSource> of(std::shared_ptr<Engine> engine);

  // The window is a library list this source shows band by band; an archive's band is not.
  virtual bool showsLibraryBand(std::int64_t window) const {
    (void)window;
    return false;
  }

  virtual Task<RowWindowHandle> openSetWindow(std::int64_t group, SetQuery query, Progress progress) = 0;
  virtual void abandonListOpens() = 0;
  virtual Task<void> closeSetWindow(RowWindowHandle handle) = 0;
  virtual Task<std::vector<SetRow>> rows(RowWindowHandle handle, std::int64_t lower, std::int64_t upper) = 0;
  virtual Task<std::vector<std::int64_t>> setIDs(RowWindowHandle handle, IndexSet positions) = 0;
  virtual Task<std::map<std::int64_t, std::int64_t>> positions(RowWindowHandle handle,
                                                               std::vector<std::int64_t> sets) = 0;
  virtual Task<WindowNews> news(RowWindowHandle handle, std::optional<std::int64_t> firstShown,
                                std::optional<std::int64_t> lastShown) = 0;
  virtual Task<RowsAgain> rowsAgain(RowWindowHandle handle, std::vector<std::int64_t> ids) = 0;
  virtual Task<WindowGrowth> grow(RowWindowHandle handle, std::int64_t keepThrough, std::int64_t lastShown) = 0;
  virtual Task<std::vector<FileRow>> files(std::int64_t set, std::int64_t offset, std::int64_t limit) = 0;
  virtual Task<std::optional<TitlePosts>> titlePosts(RowWindowHandle handle, std::int64_t row, std::int64_t limit) = 0;

  // Over the whole list a band shows.
  virtual Task<std::optional<ListBand>> bandInfo(RowWindowHandle handle) = 0;
  virtual Task<RowWindowHandle> moveWindow(RowWindowHandle handle, std::int64_t toStart) = 0;
  // At most the first 500 ids of a call are looked up.
  virtual Task<std::map<std::int64_t, std::int64_t>> listPositions(RowWindowHandle handle,
                                                                   std::vector<std::int64_t> sets) = 0;
  virtual Task<std::vector<std::int64_t>> listIDs(RowWindowHandle handle, IndexSet rows) = 0;
  virtual Task<std::optional<std::int64_t>> listPosition(RowWindowHandle handle, std::int64_t date) = 0;
};

}  // namespace plimsa::ui
