// A made-up list behind the set list model: a whole list of sets held in memory, shown
// whole or as bands of `bandSize`, with files per set and posts per title. A test holds any
// call back with a gate (released when the test settles it), fails it with queued errors,
// scripts the news and growth answers, and reads which calls were made.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/Clock.h"
#include "core/base/concurrency/OneShot.h"
#include "core/db/DBError.h"
#include "ui/model/browser/BrowserSource.h"

namespace plimsa::ui::test {

// A store error that passes by itself (busy).
inline std::exception_ptr busyError() { return std::make_exception_ptr(DBError(5, "database is locked", 5)); }
// A store error that does not (an I/O error).
inline std::exception_ptr diskError() { return std::make_exception_ptr(DBError(10, "disk I/O error", 10)); }

inline SetRow makeSet(std::int64_t id, std::int64_t posts = 1) {
  SetRow row;
  row.id = id;
  row.groupID = 1;
  row.name = "Set " + std::to_string(id);
  row.posts = posts;
  return row;
}

inline FileRow makeFile(std::int64_t set, std::int64_t n) {
  FileRow file;
  file.id = set * 10000 + n;
  file.setID = set;
  file.name = "File " + std::to_string(n) + " of " + std::to_string(set);
  return file;
}

class FakeListSource final : public BrowserSource {
 public:
  // Sets 1 ... total in list order.
  explicit FakeListSource(std::int64_t total = 0, std::int64_t bandSize = 0) : bandSize(bandSize) {
    for (std::int64_t id = 1; id <= total; ++id) list.push_back(makeSet(id));
  }

  // ==== What the list holds
  std::vector<SetRow> list;
  // Above 0: a list of that many sets made on the fly (set i + 1 at position i); `list` unused.
  std::int64_t madeUpTotal = 0;
  std::int64_t bandSize = 0;
  std::map<std::int64_t, std::int64_t> fileCounts;           // set id -> files
  std::map<std::int64_t, std::vector<SetRow>> titles;        // title id -> its posts
  std::map<std::int64_t, std::int64_t> titleCounts;          // title id -> posts in all
  std::optional<ListBand> bandTemplate;                       // flags of every band opened
  bool matchesCapped = false;

  // ==== Scripted answers
  std::shared_ptr<ManualClock> clock;  // moved on by buildSeconds in every open
  double buildSeconds = 0;
  std::vector<ListBuild> progress;     // reported by every open, before it answers
  WindowNews nextNews;
  std::deque<WindowGrowth> growths;    // answers of grow, then notKeyed
  bool inOrder = true;
  std::deque<std::optional<ListBand>> bandInfos;  // answers of bandInfo, then the window's own
  std::map<std::int64_t, std::int64_t> datePositions;
  // Where moveWindow puts the band, whatever start it was asked for.
  std::optional<std::int64_t> placeAt;
  // The progress callback of the last open, to report from the test.
  Progress lastProgress;

  // ==== Faults and gates, by operation name ("open", "rows", "positions", ...)
  std::map<std::string, std::deque<std::exception_ptr>> faults;
  std::map<std::string, std::deque<OneShot<void>>> gates;

  // ==== What was asked
  std::vector<std::string> calls;
  std::vector<std::pair<std::int64_t, std::int64_t>> rowReads;  // lower, upper
  std::vector<std::size_t> listPositionSizes;
  std::vector<std::int64_t> positionsAsked;                      // ids of the last positions call
  std::vector<IndexSet> setIDsAsked;
  std::vector<IndexSet> listIDsAsked;
  std::set<std::int64_t> openWindows;
  std::vector<std::int64_t> closed;
  std::map<std::int64_t, std::int64_t> starts;  // window id -> band start
  int abandons = 0;
  std::int64_t nextID = 0;

  int count(const std::string& op) const { return static_cast<int>(std::count(calls.begin(), calls.end(), op)); }
  // A gate that holds the next call of `op` until settled.
  OneShot<void> hold(const std::string& op) {
    OneShot<void> gate;
    gates[op].push_back(gate);
    return gate;
  }
  void fail(const std::string& op, std::exception_ptr error) { faults[op].push_back(std::move(error)); }

