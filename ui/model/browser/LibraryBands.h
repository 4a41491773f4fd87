// LibraryBands: the list operations of another source, with every library list longer than
// wholeRows shown as bands of bandRows of its rows, the way an archive list is shown. The
// list model then scrolls, jumps, selects and places such a list through its band moves,
// and the table holds one band, never the whole list.
//
// The engine's window stays whole (its handle is kept here by id); what the model holds is
// a handle of one band of it: its count is the band's and its band says where the band
// starts. Row positions the model passes are band positions and are moved by the band's
// start on their way to the engine; list positions (listPositions, listIDs) are the whole
// window's own. A band move asks nothing of the engine: the store pages a library view's
// rows on demand anyway. Archive bands and short lists pass through unchanged.
//
// Confined to the main executor, like the model that calls it.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "ui/model/browser/BrowserSource.h"

namespace plimsa::ui {

class LibraryBands final : public BrowserSource {
 public:
  // Qt's table keeps bookkeeping for every row it is given (its row header alone some 12
  // bytes a row, all made in one pass when the rows arrive): 10 million rows cost 134 MB
  // and half a second of start-up. A list up to this long is handed over whole; a longer
  // one band by band, so the table never holds more than this many set rows.
  static constexpr std::int64_t wholeRows = 262'144;
  // As long as an archive's bands: far more than ListPaging::edge on either side of a
  // screenful, so that scrolling moves the band seldom.
  static constexpr std::int64_t bandRows = 131'072;

  explicit LibraryBands(std::shared_ptr<BrowserSource> inner);
  static std::shared_ptr<BrowserSource> over(std::shared_ptr<BrowserSource> inner);

  bool showsLibraryBand(std::int64_t window) const override { return whole_.count(window) != 0; }

  Task<RowWindowHandle> openSetWindow(std::int64_t group, SetQuery query, Progress progress) override;
  void abandonListOpens() override;
  Task<void> closeSetWindow(RowWindowHandle handle) override;
  Task<std::vector<SetRow>> rows(RowWindowHandle handle, std::int64_t lower, std::int64_t upper) override;
  Task<std::vector<std::int64_t>> setIDs(RowWindowHandle handle, IndexSet positions) override;
  Task<std::map<std::int64_t, std::int64_t>> positions(RowWindowHandle handle, std::vector<std::int64_t> sets) override;
  Task<WindowNews> news(RowWindowHandle handle, std::optional<std::int64_t> firstShown,
                        std::optional<std::int64_t> lastShown) override;
  Task<RowsAgain> rowsAgain(RowWindowHandle handle, std::vector<std::int64_t> ids) override;
  Task<WindowGrowth> grow(RowWindowHandle handle, std::int64_t keepThrough, std::int64_t lastShown) override;
  Task<std::vector<FileRow>> files(std::int64_t set, std::int64_t offset, std::int64_t limit) override;
  Task<std::optional<TitlePosts>> titlePosts(RowWindowHandle handle, std::int64_t row, std::int64_t limit) override;
  Task<std::optional<ListBand>> bandInfo(RowWindowHandle handle) override;
  Task<RowWindowHandle> moveWindow(RowWindowHandle handle, std::int64_t toStart) override;
  Task<std::map<std::int64_t, std::int64_t>> listPositions(RowWindowHandle handle,
                                                           std::vector<std::int64_t> sets) override;
  Task<std::vector<std::int64_t>> listIDs(RowWindowHandle handle, IndexSet rows) override;
  Task<std::optional<std::int64_t>> listPosition(RowWindowHandle handle, std::int64_t date) override;

 private:
  // A newly opened or grown whole window: kept and shown from `start` when it is long.
  RowWindowHandle admit(const RowWindowHandle& window, std::int64_t start);
  // The band of the whole window `window` from `start` (kept on the grid's reach).
  static RowWindowHandle band(const RowWindowHandle& window, std::int64_t start);
  // The engine's handle behind a band of a library list; any other handle as it is.
  RowWindowHandle whole(const RowWindowHandle& handle) const;
  // Where the band of `handle` starts in its list; 0 when it is no library band.
  std::int64_t startOf(const RowWindowHandle& handle) const;

  std::shared_ptr<BrowserSource> inner_;
  // The whole windows shown as bands, by window id.
  std::unordered_map<std::int64_t, RowWindowHandle> whole_;
};

}  // namespace plimsa::ui
