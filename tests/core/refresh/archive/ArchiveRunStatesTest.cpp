// Later Updates over an archive of many small posts, each made twice: once taking the stored
// sets it reaches up from the run states kept with their totals, once with those states
// forgotten, so that the sets' stored rows are read and linked again. Both must store the
// very same rows and set totals and show the very same list; and where the Update goes on
// in order from what is stored, the same as one uninterrupted fetch of every article.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/format/ArchiveSubBlock.h"
#include "core/archive/read/ArchiveList.h"
#include "core/archive/read/ArchiveListFilter.h"
#include "core/archive/read/ArchiveStoreSource.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/net/nntp/LineBuffer.h"
#include "core/refresh/archive/ArchiveIngest.h"
#include "core/refresh/archive/ArchiveWindows.h"
#include "support/ScratchFolder.h"
#include "testsupport/SmallPosts.h"

namespace plimsa {
namespace runstatestest {

using testsupport::SmallPosts;

constexpr const char* kGroup = "alt.binaries.test";
constexpr const char* kLibrary = "0123456789abcdef0123456789abcdef";
constexpr std::int64_t kGroupID = 1;
constexpr auto kAccepted = ArchiveStore::WindowState::accepted;
constexpr std::uint64_t kLateIDs = 1'000'000'000'000;
constexpr std::uint64_t kNewIDs = 2'000'000'000'000;

const SmallPosts::Pattern& mainPattern() { return SmallPosts::shared(1, 60'000); }
const SmallPosts::Pattern& latePattern() { return SmallPosts::shared(2, 60'000); }
struct LateSlots {
  std::vector<std::uint32_t> early, later;
};
const LateSlots& lateSlots() {
  static const LateSlots slots = [] {
    LateSlots out;
    SmallPosts::splitLater(latePattern(), out.early, out.later);
    return out;
  }();
  return slots;
}
std::vector<std::uint32_t> firstOf(const std::vector<std::uint32_t>& slots, std::size_t count) {
  return {slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(std::min(count, slots.size()))};
}

// The articles of a group of small posts, some of them carrying a stored article again
// under a newer number, as a server that filed it again does: its message-id, a larger size.
struct Served {
  std::shared_ptr<SmallPosts> posts;
  std::map<std::int64_t, std::int64_t> again;  // newer number -> the stored one's

  std::int64_t high() const { return posts->high(); }
  std::optional<Bytes> line(std::int64_t n) const {
    const auto found = again.find(n);
    if (found == again.end()) return posts->line(n);
    auto line = posts->line(found->second);
    if (!line) return line;
    // number, subject, from, date, message-id, references, bytes, lines
    std::vector<std::string> fields(1);
    for (const std::uint8_t c : *line) {
      if (c == '\t') {
        fields.emplace_back();
      } else {
        fields.back().push_back(static_cast<char>(c));
      }
    }
    fields[0] = std::to_string(n);
    fields[6] = std::to_string(std::stoll(fields[6]) + 1000);
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i == 0 ? "" : "\t") + fields[i];
    return Bytes(out.begin(), out.end());
  }
};

// One Update: the articles lo ... hi in windows of `window` numbers, landing in order on
// lane 0 (the recall is made around the first); when `stopAfter` > 0, the fetch stops (its
// ingest let go without its end) after that many windows, and a fetch started again recalls
// around its first remaining window and takes in the rest. With `bySubBlock`, the windows
// begin at multiples of `window` (the first one ends at the next), so that windows of a
// sub-block's span each cover one whole and are staged as their seal packs them.
struct Update {
  std::int64_t lo = 0, hi = 0;
  std::int64_t window = 1000;
  int stopAfter = 0;
  bool bySubBlock = false;
  // With `stopAfter`, windows of those first ones the stopped fetch never took in (its
  // connections answered the later ones first): the fetch started again takes them with
  // the rest, its recall made around every window it takes.
  std::vector<std::size_t> leftOut = {};
};

// Everything an archive holds of its posts, and what its list shows.
struct Held {
  std::vector<std::int64_t> sealed;  // the blocks' ids
  std::map<std::int64_t, ArchiveRow> rows;
  std::map<std::int64_t, std::vector<ArchiveStore::SetAggregate>> sets;
  std::vector<std::int64_t> completeLate;
  std::vector<ArchiveStore::Refiled> refiled;
  std::vector<SetRow> listed;
  std::vector<SetRow> complete;
};

std::vector<SetRow> setRows(const std::vector<ArchiveListRow>& rows) {
  std::vector<SetRow> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(row.setRow(kGroupID));
  return out;
}

Held held(const std::filesystem::path& folder, std::int64_t top) {
  Held out;
  {
    ArchiveStore store(folder, kLibrary, kGroupID, true);
    const auto keep = [&](std::vector<ArchiveRow> rows) {
      for (ArchiveRow& row : rows) {
        const std::int64_t number = row.number;
        EXPECT_TRUE(out.rows.emplace(number, std::move(row)).second) << "article " << number << " stored twice";
      }
    };
    for (const auto& info : store.blocks()) {
      out.sealed.push_back(info.id);
      keep(store.readRows(info));
    }
    for (const std::int64_t block : store.stagedBlocks()) keep(store.stagedRows(block));
    for (std::int64_t block = 0; block <= ArchiveBlock::id(top); ++block) {
      if (auto sets = store.setsOfBlock(block); !sets.empty()) out.sets[block] = std::move(sets);
    }
    out.completeLate = store.completeLate();
    out.refiled = store.refiledWithin(1, top);
  }
  auto source =
      std::make_shared<ArchiveStoreSource>(std::make_shared<ArchiveStore>(folder, kLibrary, kGroupID, true));
  ArchiveList all(source, ArchiveListFilter{});
  out.listed = setRows(all.rows(0, all.total()));
  ArchiveList complete(source, ArchiveListFilter{.completeOnly = true});
  out.complete = setRows(complete.rows(0, complete.total()));
  return out;
}

// The run states of every set of `held` left out.
Held withoutStates(Held held) {
  for (auto& [block, sets] : held.sets) {
    for (auto& set : sets) set.runs = nullptr;
  }
  return held;
}

// Forgets every stored set's run state, as an archive of a writer that kept none holds it.
void forgetStates(const std::filesystem::path& folder, std::int64_t top) {
  ArchiveStore store(folder, kLibrary, kGroupID, false);
  for (std::int64_t block = 0; block <= ArchiveBlock::id(top); ++block) {
    auto sets = store.setsOfBlock(block);
    if (sets.empty()) continue;
    for (auto& set : sets) set.runs = nullptr;
    store.saveSets(sets);
  }
}

LineBatch linesOf(const Served& group, std::int64_t lo, std::int64_t hi) {
  LineBatch batch;
  for (std::int64_t n = lo; n <= hi; ++n) {
    if (const auto line = group.line(n)) batch.appendLine(*line);
  }
  return batch;
}

std::vector<ArchiveIngest::Range> windowsOf(std::int64_t lo, std::int64_t hi, std::int64_t size, bool aligned = false) {
  std::vector<ArchiveIngest::Range> out;
  for (std::int64_t at = lo; at <= hi;) {
    const std::int64_t end = std::min(hi, aligned ? (at / size + 1) * size - 1 : at + size - 1);
    out.push_back({at, end});
    at = end + 1;
  }
  return out;
}
std::vector<ArchiveIngest::Range> windowsOf(const Update& u) { return windowsOf(u.lo, u.hi, u.window, u.bySubBlock); }

// Takes in `windows` in order with a recall around the first; false when there was none.
void fetch(ArchiveStore& store, const Served& group, std::span<const ArchiveIngest::Range> windows,
           bool end, std::int64_t* recalled = nullptr, bool aroundEvery = false) {
  ArchiveIngest ingest(store, kGroup, 1, group.high());
  std::vector<ArchiveIngest::Range> around = {windows.front()};
  if (aroundEvery) {
    // As a fetch's plan gives them: merged, the highest first.
    around = ArchiveWindows::merged({windows.begin(), windows.end()});
    std::reverse(around.begin(), around.end());
  }
  ingest.recall(around, 0, 400'000);
  for (const auto& w : windows) ingest.ingest(w.lo, w.hi, linesOf(group, w.lo, w.hi), kAccepted, 0);
  if (end) ingest.flushSets();
  if (recalled != nullptr) *recalled += ingest.recalledRows();
}

// The Updates made over a copy of the stored archive; with `states` false, the run states
// are forgotten before every fetch.
void update(const std::filesystem::path& folder, const Served& group, const std::vector<Update>& updates,
            bool states, std::int64_t& recalled) {
  for (const Update& u : updates) {
    const auto windows = windowsOf(u);
    const auto stop = static_cast<std::size_t>(u.stopAfter);
    std::vector<ArchiveIngest::Range> rest = windows;
    if (stop > 0 && stop < windows.size()) {
      std::vector<ArchiveIngest::Range> taken;
      rest.clear();
      for (std::size_t i = 0; i < windows.size(); ++i) {
        const bool left = i >= stop || std::ranges::find(u.leftOut, i) != u.leftOut.end();
        (left ? rest : taken).push_back(windows[i]);
      }
      if (!states) forgetStates(folder, group.high());
      ArchiveStore store(folder, kLibrary, kGroupID, false);
      fetch(store, group, taken, false);
    }
    if (!states) forgetStates(folder, group.high());
    ArchiveStore store(folder, kLibrary, kGroupID, false);
    fetch(store, group, rest, true, &recalled, !u.leftOut.empty());
  }
}

std::string describe(const ArchiveRow& r) {
  return "\"" + r.subject + "\" part " + std::to_string(r.part) + "/" + std::to_string(r.partTotal) + " file " +
         std::to_string(r.setPart) + "/" + std::to_string(r.setTotal) + " set back " + std::to_string(r.setRef) +
         " flags " + std::to_string(r.flags.rawValue) + " bytes " + std::to_string(r.bytes);
}
std::string describe(const ArchiveStore::SetAggregate& s) {
  return "lead " + std::to_string(s.lead) + " parts " + std::to_string(s.partsSeen) + "/" + std::to_string(s.partsTotal) +
         " files " + std::to_string(s.files) + " (" + std::to_string(s.filesComplete) + " complete) numbers " +
         std::to_string(s.firstNumber) + "-" + std::to_string(s.lastNumber) + (s.complete ? " complete" : "") +
         " bytes " + std::to_string(s.bytes) + (s.runs ? " with state" : "");
}
std::string describe(const SetRow& s) {
  return "\"" + s.name + "\" files " + std::to_string(s.filesSeen) + "/" + std::to_string(s.fileTotal) + " (" +
         std::to_string(s.filesComplete) + " complete) parts " + std::to_string(s.partsSeen) + "/" +
         std::to_string(s.partsTotal) + " bytes " + std::to_string(s.bytes);
}

// The first few rows of `got` that differ from `expected`, named, and their count.
template <typename Map>
int differing(const Map& got, const Map& expected, const char* what) {
  int count = 0;
  for (const auto& [key, value] : expected) {
    const auto found = got.find(key);
    if (found != got.end() && found->second == value) continue;
    if (++count <= 5) {
      if (found == got.end()) {
        ADD_FAILURE() << what << " " << key << " is missing";
      } else {
        ADD_FAILURE() << what << " " << key << " differs: " << describe(found->second) << " against "
                      << describe(value);
      }
    }
  }
  for (const auto& [key, value] : got) {
    if (!expected.contains(key) && ++count <= 5) ADD_FAILURE() << what << " " << key << " is one too many";
  }
  return count;
}

int differingSets(const Held& got, const Held& expected) {
  std::map<std::int64_t, ArchiveStore::SetAggregate> a, b;
  for (const auto& [block, sets] : got.sets) {
    for (const auto& set : sets) a[set.lead] = set;
  }
  for (const auto& [block, sets] : expected.sets) {
    for (const auto& set : sets) b[set.lead] = set;
  }
  return differing(a, b, "set");
}

int differingListed(const std::vector<SetRow>& got, const std::vector<SetRow>& expected, const char* what) {
  std::map<std::int64_t, SetRow> a, b;
  for (const auto& row : got) a[row.id] = row;
  for (const auto& row : expected) b[row.id] = row;
  EXPECT_EQ(a.size(), got.size());
  return differing(a, b, what);
}

// With `marks` false, a row sealed without the completeness its set gained counts as
// complete when its set is marked complete late: where that is kept differs, what the list
// shows does not.
void expectSame(const Held& got, const Held& expected, bool marks = true) {
  EXPECT_EQ(got.rows.size(), expected.rows.size());
  if (marks) {
    EXPECT_EQ(differing(got.rows, expected.rows, "article"), 0);
    EXPECT_EQ(got.completeLate, expected.completeLate);
  } else {
    std::map<std::int64_t, ArchiveRow> rows = got.rows;
    for (auto& [number, row] : rows) {
      const auto one = expected.rows.find(number);
      if (one == expected.rows.end() || !one->second.flags.contains(ArchiveFlags::complete)) continue;
      const std::int64_t lead = number - row.setRef;
      if (std::ranges::find(got.completeLate, lead) != got.completeLate.end()) row.flags.insert(ArchiveFlags::complete);
    }
    EXPECT_EQ(differing(rows, expected.rows, "article"), 0);
  }
  EXPECT_EQ(differingSets(got, expected), 0);
  EXPECT_EQ(got.refiled, expected.refiled);
  EXPECT_EQ(differingListed(got.listed, expected.listed, "listed post"), 0);
  EXPECT_EQ(differingListed(got.complete, expected.complete, "complete post"), 0);
}

struct Case {
  const char* name;
  // The group; its numbers from 1 to `stored` are in the archive before the Updates.
  Served group;
  std::int64_t stored = 0;
  std::vector<Update> updates;
  // Whether the archive then holds what one fetch of every article in order stores.
  bool asOneFetch = true;
  // When > 0, the Updates made again in windows of this size (none whole over a sub-block,
  // so that every seal packs rows anew) store the same, run states and all.
  std::int64_t rowWindow = 0;
  // Whether the stored archive was fetched in windows of whole sub-blocks (else of 1,000).
  bool storedBySubBlock = false;
  // Whether, against one fetch, the rows' flags and late marks are compared too.
  bool marksAsOneFetch = true;
};

// Numbers 1 ... mainCount of the main pattern's posts, then the first halves of the late
// posts (`early` of them), then `then` above.
Served groupOf(std::int64_t mainCount, std::size_t early, const std::vector<SmallPosts::Region>& then) {
  auto group = std::make_shared<SmallPosts>();
  group->add({1, mainCount, &mainPattern(), {}, 0});
  group->add({1 + mainCount, static_cast<std::int64_t>(early), &latePattern(), firstOf(lateSlots().early, early),
              kLateIDs});
  for (const auto& region : then) group->add(region);
  return {group, {}};
}

std::vector<Case> cases() {
  std::vector<Case> out;
  constexpr std::size_t kEarly = 12'000;
  constexpr std::int64_t kMain = 150'000 - static_cast<std::int64_t>(kEarly);
  constexpr std::int64_t kStored = kMain + static_cast<std::int64_t>(kEarly);
  const LateSlots& late = lateSlots();
  // The later halves of the late posts whose first halves are stored.
  std::vector<std::uint32_t> later;
  const std::vector<std::uint32_t> early = firstOf(late.early, kEarly);
  const std::uint32_t lastEarly = *std::max_element(early.begin(), early.end());
  for (const std::uint32_t slot : late.later) {
    if (slot < lastEarly) later.push_back(slot);
  }
  const auto laterCount = static_cast<std::int64_t>(later.size());
  {
    Case c{"NewPosts", groupOf(kMain, kEarly, {{kStored + 1, 20'000, &mainPattern(), {}, kNewIDs}}),
           kStored, {{kStored + 1, kStored + 20'000}}};
    out.push_back(std::move(c));
  }
  {
    Case c{"LaterParts",
           groupOf(kMain, kEarly, {{kStored + 1, laterCount, &latePattern(), later, kLateIDs}}), kStored,
           {{kStored + 1, kStored + laterCount}}};
    out.push_back(std::move(c));
  }
  {
    // The stored posts' first halves posted again: the same keys, the same parts.
    Case c{"RepostsUnderTheirKeys",
           groupOf(kMain, kEarly,
                   {{kStored + 1, static_cast<std::int64_t>(kEarly), &latePattern(), early, kLateIDs}}),
           kStored, {{kStored + 1, kStored + static_cast<std::int64_t>(kEarly)}}};
    out.push_back(std::move(c));
  }
  {
    // Every 16th number of the Update carries a stored article of the late posts again (in
    // place of a later part), a larger size with it: the set it counts in takes the newer
    // size, reached or not by a later part first. One fetch of them all keeps both articles
    // as rows of their own: only a stored row is known filed again.
    Case c{"RenumberedInsideReachedSets",
           groupOf(kMain, kEarly, {{kStored + 1, laterCount, &latePattern(), later, kLateIDs}}), kStored,
           {{kStored + 1, kStored + laterCount}}, false};
    for (std::int64_t n = kStored + 16, i = 0; n <= kStored + laterCount; n += 16, ++i) {
      c.group.again[n] = kMain + 1 + (i * 37) % static_cast<std::int64_t>(kEarly);
    }
    out.push_back(std::move(c));
  }
  {
    // Small windows: the lane lets go of runs (every 8 windows) while the later parts come.
    Case c{"LaterPartsInSmallWindows",
           groupOf(kMain, kEarly, {{kStored + 1, laterCount, &latePattern(), later, kLateIDs}}), kStored,
           {{kStored + 1, kStored + laterCount, 200}}};
    out.push_back(std::move(c));
  }
  {
    // The later parts, then new posts up to the end of the block the stored ones end in, in
    // windows of whole sub-blocks: the sub-blocks staged whole are sealed by moving their
    // bytes, beside the rows of the stored fetch's windows. The sets' totals and run states
    // are those the same Update stores in small windows, whose seal packs every row anew.
    // (The block's rows staged by the stored fetch are then sealed without the completeness
    // the later parts bring, which stays marked beside them: not as one fetch stores it.)
    const std::int64_t end = ArchiveBlock::lastNumber(ArchiveBlock::id(kStored));
    Case c{"WholeSubBlocksSealedByMovingTheirBytes",
           groupOf(kMain, kEarly,
                   {{kStored + 1, laterCount, &latePattern(), later, kLateIDs},
                    {kStored + laterCount + 1, end - kStored - laterCount, &mainPattern(), {}, kNewIDs}}),
           kStored, {{kStored + 1, end, ArchiveSubBlock::span, 0, true}}, false, 1000};
    out.push_back(std::move(c));
  }
  {
    // The stored fetch took its windows in whole sub-blocks, and those of the block past the
    // group's end then were staged as their seal packs them; the new posts fill that block,
    // whose seal moves the bytes an earlier run staged. (The completeness new posts bring to
    // that run's rows stays marked beside them, as over rows staged otherwise.)
    const std::int64_t top = ArchiveBlock::lastNumber(ArchiveBlock::id(kStored)) + 4'000;
    Case c{"StoredInWholeSubBlocksPastTheGroupsEnd",
           groupOf(kMain, kEarly, {{kStored + 1, top - kStored, &mainPattern(), {}, kNewIDs}}), kStored,
           {{kStored + 1, top}}};
    c.storedBySubBlock = true;
    c.marksAsOneFetch = false;
    out.push_back(std::move(c));
  }
  {
    // New posts first, then the later parts: the second Update reaches sets the first saved.
    Case c{"TwoUpdates",
           groupOf(kMain, kEarly,
                   {{kStored + 1, 5'000, &mainPattern(), {}, kNewIDs},
                    {kStored + 5'001, laterCount, &latePattern(), later, kLateIDs}}),
           kStored, {{kStored + 1, kStored + 5'000}, {kStored + 5'001, kStored + 5'000 + laterCount}}};
    out.push_back(std::move(c));
  }
  {
    // Stopped after three windows and started again: the second fetch recalls around its
    // first remaining window, above the staged windows of the first. Posts whose sets share
    // a key (the same poster, file count and name but for its digits) are then grouped as
    // the stored rows of the first fetch leave them, not as one fetch groups them, on both
    // roads alike.
    Case c{"StoppedAndStartedAgain",
           groupOf(kMain, kEarly, {{kStored + 1, laterCount, &latePattern(), later, kLateIDs}}), kStored,
           {{kStored + 1, kStored + laterCount, 1000, 3}}, false};
    out.push_back(std::move(c));
  }
  {
    // Stopped with windows taken in beyond two it never had: the fetch started again
    // reaches sets of the stopped one's windows across those two, whose numbers hold no
    // stored row, and takes them up from their states like any other.
    Case c{"StoppedWithWindowsLeftBetween",
           groupOf(kMain, kEarly, {{kStored + 1, laterCount, &latePattern(), later, kLateIDs}}), kStored,
           {{kStored + 1, kStored + laterCount, 500, 8, false, {2, 5}}}, false};
    out.push_back(std::move(c));
  }
  {
    // The late posts' first halves begin 280,000 numbers below the Update: the recall's
    // ranges end inside them, and sets across that edge are linked from their rows.
    constexpr std::int64_t kLow = 20'000;
    auto group = std::make_shared<SmallPosts>();
    group->add({1, kLow, &mainPattern(), {}, 0});
    group->add({kLow + 1, static_cast<std::int64_t>(kEarly), &latePattern(), early, kLateIDs});
    const std::int64_t top = kLow + static_cast<std::int64_t>(kEarly) + 280'000;
    group->add({kLow + static_cast<std::int64_t>(kEarly) + 1, 280'000, &mainPattern(), {}, kNewIDs});
    group->add({top + 1, laterCount, &latePattern(), later, kLateIDs});
    Case c{"AcrossTheRecallEdge", {group, {}}, top, {{top + 1, top + laterCount}}, false};
    out.push_back(std::move(c));
  }
  return out;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::vector<ArchiveIngest::Range> storedWindows(const Case& c) {
  return c.storedBySubBlock ? windowsOf(1, c.stored, ArchiveSubBlock::span, true) : windowsOf(1, c.stored, 1000);
}

class ArchiveRunStatesTest : public testing::TestWithParam<Case> {};

TEST_P(ArchiveRunStatesTest, TakingStoredSetsUpFromTheirStatesStoresWhatLinkingTheirRowsStores) {
  const Case& c = GetParam();
  const Served& group = c.group;
  const std::int64_t top = group.high();
  // The stored archive: the first fetch of 1 ... stored.
  test::ScratchFolder storedFolder;
  {
    ArchiveStore store(storedFolder.path(), kLibrary, kGroupID, false);
    fetch(store, group, storedWindows(c), true);
  }
  std::map<bool, Held> got;
  std::map<bool, std::int64_t> recalled;
  for (const bool states : {true, false}) {
    test::ScratchFolder folder;
    std::filesystem::copy(storedFolder.path(), folder.path(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    update(folder.path(), group, c.updates, states, recalled[states]);
    got[states] = held(folder.path(), top);
  }
  {
    SCOPED_TRACE("with run states against the stored rows linked again");
    expectSame(withoutStates(got[true]), withoutStates(got[false]));
    EXPECT_GT(recalled[false], 0);
  }
  if (c.rowWindow > 0) {
    std::vector<Update> small = c.updates;
    for (Update& u : small) {
      u.window = c.rowWindow;
      u.bySubBlock = false;
    }
    test::ScratchFolder folder;
    std::filesystem::copy(storedFolder.path(), folder.path(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    std::int64_t ignored = 0;
    update(folder.path(), group, small, true, ignored);
    SCOPED_TRACE("in whole sub-blocks against small windows");
    const Held inSmall = held(folder.path(), top);
    EXPECT_EQ(got[true].sealed, inSmall.sealed);
    // The block the Updates end with is sealed, its whole sub-blocks by moving their bytes.
    EXPECT_TRUE(std::ranges::count(got[true].sealed, ArchiveBlock::id(c.updates.back().hi)) == 1);
    expectSame(got[true], inSmall);
  }
  if (!c.asOneFetch) return;
  // One fetch of every article, in the same windows.
  test::ScratchFolder wholeFolder;
  {
    ArchiveStore store(wholeFolder.path(), kLibrary, kGroupID, false);
    std::vector<ArchiveIngest::Range> windows = storedWindows(c);
    for (const Update& u : c.updates) {
      const auto more = windowsOf(u);
      windows.insert(windows.end(), more.begin(), more.end());
    }
    fetch(store, group, windows, true);
  }
  SCOPED_TRACE("with run states against one fetch");
  expectSame(got[true], held(wholeFolder.path(), top), c.marksAsOneFetch);
}

INSTANTIATE_TEST_SUITE_P(Updates, ArchiveRunStatesTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace runstatestest
}  // namespace plimsa