  std::int64_t total() const { return madeUpTotal > 0 ? madeUpTotal : static_cast<std::int64_t>(list.size()); }
  SetRow at(std::int64_t position) const {
    return madeUpTotal > 0 ? makeSet(position + 1) : list[static_cast<std::size_t>(position)];
  }
  RowWindowHandle windowAt(std::int64_t id, std::int64_t start) const {
    RowWindowHandle h;
    h.id = id;
    h.matchesCapped = matchesCapped;
    if (bandSize > 0) {
      ListBand band = bandTemplate.value_or(ListBand{});
      band.start = start;
      band.total = total();
      band.size = bandSize;
      h.band = band;
      h.count = std::clamp<std::int64_t>(total() - start, 0, bandSize);
    } else {
      h.count = total();
    }
    return h;
  }
  std::int64_t startOf(const RowWindowHandle& h) const {
    const auto found = starts.find(h.id);
    return found == starts.end() ? 0 : found->second;
  }

  // ==== BrowserSource
  Task<RowWindowHandle> openSetWindow(std::int64_t, SetQuery query, Progress report) override {
    lastQuery = query;
    lastProgress = report;
    co_await enter("open");
    for (const auto& build : progress) {
      if (report) report(build);
    }
    if (clock && buildSeconds > 0) {
      clock->advance(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(buildSeconds)));
    }
    const auto h = windowAt(++nextID, 0);
    openWindows.insert(h.id);
    starts[h.id] = 0;
    co_return h;
  }
  void abandonListOpens() override { ++abandons; }
  Task<void> closeSetWindow(RowWindowHandle handle) override {
    calls.push_back("close");
    openWindows.erase(handle.id);
    closed.push_back(handle.id);
    co_return;
  }
  Task<std::vector<SetRow>> rows(RowWindowHandle handle, std::int64_t lower, std::int64_t upper) override {
    rowReads.emplace_back(lower, upper);
    co_await enter("rows");
    const std::int64_t start = startOf(handle);
    const std::int64_t count = windowAt(handle.id, start).count;
    std::vector<SetRow> out;
    for (std::int64_t i = std::max<std::int64_t>(lower, 0); i < std::min(upper, count); ++i) {
      out.push_back(at(start + i));
    }
    co_return out;
  }
  Task<std::vector<std::int64_t>> setIDs(RowWindowHandle handle, IndexSet positions) override {
    setIDsAsked.push_back(positions);
    co_await enter("setIDs");
    std::vector<std::int64_t> out;
    const std::int64_t start = startOf(handle);
    for (const auto& [lo, hi] : positions.ranges()) {
      for (std::int64_t i = lo; i < hi && start + i < total(); ++i) out.push_back(at(start + i).id);
    }
    co_return out;
  }
  Task<std::map<std::int64_t, std::int64_t>> positions(RowWindowHandle handle, std::vector<std::int64_t> sets) override {
    positionsAsked = sets;
    co_await enter("positions");
    const std::int64_t start = startOf(handle);
    const std::int64_t count = windowAt(handle.id, start).count;
    std::map<std::int64_t, std::int64_t> out;
    for (const auto id : sets) {
      const auto at = indexOf(id);
      if (at && *at >= start && *at < start + count) out[id] = *at - start;
    }
    co_return out;
  }
  Task<WindowNews> news(RowWindowHandle, std::optional<std::int64_t> first, std::optional<std::int64_t> last) override {
    newsShown = {first, last};
    co_await enter("news");
    co_return nextNews;
  }
  Task<RowsAgain> rowsAgain(RowWindowHandle, std::vector<std::int64_t> ids) override {
    co_await enter("rowsAgain");
    RowsAgain again;
    again.inOrder = inOrder;
    for (const auto id : ids) {
      const auto at = indexOf(id);
      again.rows.push_back(at ? std::optional(this->at(*at)) : std::nullopt);
    }
    co_return again;
  }
  Task<WindowGrowth> grow(RowWindowHandle handle, std::int64_t, std::int64_t) override {
    co_await enter("grow");
    if (growths.empty()) co_return WindowGrowth::notKeyed();
    auto answer = growths.front();
    growths.pop_front();
    if (answer.kind == WindowGrowth::Kind::grown) {
      answer.handle = windowAt(handle.id, startOf(handle));
    }
    co_return answer;
  }
  Task<std::vector<FileRow>> files(std::int64_t set, std::int64_t offset, std::int64_t limit) override {
    co_await enter("files");
    const auto found = fileCounts.find(set);
    const std::int64_t n = found == fileCounts.end() ? 0 : found->second;
    std::vector<FileRow> out;
    for (std::int64_t i = offset; i < std::min(n, offset + limit); ++i) out.push_back(makeFile(set, i));
    co_return out;
  }
  Task<std::optional<TitlePosts>> titlePosts(RowWindowHandle handle, std::int64_t row, std::int64_t limit) override {
    co_await enter("titlePosts");
    const std::int64_t at = startOf(handle) + row;
    if (at < 0 || at >= total()) co_return std::nullopt;
    const auto id = this->at(at).id;
    const auto found = titles.find(id);
    if (found == titles.end()) co_return std::nullopt;
    TitlePosts posts;
    posts.posts.assign(found->second.begin(),
                       found->second.begin() + std::min<std::int64_t>(limit, static_cast<std::int64_t>(found->second.size())));
    const auto counted = titleCounts.find(id);
    posts.count = counted == titleCounts.end() ? static_cast<std::int64_t>(found->second.size()) : counted->second;
    co_return posts;
  }
  Task<std::optional<ListBand>> bandInfo(RowWindowHandle handle) override {
    co_await enter("bandInfo");
    if (!bandInfos.empty()) {
      auto answer = bandInfos.front();
      bandInfos.pop_front();
      co_return answer;
    }
    co_return windowAt(handle.id, startOf(handle)).band;
  }
  Task<RowWindowHandle> moveWindow(RowWindowHandle handle, std::int64_t toStart) override {
    co_await enter("move");
    if (openWindows.count(handle.id) == 0) throw std::runtime_error("The window is no longer open.");
    const std::int64_t start =
        std::clamp<std::int64_t>(placeAt.value_or(toStart), 0, std::max<std::int64_t>(total() - 1, 0));
    starts[handle.id] = start;
    co_return windowAt(handle.id, start);
  }
  Task<std::map<std::int64_t, std::int64_t>> listPositions(RowWindowHandle, std::vector<std::int64_t> sets) override {
    listPositionSizes.push_back(sets.size());
    co_await enter("listPositions");
    std::map<std::int64_t, std::int64_t> out;
    for (std::size_t i = 0; i < sets.size() && i < 500; ++i) {
      if (const auto at = indexOf(sets[i])) out[sets[i]] = *at;
    }
    co_return out;
  }
  Task<std::vector<std::int64_t>> listIDs(RowWindowHandle, IndexSet rows) override {
    listIDsAsked.push_back(rows);
    co_await enter("listIDs");
    std::vector<std::int64_t> out;
    for (const auto& [lo, hi] : rows.ranges()) {
      for (std::int64_t i = lo; i < hi && i < total(); ++i) out.push_back(at(i).id);
    }
    co_return out;
  }
  Task<std::optional<std::int64_t>> listPosition(RowWindowHandle, std::int64_t date) override {
    co_await enter("listPosition");
    const auto found = datePositions.find(date);
    if (found == datePositions.end()) co_return std::nullopt;
    co_return found->second;
  }

  std::optional<SetQuery> lastQuery;
  std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> newsShown;

 private:
  std::optional<std::int64_t> indexOf(std::int64_t id) const {
    // Ids are list positions + 1 unless a test rearranged the list.
    if (madeUpTotal > 0) {
      if (id >= 1 && id <= madeUpTotal) return id - 1;
      return std::nullopt;
    }
    if (id >= 1 && id <= total() && list[static_cast<std::size_t>(id - 1)].id == id) return id - 1;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].id == id) return static_cast<std::int64_t>(i);
    }
    return std::nullopt;
  }

  // Records the call, waits at its gate and throws its queued fault.
  Task<void> enter(const std::string& op) {
    calls.push_back(op);
    if (auto gate = gates.find(op); gate != gates.end() && !gate->second.empty()) {
      auto held = gate->second.front();
      gate->second.pop_front();
      co_await held.wait();
    }
    if (auto fault = faults.find(op); fault != faults.end() && !fault->second.empty()) {
      auto error = fault->second.front();
      fault->second.pop_front();
      std::rethrow_exception(error);
    }
  }
};

}  // namespace plimsa::ui::test
