#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <tuple>

#include "core/base/PlimsaError.h"
#include "core/db/Database.h"
#include "core/db/PosterSQL.h"
#include "core/db/SQLiteHandle.h"
#include "core/lists/PositionIndex.h"
#include "core/lists/ReadStore.h"
#include "support/BoundedSteps.h"
#include "support/LibraryFixture.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using test::LibraryFixture;
using test::runTask;
using test::ScratchFolder;
using test::SetToMake;

constexpr std::int64_t kNow = 1700000000;
constexpr std::int64_t kDay = 86400;

// Position indexes a reader took and read back from the position file.
struct Use {
  std::int64_t builds = 0, loads = 0;
  friend bool operator==(const Use&, const Use&) = default;
};

// A library group of varied sets, and a reference that filters and sorts them in memory.
class ReadStoreTest : public ::testing::Test {
 protected:
  ScratchFolder folder;
  Database db{folder.file("plimsa.sqlite")};
  LibraryFixture lib{db};
  std::int64_t g = lib.group("alt.binaries.test");
  std::int64_t other = lib.group("alt.binaries.other");
  asio::io_context context;
  ReadStore& store = db.reader();

  struct Made {
    std::int64_t id;
    SetToMake wanted;
    bool gone = false;
  };
  std::vector<Made> made;

  std::int64_t add(SetToMake wanted) {
    const std::int64_t id = lib.set(wanted);
    made.push_back({id, wanted});
    return id;
  }

  void fill(int count, unsigned seed = 7) {
    std::mt19937 random(seed);
    const char* posters[] = {"Ann <ann@example.com>", "bob <bob@example.org>", "Carl <zed@example.net>",
                             "dora <a@example.com>"};
    const char* names[] = {"alpha", "Beta", "gamma", "Delta", "epsilon", "zeta"};
    for (int i = 0; i < count; ++i) {
      SetToMake s;
      s.group = i % 7 == 0 ? other : g;
      s.name = std::string(names[random() % 6]) + " " + std::to_string(random() % 50);
      s.poster = posters[random() % 4];
      s.kind = static_cast<std::int64_t>(random() % 7);
      s.fileTotal = 1 + static_cast<std::int64_t>(random() % 4);
      s.filesSeen = static_cast<std::int64_t>(random() % (s.fileTotal + 1));
      s.filesComplete = random() % 3 == 0 ? s.filesSeen : 0;
      s.par2Files = random() % 3 == 0 ? 1 : 0;
      s.bytes = static_cast<std::int64_t>(random() % 40) * 1000;  // many equal sizes: ties by id
      s.partsTotal = 10;
      s.partsSeen = static_cast<std::int64_t>(random() % 11);
      s.dateMax = kNow - static_cast<std::int64_t>(random() % 20) * kDay;  // many equal dates
      s.dateMin = s.dateMax - 10;
      add(s);
    }
    // A few gone sets: all parts gone.
    for (std::size_t i = 3; i < made.size(); i += 11) {
      db.execute("INSERT INTO gone_sets(set_id, files, parts, dead_files) VALUES(" + std::to_string(made[i].id) +
                 ", 0, " + std::to_string(made[i].wanted.partsSeen) + ", 0)");
      made[i].gone = true;
    }
  }

  static bool complete(const SetToMake& s) {
    return s.filesSeen > 0 && s.filesComplete == s.filesSeen && s.filesSeen >= s.fileTotal;
  }
  static std::string lowerASCII(std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }

  std::vector<std::int64_t> reference(const SetQuery& q) const {
    std::vector<const Made*> rows;
    for (const auto& m : made) {
      const SetToMake& s = m.wanted;
      if (s.group != g) continue;
      if (q.completeOnly && !complete(s)) continue;
      if (q.hasPar2 && s.par2Files <= 0) continue;
      if (q.hideGone && m.gone) continue;
      if (!q.kinds.empty() && !q.kinds.contains(FileKinds::fromRaw(s.kind).value_or(FileKind::other))) continue;
      if (q.poster && !q.poster->empty() && lowerASCII(s.poster).find(lowerASCII(*q.poster)) == std::string::npos) continue;
      if (q.hasAgeLimit() && s.dateMax < kNow - *q.maxAgeDays * kDay) continue;
      if (q.dateFrom && s.dateMax < *q.dateFrom) continue;
      if (q.dateTo && s.dateMax > *q.dateTo) continue;
      rows.push_back(&m);
    }
    using K = std::variant<std::int64_t, double, std::string>;
    const auto key = [&](const Made& m) -> K {
      const SetToMake& s = m.wanted;
      switch (q.sort) {
        case SetSort::date: return s.dateMax;
        case SetSort::name: return lowerASCII(s.name);
        case SetSort::size: return s.bytes;
        case SetSort::posterName: return PosterSQL::sortKey(s.poster, false);
        case SetSort::posterEmail: return PosterSQL::sortKey(s.poster, true);
        case SetSort::completeness:
          return static_cast<double>(s.partsSeen) / std::max<std::int64_t>(s.partsTotal, 1) * s.filesSeen /
                 std::max({s.fileTotal, s.filesSeen, std::int64_t{1}});
      }
      return std::int64_t{0};
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const Made* a, const Made* b) {
      const auto ka = std::make_pair(key(*a), a->id);
      const auto kb = std::make_pair(key(*b), b->id);
      return q.ascending ? ka < kb : kb < ka;
    });
    std::vector<std::int64_t> ids;
    for (const Made* m : rows) ids.push_back(m->id);
    return ids;
  }

  RowWindowHandle open(const SetQuery& q, std::optional<OpenTicket> ticket = std::nullopt) {
    return runTask(context, store.openView(g, q, kNow, ticket));
  }
  std::vector<std::int64_t> idsOf(const std::vector<SetRow>& rows) {
    std::vector<std::int64_t> ids;
    for (const auto& r : rows) ids.push_back(r.id);
    return ids;
  }
  std::vector<std::int64_t> window(const RowWindowHandle& h, std::int64_t from, std::int64_t to) {
    return idsOf(runTask(context, store.windowRows(h, from, to)));
  }
  void setThreshold(std::int64_t keyed) {
    runTask(context, store.setListThresholds(keyed, std::nullopt));
  }
  // 1,500 sets in keyed views whose middles lie beyond what a walk of boundaries serves.
  void fillForPositionIndexes() {
    fill(1500);
    runTask(context, store.inspect([](ReadStore& s) {
      s.fence = 16;
      s.sampleRows = 32;
      s.sampleWalkRows = 64;
    }));
    setThreshold(100);
  }
  // Waits for the position indexes being taken ahead and keeps them: parts of an index
  // serve the windows before it is whole, so only then is it counted and kept.
  void settleWalks(ReadStore& reader) {
    runTask(context, reader.inspect([](ReadStore& s) { s.settleWalksAhead(); }));
  }
  // Long views keyed from 100 sets, their indexes keeping every 32nd key.
  static void smallThresholds(ReadStore& s) {
    s.fence = 16;
    s.sampleRows = 32;
    s.sampleWalkRows = 64;
    s.keyedViewSets = 100;
  }
  // Windows and positions all over the middle of three long keyed views agree with the
  // reference, each order's index taken or read back at the small test thresholds; answers
  // how many indexes the reader took and read back meanwhile.
  Use browseKept(ReadStore& reader) {
    runTask(context, reader.inspect(smallThresholds));
    const auto use = [&] {
      return runTask(context,
                     reader.inspect([](ReadStore& s) { return Use{s.positionIndexBuilds, s.positionIndexLoads}; }));
    };
    const Use before = use();
    for (const SetQuery& q : {SetQuery{.sort = SetSort::size}, SetQuery{}, SetQuery{.ascending = true}}) {
      const auto expected = reference(q);
      const auto n = static_cast<std::int64_t>(expected.size());
      const auto h = runTask(context, reader.openView(g, q, kNow));
      EXPECT_EQ(h.count, n);
      for (std::int64_t at = n / 4; at + 30 <= n - n / 4; at += 97) {
        EXPECT_EQ(idsOf(runTask(context, reader.windowRows(h, at, at + 30))),
                  std::vector<std::int64_t>(expected.begin() + at, expected.begin() + at + 30))
            << "sort " << int(q.sort) << " ascending " << q.ascending << " at " << at;
        EXPECT_EQ(runTask(context, reader.position(h, expected[static_cast<std::size_t>(at + 11)])), at + 11)
            << "sort " << int(q.sort) << " ascending " << q.ascending << " at " << at;
      }
      runTask(context, reader.closeView(h.id));
    }
    settleWalks(reader);
    const Use after = use();
    return Use{after.builds - before.builds, after.loads - before.loads};
  }
  // The library's count of changes to its sets and gone marks.
  static std::int64_t changesOf(Database& library) { return library.intValue("SELECT n FROM set_changes"); }
  // Writes the reference's groups, sets and gone marks into another library, under the same ids.
  void writeSetsInto(Database& library) {
    LibraryFixture sets{library};
    EXPECT_EQ(sets.group("alt.binaries.test"), g);
    EXPECT_EQ(sets.group("alt.binaries.other"), other);
    for (const auto& m : made) EXPECT_EQ(sets.set(m.wanted), m.id);
    for (const auto& m : made) {
      if (!m.gone) continue;
      library.execute("INSERT INTO gone_sets(set_id, files, parts, dead_files) VALUES(" + std::to_string(m.id) +
                      ", 0, " + std::to_string(m.wanted.partsSeen) + ", 0)");
    }
  }
  // The view's position index is whole, and every key it holds sits at its set's reference
  // position.
  void expectWholeIndexAtReference(const RowWindowHandle& h, const std::vector<std::int64_t>& expected) {
    const auto n = static_cast<std::int64_t>(expected.size());
    const auto index = runTask(context, store.inspect([id = h.id](ReadStore& s) {
      return s.positionIndex(*s.views.at(id).keyed);
    }));
    ASSERT_NE(index, nullptr);
    EXPECT_TRUE(index->complete());
    EXPECT_EQ(index->rows(), n);
    EXPECT_TRUE(PositionIndex::wellSpaced(index->positions(), index->every(), index->rows()));
    for (std::size_t i = 0; i < index->size(); ++i) {
      const std::int64_t at = index->positions()[i];
      ASSERT_LT(at, n);
      EXPECT_EQ(index->keys()[i].id, expected[static_cast<std::size_t>(at)]) << "key " << i << " at " << at;
    }
  }
  bool isKeyed(const RowWindowHandle& h) {
    return runTask(context, store.inspect([id = h.id](ReadStore& s) { return s.views.at(id).keyed.has_value(); }));
  }
  std::int64_t tempTables() {
    return runTask(context, store.inspect([](ReadStore& s) {
      std::int64_t n = 0;
      Statement st(s.conn().db(), "SELECT count(*) FROM sqlite_temp_master WHERE type='table'");
      if (st.step()) n = st.columnInt(0);
      return n;
    }));
  }

  // Every window of the view at the top, in the middle, across a page boundary and at the
  // bottom agrees with the reference, and so do the ids and positions.
  void expectListed(const SetQuery& q, const std::vector<std::int64_t>& expected, const RowWindowHandle& h) {
    ASSERT_EQ(h.count, static_cast<std::int64_t>(expected.size()));
    const auto n = static_cast<std::int64_t>(expected.size());
    for (const auto& [from, to] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 25}, {n / 2 - 10, n / 2 + 10}, {190, 210}, {n - 30, n}, {0, n}}) {
      const auto lo = std::clamp<std::int64_t>(from, 0, n), hi = std::clamp<std::int64_t>(to, 0, n);
      EXPECT_EQ(window(h, from, to), std::vector<std::int64_t>(expected.begin() + lo, expected.begin() + hi))
          << "window " << from << ".." << to;
    }
    const auto ids = runTask(context, store.setIDs(h, IndexSet::range(n / 3, n / 3 + 7)));
    const auto lo = std::min(n, n / 3), hi = std::min(n, n / 3 + 7);
    EXPECT_EQ(ids, std::vector<std::int64_t>(expected.begin() + lo, expected.begin() + hi));
    for (const std::int64_t at : {std::int64_t{0}, n / 2, n - 1}) {
      if (at < 0 || at >= n) continue;
      EXPECT_EQ(runTask(context, store.position(h, expected[static_cast<std::size_t>(at)])), at);
    }
    (void)q;
  }
};

std::vector<SetQuery> queryTable() {
  std::vector<SetQuery> queries;
  for (const SetSort sort : {SetSort::date, SetSort::name, SetSort::size, SetSort::posterName, SetSort::posterEmail,
                             SetSort::completeness}) {
    for (const bool ascending : {false, true}) queries.push_back({.sort = sort, .ascending = ascending});
  }
  queries.push_back({.completeOnly = true});
  queries.push_back({.hasPar2 = true, .sort = SetSort::size});
  queries.push_back({.hideGone = true});
  queries.push_back({.hideGone = true, .sort = SetSort::name, .ascending = true});
  queries.push_back({.kinds = {FileKind::picture}});
  queries.push_back({.kinds = {FileKind::picture, FileKind::video}, .sort = SetSort::completeness});
  queries.push_back({.poster = "BOB"});
  queries.push_back({.poster = "example.com", .sort = SetSort::posterEmail});
  queries.push_back({.maxAgeDays = 5});
  queries.push_back({.maxAgeDays = 0});
  queries.push_back({.dateFrom = kNow - 10 * kDay, .dateTo = kNow - 3 * kDay, .ascending = true});
  queries.push_back({.dateTo = kNow - 15 * kDay, .sort = SetSort::name});
  queries.push_back({.completeOnly = true, .hasPar2 = true, .hideGone = true, .sort = SetSort::size});
  queries.push_back({.completeOnly = true, .sort = SetSort::posterName, .ascending = true});
  queries.push_back({.hasPar2 = true, .sort = SetSort::name});
  queries.push_back({.maxAgeDays = 5, .hideGone = true, .sort = SetSort::completeness, .ascending = true});
  queries.push_back({.poster = "ann", .sort = SetSort::posterName});
  queries.push_back({.kinds = {FileKind::video}, .sort = SetSort::posterEmail, .ascending = true});
  return queries;
}

TEST_F(ReadStoreTest, EveryFilterAndOrderListsTheReferenceRowsInTableViews) {
  fill(700);
  for (const auto& q : queryTable()) {
    SCOPED_TRACE(testing::Message() << "sort " << int(q.sort) << " asc " << q.ascending);
    const auto h = open(q);
    EXPECT_FALSE(isKeyed(h));
    expectListed(q, reference(q), h);
    runTask(context, store.closeView(h.id));
  }
  EXPECT_EQ(tempTables(), 0);
  EXPECT_EQ(db.merges()->views(), 0);
}

// Every filter and order a keyed view serves, with the indexes they seek on.
std::vector<SetQuery> keyedQueryTable(Database& db) {
  db.execute(
      "CREATE INDEX IF NOT EXISTS sets_name ON sets(group_id, name COLLATE NOCASE, id);\n"
      "CREATE INDEX IF NOT EXISTS sets_complete_date ON sets(group_id, date_max DESC, id DESC)\n  WHERE files_seen > 0 "
      "AND files_complete = files_seen AND files_seen >= file_total;\n"
      "CREATE INDEX IF NOT EXISTS sets_par2_date ON sets(group_id, date_max DESC, id DESC) WHERE par2_files > 0;");
  return {
      {},
      {.ascending = true},
      {.sort = SetSort::name, .ascending = true},
      {.sort = SetSort::name},
      {.sort = SetSort::size},
      {.completeOnly = true},
      {.hasPar2 = true, .ascending = true},
      {.kinds = {FileKind::picture}},
      {.maxAgeDays = 6},
      {.dateFrom = kNow - 12 * kDay, .dateTo = kNow - 2 * kDay},
      {.hideGone = true},
      {.text = "!!", .sort = SetSort::size, .ascending = true},  // no word: not a search
  };
}

// Every order the list's header offers, both ways, with the names whose place the rule
// settles by bytes after ASCII lower-casing: a parenthesis before every letter, "alpha 10"
// before "alpha 9"; sets of equal names go by id in the list's direction.
TEST_F(ReadStoreTest, EveryHeaderOrderPlacesPunctuatedNamesByTheReferenceBothWays) {
  fill(300);
  int n = 0;
  for (const char* name : {"(Collection.Linux.2019)", "(Collection.Vol.1995)", "(Alpha.Remastered.1996)",
                           "Alpha (1995)", "alpha (1995)", "ALPHA 10", "alpha 9", "(alpha.remastered.1996)"}) {
    SetToMake s;
    s.group = g;
    s.name = name;
    s.poster = n % 2 == 0 ? "Ann <ann@example.com>" : "(Zed) <zed@example.net>";
    s.fileTotal = 29;
    s.filesSeen = 1 + n % 5;
    s.bytes = 1000 * (n % 3);
    s.partsTotal = 10;
    s.partsSeen = n % 11;
    s.dateMax = kNow - (n % 4) * kDay;
    s.dateMin = s.dateMax;
    add(s);
    ++n;
  }
  keyedQueryTable(db);  // the name index, so that both the keyed and the table builds are met
  for (const SetSort sort : {SetSort::name, SetSort::size, SetSort::completeness, SetSort::posterName,
                             SetSort::posterEmail, SetSort::date}) {
    for (const bool ascending : {true, false}) {
      const SetQuery q{.sort = sort, .ascending = ascending};
      SCOPED_TRACE(testing::Message() << "sort " << int(sort) << " asc " << ascending);
      const auto h = open(q);
      const auto expected = reference(q);
      EXPECT_EQ(window(h, 0, h.count), expected);
      runTask(context, store.closeView(h.id));
    }
  }
}

TEST_F(ReadStoreTest, KeyedViewsPageBySeekAndAgreeWithTheReference) {
  fill(1500);
  runTask(context, store.inspect([](ReadStore& s) { s.fence = 64; }));
  setThreshold(100);
  for (const auto& q : keyedQueryTable(db)) {
    SCOPED_TRACE(testing::Message() << "sort " << int(q.sort) << " asc " << q.ascending);
    const auto h = open(q);
    EXPECT_TRUE(isKeyed(h));
    expectListed(q, reference(q), h);
    runTask(context, store.closeView(h.id));
  }
  EXPECT_EQ(tempTables(), 0);
  EXPECT_GT(runTask(context, store.inspect([](ReadStore& s) { return s.fenceWalks; })), 0);
}

// Far from both ends a long keyed view finds windows and positions through a position
// index taken once per plan, instead of walking every boundary before them; the index
// serves later views of the same plan and is taken again once the sets changed.
TEST_F(ReadStoreTest, LongKeyedViewsReachTheirMiddleThroughOnePositionIndexPerPlan) {
  fillForPositionIndexes();
  struct Counts {
    std::int64_t walks = 0, builds = 0;
  };
  const auto counts = [&] {
    return runTask(context, store.inspect([](ReadStore& s) { return Counts{s.fenceWalks, s.positionIndexBuilds}; }));
  };
  const auto queries = keyedQueryTable(db);
  // Windows and positions stepping down the whole list, as paging reads it.
  const auto listEverywhere = [&](const SetQuery& q, const RowWindowHandle& h) {
    const auto expected = reference(q);
    const auto n = static_cast<std::int64_t>(expected.size());
    for (std::int64_t at = 0; at < n; at += 29) {
      EXPECT_EQ(runTask(context, store.position(h, expected[static_cast<std::size_t>(at)])), at) << at;
      const auto to = std::min(n, at + 40);
      EXPECT_EQ(window(h, at, to), std::vector<std::int64_t>(expected.begin() + at, expected.begin() + to)) << at;
    }
  };
  for (const auto& q : queries) {
    SCOPED_TRACE(testing::Message() << "sort " << int(q.sort) << " asc " << q.ascending);
    const Counts before = counts();
    const auto h = open(q);
    ASSERT_TRUE(isKeyed(h));
    expectListed(q, reference(q), h);
    settleWalks(store);
    const Counts after = counts();
    EXPECT_EQ(after.builds - before.builds, 1);
    // Walking to the middle alone would take h.count / 32 boundaries.
    EXPECT_LT(after.walks - before.walks, 12);
    listEverywhere(q, h);
    runTask(context, store.closeView(h.id));
    // A second view of the same plan uses the kept index.
    const auto again = open(q);
    expectListed(q, reference(q), again);
    listEverywhere(q, again);
    EXPECT_EQ(counts().builds, after.builds);
    runTask(context, store.closeView(again.id));
  }
  // A new set moves the cut: the next view takes a new index and lists the new set too.
  add({.group = g, .name = "Beta 7", .bytes = 17000, .dateMin = kNow - 7 * kDay, .dateMax = kNow - 7 * kDay});
  const Counts before = counts();
  for (const auto& q : {queries[0], queries[3], queries[4]}) {
    const auto h = open(q);
    expectListed(q, reference(q), h);
    listEverywhere(q, h);
    runTask(context, store.closeView(h.id));
  }
  settleWalks(store);
  EXPECT_EQ(counts().builds - before.builds, 3);
  EXPECT_EQ(db.merges()->views(), 0);
}

// Position indexes are kept in a small database beside the library, so a reader started
// afresh opens a long view anywhere without walking its order; a kept index that is damaged
// or unreadable is never used, and the lists stay right.
TEST_F(ReadStoreTest, AFreshReaderUsesTheKeptPositionIndexAndNeverADamagedOne) {
  fill(1500);
  runTask(context, store.inspect(smallThresholds));
  const auto queries = keyedQueryTable(db);
  const SetQuery q = queries[2];  // by name: text keys
  const auto expected = reference(q);
  const auto n = static_cast<std::int64_t>(expected.size());
  // Opens the view on `reader`, reads the middle and finds positions; answers builds and loads.
  const auto browse = [&](ReadStore& reader) {
    runTask(context, reader.inspect(smallThresholds));
    const auto h = runTask(context, reader.openView(g, q, kNow));
    EXPECT_EQ(h.count, n);
    for (const std::int64_t at : {n / 2, n / 3, n - 300, std::int64_t{100}}) {
      EXPECT_EQ(idsOf(runTask(context, reader.windowRows(h, at, at + 30))),
                std::vector<std::int64_t>(expected.begin() + at, expected.begin() + at + 30))
          << at;
      EXPECT_EQ(runTask(context, reader.position(h, expected[static_cast<std::size_t>(at + 7)])), at + 7);
    }
    runTask(context, reader.closeView(h.id));
    settleWalks(reader);
    return runTask(context,
                   reader.inspect([](ReadStore& s) { return std::pair{s.positionIndexBuilds, s.positionIndexLoads}; }));
  };
  EXPECT_EQ(browse(store), std::pair(std::int64_t{1}, std::int64_t{0}));
  const auto file = db.path() + "-positions";
  ASSERT_TRUE(std::filesystem::exists(file));
  {
    ReadStore fresh(db.path(), db.merges());
    EXPECT_EQ(browse(fresh), std::pair(std::int64_t{0}, std::int64_t{1}));
  }
  {
    // A key missing from the kept index: taken again, and kept whole again.
    const auto side = openConnection(file, SQLITE_OPEN_READWRITE);
    execute(side.get(), "DELETE FROM position_keys WHERE i = 3");
  }
  {
    ReadStore fresh(db.path(), db.merges());
    EXPECT_EQ(browse(fresh), std::pair(std::int64_t{1}, std::int64_t{0}));
  }
  {
    ReadStore fresh(db.path(), db.merges());
    EXPECT_EQ(browse(fresh), std::pair(std::int64_t{0}, std::int64_t{1}));
  }
  // A file that is no database at all: the index lives in memory only.
  std::filesystem::remove(file);
  std::ofstream(file) << std::string(4096, 'x');
  {
    ReadStore fresh(db.path(), db.merges());
    EXPECT_EQ(browse(fresh), std::pair(std::int64_t{1}, std::int64_t{0}));
  }
}

struct AheadCounts {
  std::int64_t asked = 0, taken = 0, builds = 0;
  friend bool operator==(const AheadCounts&, const AheadCounts&) = default;
};

// A long view's position index is taken on a thread of its own as the view opens, so the
// first window far from both ends finds it instead of walking the whole order on the
// reader; a view of a plan whose index is at hand asks for no walk, and with the walks
// ahead turned off the reader takes the index itself as before. Every way lists the same.
TEST_F(ReadStoreTest, ALongViewsPositionIndexIsTakenAheadAsItOpens) {
  fillForPositionIndexes();
  const auto counts = [&] {
    return runTask(context, store.inspect([](ReadStore& s) {
      return AheadCounts{s.positionIndexesAsked, s.positionIndexesTakenAhead, s.positionIndexBuilds};
    }));
  };
  const auto queries = keyedQueryTable(db);
  const auto browseMiddle = [&](const SetQuery& q) {
    const auto expected = reference(q);
    const auto h = open(q);
    const auto n = static_cast<std::int64_t>(expected.size());
    EXPECT_EQ(h.count, n);
    for (const std::int64_t at : {n / 2, n / 3, n - 100}) {
      EXPECT_EQ(window(h, at, at + 30), std::vector<std::int64_t>(expected.begin() + at, expected.begin() + at + 30))
          << at;
      EXPECT_EQ(runTask(context, store.position(h, expected[static_cast<std::size_t>(at + 5)])), at + 5) << at;
    }
    runTask(context, store.closeView(h.id));
    settleWalks(store);
  };
  browseMiddle(queries[3]);  // by name, descending: text keys
  EXPECT_EQ(counts(), (AheadCounts{1, 1, 1}));
  browseMiddle(queries[3]);  // the same plan: its index is in memory
  EXPECT_EQ(counts(), (AheadCounts{1, 1, 1}));
  browseMiddle(queries[4]);  // by size
  EXPECT_EQ(counts(), (AheadCounts{2, 2, 2}));

  runTask(context, store.inspect([](ReadStore& s) { s.positionIndexesAhead = false; }));
  browseMiddle(queries[0]);
  EXPECT_EQ(counts(), (AheadCounts{2, 2, 3}));
}

// A never-indexed long order is walked ahead in stretches side by side, and the stretches
// counted from the top so far serve the windows and positions before their end while the
// last stretch is still held: the middle of every order a keyed view serves lists the
// reference rows without waiting for the whole walk. Once the last stretch is walked, the
// whole index puts every key it holds at the reference position of its set.
TEST_F(ReadStoreTest, TheMiddleOfANeverIndexedOrderIsServedByTheStretchesCountedSoFar) {
  fillForPositionIndexes();
  // Holds the last stretch of each walk until released; shared with the walking threads.
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::size_t stretches = 0;
    void open() {
      {
        std::lock_guard guard(lock);
        released = true;
      }
      changed.notify_all();
    }
  };
  const auto gate = std::make_shared<Gate>();
  // A failed assertion leaves no walk held for the reader's end to wait on.
  struct Release {
    std::shared_ptr<Gate> gate;
    ~Release() { gate->open(); }
  } release{gate};
  runTask(context, store.inspect([gate](ReadStore& s) {
    s.positionWalkers = 3;
    s.positionStretchHook = [gate](std::size_t i, std::size_t n) {
      std::unique_lock guard(gate->lock);
      gate->stretches = n;
      if (i + 1 == n) gate->changed.wait(guard, [&] { return gate->released; });
    };
  }));
  for (const auto& q : keyedQueryTable(db)) {
    SCOPED_TRACE(testing::Message() << "sort " << int(q.sort) << " asc " << q.ascending << " complete "
                                    << q.completeOnly << " par2 " << q.hasPar2 << " kinds " << q.kinds.size()
                                    << " age " << q.maxAgeDays.value_or(-1) << " gone " << q.hideGone);
    {
      std::lock_guard guard(gate->lock);
      gate->released = false;
    }
    const AheadCounts before = runTask(context, store.inspect([](ReadStore& s) {
      return AheadCounts{s.positionIndexesAsked, s.positionIndexesTakenAhead, s.positionIndexBuilds};
    }));
    const auto expected = reference(q);
    const auto n = static_cast<std::int64_t>(expected.size());
    const auto h = open(q);
    ASSERT_TRUE(isKeyed(h));
    expectListed(q, expected, h);
    for (const std::int64_t at : {n / 3, n / 2 + 3, 2 * n / 3}) {
      EXPECT_EQ(window(h, at, at + 20), std::vector<std::int64_t>(expected.begin() + at, expected.begin() + at + 20))
          << at;
      EXPECT_EQ(runTask(context, store.position(h, expected[static_cast<std::size_t>(at + 4)])), at + 4) << at;
    }
    // Asked ahead, and nothing taken whole yet: the last stretch is still held.
    EXPECT_EQ(runTask(context, store.inspect([](ReadStore& s) {
                return AheadCounts{s.positionIndexesAsked, s.positionIndexesTakenAhead, s.positionIndexBuilds};
              })),
              (AheadCounts{before.asked + 1, before.taken, before.builds}));
    {
      std::lock_guard guard(gate->lock);
      EXPECT_GT(gate->stretches, 2u);
    }
    gate->open();
    expectWholeIndexAtReference(h, expected);
    EXPECT_EQ(runTask(context, store.inspect([](ReadStore& s) { return s.positionIndexesTakenAhead; })),
              before.taken + 1);
    runTask(context, store.closeView(h.id));
  }
}

// A walk ahead steps from key to key by the key's value alone and counts the rows of that
// value before the key: runs of one date, one size and one name (in any case) far longer
// than a step, some longer than the count is taken for, are counted exactly in every order.
TEST_F(ReadStoreTest, AWalkAheadCountsLongRunsOfEqualKeysExactly) {
  fillForPositionIndexes();
  for (int i = 0; i < 400; ++i) {
    SetToMake s;
    s.group = g;
    s.name = i % 2 == 0 ? "Same Name" : "same NAME";
    s.poster = "Ann <ann@example.com>";
    s.fileTotal = 1;
    s.bytes = 7000;
    s.partsTotal = 10;
    s.dateMax = kNow - 3 * kDay;
    s.dateMin = s.dateMax - 10;
    add(s);
  }
  runTask(context, store.inspect([](ReadStore& s) { s.positionWalkers = 3; }));
  for (const auto& q : std::vector<SetQuery>{{},
                                             {.ascending = true},
                                             {.sort = SetSort::size},
                                             {.sort = SetSort::size, .ascending = true},
                                             {.sort = SetSort::name},
                                             {.sort = SetSort::name, .ascending = true}}) {
    SCOPED_TRACE(testing::Message() << "sort " << int(q.sort) << " asc " << q.ascending);
    const auto expected = reference(q);
    const auto h = open(q);
    ASSERT_TRUE(isKeyed(h));
    settleWalks(store);
    expectWholeIndexAtReference(h, expected);
    expectListed(q, expected, h);
    runTask(context, store.closeView(h.id));
  }
}

// The stretches of a walk ahead are each counted in a snapshot of their own, and only in the
// state of the sets the view's plan names: sets changed while the walk runs make it answer
// none (no part, no index), and the reader takes the index itself in the state it reads; a
// later view of the new state has its index taken ahead again. Windows and positions agree
// with the reference of the sets as they are now throughout.
TEST_F(ReadStoreTest, SetsChangedWhileAStretchedWalkRunsMakeItAnswerNone) {
  fillForPositionIndexes();
  const std::string path = db.path();
  std::mutex lock;
  bool change = false;
  // Grows the size and date of a set of the group in the middle of the list by a writer of
  // its own.
  const std::size_t moved = [&] {
    std::size_t i = made.size() / 2;
    while (made[i].wanted.group != g) ++i;
    return i;
  }();
  const auto grow = [&] {
    auto& s = made[moved].wanted;
    s.bytes += 25000;
    s.dateMax -= 3 * kDay;
    const auto writer = openConnection(path, SQLITE_OPEN_READWRITE);
    sqlite3_busy_timeout(writer.get(), 5000);
    execute(writer.get(), "UPDATE sets SET bytes_sum = " + std::to_string(s.bytes) +
                              ", date_max = " + std::to_string(s.dateMax) + " WHERE id = " +
                              std::to_string(made[moved].id));
  };
  runTask(context, store.inspect([&](ReadStore& s) {
    s.positionWalkers = 2;
    s.positionStretchHook = [&](std::size_t i, std::size_t) {
      std::lock_guard guard(lock);
      if (i == 0 && change) {
        change = false;
        grow();
      }
    };
  }));
  const auto counts = [&] {
    return runTask(context, store.inspect([](ReadStore& s) {
      return AheadCounts{s.positionIndexesAsked, s.positionIndexesTakenAhead, s.positionIndexBuilds};
    }));
  };
  const auto browse = [&](const SetQuery& q) {
    const auto h = open(q);
    ASSERT_TRUE(isKeyed(h));
    const std::int64_t n = h.count;
    // The middle first: it waits for the walk ahead, which changes the sets as it starts.
    const auto middle = window(h, n / 2, n / 2 + 20);
    const auto expected = reference(q);
    ASSERT_EQ(n, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(middle, std::vector<std::int64_t>(expected.begin() + n / 2, expected.begin() + n / 2 + 20));
    for (const std::int64_t at : {n / 2, n / 3, 2 * n / 3}) {
      EXPECT_EQ(window(h, at, at + 20), std::vector<std::int64_t>(expected.begin() + at, expected.begin() + at + 20))
          << at;
      EXPECT_EQ(runTask(context, store.position(h, expected[static_cast<std::size_t>(at + 6)])), at + 6) << at;
    }
    runTask(context, store.closeView(h.id));
    settleWalks(store);
  };
  const std::vector<SetQuery> queries{{.sort = SetSort::size}, {}, {.sort = SetSort::name}};
  for (std::size_t k = 0; k < queries.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "sort " << int(queries[k].sort));
    const AheadCounts before = counts();
    {
      std::lock_guard guard(lock);
      change = true;
    }
    browse(queries[k]);
    // The walk ahead answered none: the reader took the index itself.
    EXPECT_EQ(counts(), (AheadCounts{before.asked + 1, before.taken, before.builds + 1}));
    // The sets as they are now: a new plan, walked ahead.
    browse(queries[k]);
    EXPECT_EQ(counts(), (AheadCounts{before.asked + 2, before.taken + 1, before.builds + 2}));
  }
}

// A kept position index names the library and the state of its sets it was taken from. A
// change that leaves every count and the highest set id as they were still moves rows:
// later parts that grow sizes and dates, the highest set gone and a new one under its id,
// another library put in this one's place. No window is served from an index taken before
// such a change, in the same run nor by a reader started afresh that finds the index kept
// beside the library.
TEST_F(ReadStoreTest, AKeptPositionIndexServesOnlyTheLibraryStateItWasTakenFrom) {
  fill(1500);
  const auto counts = [&] { return runTask(context, store.groupCounts(g)); };
  const auto number = [](std::int64_t n) { return std::to_string(n); };
  const std::int64_t highest = made.back().id;
  ASSERT_EQ(made.back().wanted.group, g);
  const std::string otherPath = folder.file("other.sqlite");
  std::unique_ptr<Database> otherLibrary;

  struct Change {
    std::string name;
    std::function<std::string()> make;  // changes the sets; answers the library to read afresh
  };
  const std::vector<Change> table{
      {"later parts grow sizes and dates",
       [&] {
         for (std::size_t i = 0; i < made.size(); i += 3) {
           auto& s = made[i].wanted;
           s.bytes += 500 + static_cast<std::int64_t>(i % 13) * 1000;
           s.dateMax += static_cast<std::int64_t>(i % 5 + 1) * kDay;
           db.execute("UPDATE sets SET bytes_sum = " + number(s.bytes) + ", date_max = " + number(s.dateMax) +
                      " WHERE id = " + number(made[i].id));
         }
         return db.path();
       }},
      {"the highest set goes and a new one takes its id",
       [&] {
         Made last = made.back();
         made.pop_back();
         db.execute("DELETE FROM gone_sets WHERE set_id = " + number(last.id) + "; DELETE FROM sets WHERE id = " +
                    number(last.id));
         SetToMake again = last.wanted;
         again.name = "Alpha 0";
         again.bytes = 1000;
         again.dateMax = again.dateMin = kNow - 19 * kDay;
         EXPECT_EQ(add(again), highest);
         return db.path();
       }},
      {"another library with equal counts in its place",
       [&] {
         otherLibrary = std::make_unique<Database>(otherPath);
         for (auto& m : made) m.wanted.bytes = 40000 - m.wanted.bytes;
         writeSetsInto(*otherLibrary);
         // The same count of changes as the library it stands in for: only its identity tells.
         // Each update of a set raises the count by one, so it takes as many as the counts differ.
         const std::int64_t updates = std::max<std::int64_t>(0, changesOf(db) - changesOf(*otherLibrary));
         test::stepUntil([&] { return changesOf(*otherLibrary) >= changesOf(db); },
                         [&] { otherLibrary->execute("UPDATE sets SET name = name WHERE id = 1"); }, updates,
                         "updates of a set to raise the change count");
         EXPECT_EQ(changesOf(*otherLibrary), changesOf(db));
         std::filesystem::copy_file(db.path() + "-positions", otherPath + "-positions");
         return otherPath;
       }},
  };

  EXPECT_EQ(browseKept(store), (Use{3, 0}));
  {
    // Unchanged sets: a reader started afresh reads every index back.
    ReadStore fresh(db.path(), db.merges());
    EXPECT_EQ(browseKept(fresh), (Use{0, 3}));
  }
  for (const auto& change : table) {
    SCOPED_TRACE(change.name);
    const auto countsBefore = counts();
    const std::string path = change.make();
    ASSERT_EQ(made.back().id, highest);
    const bool same = path == db.path();
    // Restarted: the kept indexes of the sets as they were are not read back; new ones are
    // taken and kept.
    ReadStore fresh(path, same ? db.merges() : otherLibrary->merges());
    EXPECT_EQ(runTask(context, fresh.groupCounts(g)), countsBefore);
    EXPECT_EQ(browseKept(fresh), (Use{3, 0}));
    // The same run: the indexes in memory are not used either, the ones kept just now are.
    if (same) EXPECT_EQ(browseKept(store), (Use{0, 3}));
  }
}

// Copies a closed library file over `to` as a restore from a copy does, the position file
// beside it left as it is: what the write-ahead log held goes with the file it belongs to.
void copyLibraryFile(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::remove(to + "-wal");
  fs::remove(to + "-shm");
  if (fs::exists(from + "-wal")) fs::copy_file(from + "-wal", to + "-wal");
}

// A library put back from a copy of itself keeps its id and goes back to the copy's count of
// changes; a refresh (as at every start) then takes the count back to where the library it
// replaced had gone, along another history. No index kept from that other history serves it,
// whether lists open in the run that refreshed or after a restart; the indexes of the state
// the library is in are read back by a reader started afresh.
TEST_F(ReadStoreTest, AKeptPositionIndexServesNoOtherHistoryOfALibraryPutBackFromACopy) {
  fill(1500);
  const std::string path = folder.file("library.sqlite");
  const std::string copy = folder.file("copy.sqlite");
  auto library = std::make_unique<Database>(path);
  writeSetsInto(*library);
  const std::int64_t copied = changesOf(*library);
  library.reset();
  copyLibraryFile(path, copy);
  const std::vector<Made> atCopy = made;
  // Later parts of every set: each size and date moves by one write, so that histories of
  // one length reach one count of changes and leave every count of the group as it was.
  const auto refresh = [&](Database& d, unsigned seed) {
    std::mt19937 random(seed);
    std::string sql = "BEGIN;\n";
    for (auto& m : made) {
      m.wanted.bytes = static_cast<std::int64_t>(random() % 40) * 1000;
      m.wanted.dateMax = kNow - static_cast<std::int64_t>(random() % 20) * kDay;
      sql += "UPDATE sets SET bytes_sum = " + std::to_string(m.wanted.bytes) + ", date_max = " +
             std::to_string(m.wanted.dateMax) + " WHERE id = " + std::to_string(m.id) + ";\n";
    }
    d.execute(sql + "COMMIT;");
  };
  const auto counts = [&](Database& d) { return runTask(context, d.reader().groupCounts(g)); };

  library = std::make_unique<Database>(path);
  const auto countsAtCopy = counts(*library);
  refresh(*library, 1);
  const std::int64_t grown = changesOf(*library);
  ASSERT_EQ(grown, copied + static_cast<std::int64_t>(made.size()));
  EXPECT_EQ(browseKept(library->reader()), (Use{3, 0}));
  library.reset();

  struct Restore {
    const char* name;
    unsigned seed;
    bool restart;  // between the refresh and the lists
  };
  const Restore restores[] = {
      {"lists open in the run that refreshed", 2, false},
      {"lists open after a restart", 3, true},
  };
  for (const Restore& r : restores) {
    SCOPED_TRACE(r.name);
    copyLibraryFile(copy, path);
    made = atCopy;
    library = std::make_unique<Database>(path);
    EXPECT_EQ(changesOf(*library), copied);
    refresh(*library, r.seed);
    ASSERT_EQ(changesOf(*library), grown);
    if (r.restart) {
      library.reset();
      library = std::make_unique<Database>(path);
    }
    EXPECT_EQ(counts(*library), countsAtCopy);
    EXPECT_EQ(browseKept(library->reader()), (Use{3, 0}));
    {
      // Unchanged since: a restart reads back what was taken just now.
      ReadStore fresh(path, library->merges());
      EXPECT_EQ(browseKept(fresh), (Use{0, 3}));
    }
    library.reset();
  }
}

TEST_F(ReadStoreTest, KeyedChoiceFollowsTheThresholdFiltersAndIndexes) {
  fill(300);
  const std::int64_t sets = db.intValue("SELECT count(*) FROM sets WHERE group_id=?", {g});
  setThreshold(sets);  // exactly as many sets: never keyed
  EXPECT_FALSE(isKeyed(open({})));
  setThreshold(sets - 1);
  EXPECT_TRUE(isKeyed(open({})));
  db.execute("DROP INDEX IF EXISTS sets_name");
  EXPECT_FALSE(isKeyed(open({.sort = SetSort::name})));
  EXPECT_FALSE(isKeyed(open({.kinds = {FileKind::picture, FileKind::video}})));
  EXPECT_FALSE(isKeyed(open({.completeOnly = true, .hasPar2 = true})));
  EXPECT_FALSE(isKeyed(open({.maxAgeDays = 3, .sort = SetSort::size})));
  EXPECT_FALSE(isKeyed(open({.poster = "ann"})));
  EXPECT_FALSE(isKeyed(open({.sort = SetSort::completeness})));
  EXPECT_TRUE(isKeyed(open({.maxAgeDays = 3})));
}

TEST_F(ReadStoreTest, HostileFilterTextsAreBoundNeverPartOfTheStatement) {
  fill(50);
  const std::string hostile = "x') OR 1=1; DROP TABLE sets; --";
  add({.group = g, .name = "tricky", .poster = "Eve " + hostile});
  for (const SetQuery& q : {SetQuery{.poster = hostile}, SetQuery{.text = hostile}, SetQuery{.text = "\"* NEAR( OR"}}) {
    const auto h = open(q);
    const auto ids = window(h, 0, h.count);
    if (!q.poster) continue;
    EXPECT_EQ(ids, std::vector<std::int64_t>{made.back().id});
  }
  EXPECT_GT(db.intValue("SELECT count(*) FROM sets"), 50);
  const auto [sql, values] =
      runTask(context, store.inspect([&](ReadStore& s) {
        return s.orderedSelect("", g, {.poster = hostile, .dateFrom = 5, .sort = SetSort::posterName}, kNow, 99, false);
      }));
  EXPECT_EQ(sql.find("DROP"), std::string::npos);
  EXPECT_NE(std::find(values.begin(), values.end(), SQLValue(hostile)), values.end());
}

TEST_F(ReadStoreTest, OrderedSelectTakesTheScanThatSuitsTheOrder) {
  const auto select = [&](const SetQuery& q, bool noCut = false) {
    return runTask(context, store.inspect([&](ReadStore& s) { return s.orderedSelect("P ", 7, q, 100000, 1200, noCut); }));
  };
  auto [plain, plainValues] = select({});
  EXPECT_EQ(plain, "P SELECT s.id FROM sets s WHERE s.group_id = ? AND s.id <= ? ORDER BY s.date_max DESC, s.id DESC");
  EXPECT_EQ(plainValues, (std::vector<SQLValue>{7, 1200}));
  auto [size, sizeValues] = select({.completeOnly = true, .sort = SetSort::size});
  EXPECT_EQ(size,
            "P WITH m AS MATERIALIZED (SELECT id FROM sets WHERE group_id = ? ORDER BY id) SELECT s.id FROM m CROSS JOIN "
            "sets s ON s.id = m.id WHERE s.group_id = ? AND s.files_seen > 0 AND s.files_complete = s.files_seen AND "
            "s.files_seen >= s.file_total AND s.id <= ? ORDER BY s.bytes_sum DESC, s.id DESC");
  EXPECT_EQ(sizeValues, (std::vector<SQLValue>{7, 7, 1200}));
  auto [aged, agedValues] = select({.maxAgeDays = 1, .sort = SetSort::completeness}, true);
  EXPECT_EQ(aged.find("MATERIALIZED"), std::string::npos);
  EXPECT_EQ(aged.find("s.id <= ?"), std::string::npos);
  EXPECT_EQ(agedValues, (std::vector<SQLValue>{7, 13600}));
  auto [poster, posterValues] = select({.sort = SetSort::posterName});
  EXPECT_NE(poster.find(" JOIN posters p ON p.id = s.poster_id"), std::string::npos);
  auto [dateTo, dateToValues] = select({.dateTo = 55});
  EXPECT_EQ(dateToValues,
            (std::vector<SQLValue>{7, std::numeric_limits<std::int64_t>::min(), 55, 1200}));
}

TEST_F(ReadStoreTest, NewsPlanCountersFollowTheQuery) {
  const auto counter = [&](const SetQuery& q) {
    return runTask(context, store.inspect([&](ReadStore& s) { return s.newsPlan(g, q, kNow, false, 10).counter; }));
  };
  EXPECT_EQ(counter({}), 0);
  EXPECT_EQ(counter({.completeOnly = true}), 1);
  EXPECT_EQ(counter({.hasPar2 = true}), 2);
  EXPECT_EQ(counter({.kinds = {FileKind::picture}}), 3);
  EXPECT_EQ(counter({.completeOnly = true, .kinds = {FileKind::picture}}), std::nullopt);
  EXPECT_EQ(counter({.kinds = {FileKind::video}}), std::nullopt);
  EXPECT_EQ(counter({.hideGone = true}), std::nullopt);
  const auto searched = runTask(context, store.inspect([&](ReadStore& s) {
    return s.newsPlan(g, {.text = "alpha"}, kNow, false, 10);
  }));
  EXPECT_FALSE(searched.wh);
  EXPECT_FALSE(searched.counter);
}

TEST_F(ReadStoreTest, WindowsClampCacheFivePagesAndTellUnknownViews) {
  fill(1400);
  const SetQuery q{.sort = SetSort::size};
  const auto h = open(q);
  const auto expected = reference(q);
  EXPECT_EQ(window(h, -5, 3), std::vector<std::int64_t>(expected.begin(), expected.begin() + 3));
  EXPECT_TRUE(window(h, h.count, h.count + 10).empty());
  EXPECT_TRUE(window(h, 10, 5).empty());
  for (std::int64_t page = 0; page < 6; ++page) window(h, page * 200, page * 200 + 1);
  const auto pages = runTask(context, store.inspect([id = h.id](ReadStore& s) {
    const auto& v = s.views.at(id);
    std::vector<std::int64_t> keys;
    for (const auto& [p, rows] : v.pages) keys.push_back(p);
    return std::make_pair(keys, v.order);
  }));
  EXPECT_EQ(pages.first, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(pages.second, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_THROW(runTask(context, store.windowRows({.id = 999}, 0, 1)), PlimsaError);
  EXPECT_EQ(runTask(context, store.count(999)), 0);
  runTask(context, store.closeView(999));
}

TEST_F(ReadStoreTest, RowFaultsFailOneWindowEachAndOpenFaultsOneOpening) {
  fill(20);
  const auto h = open({});
  runTask(context, store.inspect([](ReadStore& s) {
    s.rowFaults.push_back(DBError(5, "first", 5));
    s.openFaults.push_back(DBError(6, "opening", 6));
  }));
  EXPECT_THROW(runTask(context, store.windowRows(h, 0, 1)), DBError);
  EXPECT_EQ(window(h, 0, 1).size(), 1u);
  EXPECT_THROW(open({}), DBError);
  const auto again = open({});
  EXPECT_EQ(again.id, h.id + 1);  // the failed opening took no number
}

// A table view (one statement) and a view whose order a streamed build holds in memory.
class ReadStoreStaleTest : public ReadStoreTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReadStoreStaleTest, MergedSetsShowTheirSurvivorOnAStaleView) {
  fill(30);
  if (GetParam()) {
    runTask(context, store.inspect([](ReadStore& s) { s.slicedBuildSets = 0; }));
  }
  const SetQuery q{.sort = SetSort::completeness};
  const auto h = open(q);
  EXPECT_EQ(runTask(context, store.inspect([id = h.id](ReadStore& s) { return s.views.at(id).held.has_value(); })),
            GetParam());
  const auto expected = reference(q);
  const std::int64_t absorbed = expected[2], survivor = expected[5];
  // The writer merges one set into another while the view is open.
  db.merges()->note(absorbed, survivor);
  db.execute("DELETE FROM sets WHERE id=" + std::to_string(absorbed));
  db.merges()->advance();
  const auto rows = window(h, 0, 8);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[2], survivor);
  EXPECT_EQ(rows[5], survivor);
  EXPECT_EQ(runTask(context, store.setIDs(h, IndexSet::range(0, 8))),
            (std::vector<std::int64_t>{expected[0], expected[1], survivor, expected[3], expected[4], expected[6],
                                       expected[7]}));
  // A set deleted without a merge record cannot be shown on a stale view.
  db.execute("DELETE FROM sets WHERE id=" + std::to_string(expected[20]));
  db.merges()->advance();
  EXPECT_THROW(window(h, 0, 30), PlimsaError);
}
INSTANTIATE_TEST_SUITE_P(TableAndHeld, ReadStoreStaleTest, ::testing::Bool());

TEST_F(ReadStoreTest, RowsByIDKeepTheAskedOrderAcrossChunks) {
  fill(1300);
  std::vector<std::int64_t> ids;
  for (auto it = made.rbegin(); it != made.rend(); ++it) ids.push_back(it->id);
  ids.insert(ids.begin() + 3, 999999);  // no such set
  ids.push_back(made.front().id);        // twice
  const auto rows = runTask(context, store.rows(ids));
  ASSERT_EQ(rows.size(), made.size() + 1);
  EXPECT_EQ(rows.front().id, made.back().id);
  EXPECT_EQ(rows.back().id, made.front().id);
  EXPECT_EQ(runTask(context, store.row(made[4].id))->name, made[4].wanted.name);
  EXPECT_FALSE(runTask(context, store.row(999999)));
}

TEST_F(ReadStoreTest, AbandonedOpeningEndsCancelledAndLeavesNothingOpen) {
  fill(40);
  const auto ticket = OpenTicket::current(store.tickets());
  store.tickets()->abandon();
  EXPECT_THROW(open({}, ticket), Cancelled);
  const auto fresh = OpenTicket::current(store.tickets());
  EXPECT_EQ(open({}, fresh).count, static_cast<std::int64_t>(reference({}).size()));
  // Abandoned while the build waits at its start: the build's own statements stop it.
  runTask(context, store.inspect([lane = store.tickets()](ReadStore& s) {
    s.startHook = [lane]() -> Task<void> {
      lane->abandon();
      co_return;
    };
  }));
  const auto before = db.merges()->views();
  EXPECT_THROW(open({.sort = SetSort::size}, OpenTicket::current(store.tickets())), Cancelled);
  EXPECT_EQ(db.merges()->views(), before);
  runTask(context, store.inspect([](ReadStore& s) { s.startHook.reset(); }));
  EXPECT_EQ(tempTables(), 1);  // only the first, still open view's table
}

TEST_F(ReadStoreTest, KeyedHiddenGoneCountComesFromTheSlicedGoneCount) {
  fill(400);
  setThreshold(10);
  const SetQuery q{.hideGone = true};
  const auto h = open(q);
  ASSERT_TRUE(isKeyed(h));
  EXPECT_EQ(h.count, static_cast<std::int64_t>(reference(q).size()));
  const auto gone = [&](std::int64_t cut) {
    return runTask(context, store.run([&]() -> Task<std::int64_t> {
      co_return co_await store.goneCount(g, "", {}, cut, std::nullopt);
    }));
  };
  EXPECT_EQ(gone(0), 0);
  std::int64_t expected = 0;
  for (const auto& m : made) expected += m.wanted.group == g && m.gone ? 1 : 0;
  EXPECT_EQ(gone(made.back().id), expected);
}

TEST_F(ReadStoreTest, SlicedAndStreamedBuildsListTheReferenceRowsForEveryFilterAndOrder) {
  fill(700);
  // Posters whose texts differ but whose sort keys are equal, so that the streamed build's
  // ranks must tie them and the set id must break the tie as the reference does.
  for (int i = 0; i < 40; ++i) {
    add({.group = g, .name = "tie " + std::to_string(i),
         .poster = i % 2 == 0 ? "Ann <ann@example.com>" : "ANN <ANN@EXAMPLE.COM>",
         .kind = i % 7, .fileTotal = 2, .filesSeen = 2, .filesComplete = 2, .bytes = 5000, .partsSeen = 7,
         .partsTotal = 10, .dateMin = kNow - 10, .dateMax = kNow});
  }
  // The streamed build takes the name order from its index.
  db.execute("CREATE INDEX IF NOT EXISTS sets_name ON sets(group_id, name COLLATE NOCASE, id)");
  for (const bool streamed : {false, true}) {
    runTask(context, store.inspect([streamed](ReadStore& s) {
      s.slicedBuildSets = 0;
      s.sliceRows = 23;
      s.streamedBuilds = streamed;
    }));
    for (const auto& q : queryTable()) {
      SCOPED_TRACE(testing::Message() << (streamed ? "streamed" : "sliced") << " sort " << int(q.sort) << " asc "
                                      << q.ascending);
      const auto runs = [&] { return runTask(context, store.inspect([](ReadStore& s) { return s.streamedBuildsRun; })); };
      const std::int64_t before = runs();
      std::vector<ListBuild> reports;
      const auto h = runTask(context, store.openView(g, q, kNow, std::nullopt,
                                                     [&](const ListBuild& b) { reports.push_back(b); }));
      EXPECT_EQ(runs() - before, streamed ? 1 : 0);
      expectListed(q, reference(q), h);
      // At least one slice before the last, then the final report of all the work.
      ASSERT_GE(reports.size(), 2u);
      EXPECT_EQ(reports.back().done, reports.back().total);
      for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].done, reports[i - 1].done);
      runTask(context, store.closeView(h.id));
    }
  }
  EXPECT_EQ(tempTables(), 0);
  EXPECT_EQ(db.merges()->views(), 0);
}

TEST_F(ReadStoreTest, SlicedPlansCopyTheIdTableDirectlyOnlyForPlainDateLists) {
  const auto plan = [](const SetQuery& q, bool textSearch = false) {
    return ReadStore::slicedSQL(5, q, kNow, false, textSearch);
  };
  const auto plain = plan({.maxAgeDays = 3, .dateFrom = 10, .dateTo = 20});
  EXPECT_FALSE(plain.rows);
  EXPECT_EQ(plain.order, "INSERT INTO temp.view_rows_5(id) SELECT id FROM temp.ids_5 ORDER BY k DESC, id DESC");
  EXPECT_EQ(plain.ids,
            "INSERT OR IGNORE INTO temp.ids_5(id, k) SELECT id, date_max FROM sets INDEXED BY sets_date WHERE group_id = "
            "?1 AND (date_max, id) > (?2, ?3) AND date_max <= ?7 AND (date_max, id) <= (?4, ?5) AND id <= ?6 ORDER BY id");
  const auto byName = plan({.poster = "ann", .dateTo = 20, .sort = SetSort::name, .ascending = true});
  ASSERT_TRUE(byName.rows);
  EXPECT_EQ(*byName.rows,
            "INSERT INTO temp.keys_5(id, k) SELECT s.id, s.name FROM temp.ids_5 m CROSS JOIN sets s ON s.id = m.id JOIN "
            "posters p ON p.id = s.poster_id\nWHERE m.id > ? AND m.id <= ? AND s.group_id = ? AND instr(lower(p.name), "
            "lower(?)) > 0");
  EXPECT_EQ(byName.rowArgs, std::vector<SQLValue>{std::string("ann")});
  EXPECT_EQ(byName.order,
            "INSERT INTO temp.view_rows_5(id) SELECT id FROM temp.keys_5 ORDER BY k COLLATE NOCASE ASC, id ASC");
  // A searched list keeps its date conditions and always goes through the key table.
  const auto searched = plan({.text = "x", .dateFrom = 10, .dateTo = 20}, true);
  ASSERT_TRUE(searched.rows);
  EXPECT_NE(searched.rows->find("s.date_max BETWEEN ? AND ?"), std::string::npos);
  EXPECT_EQ(searched.rowArgs, (std::vector<SQLValue>{std::int64_t{10}, std::int64_t{20}}));
}

TEST_F(ReadStoreTest, DateWalkKeepsToTheCutAndTheDateBoundsAndReportsWithoutATotal) {
  fill(300);
  const std::int64_t cut = made[made.size() / 2].id;
  const SetQuery q{.dateFrom = kNow - 12 * kDay, .dateTo = kNow - 2 * kDay};
  std::vector<ListBuild> reports;
  const auto ids = runTask(context, store.run([&]() -> Task<std::vector<std::int64_t>> {
    store.sliceRows = 5;
    store.streamedBuilds = false;
    const std::int64_t n = ++store.next;
    co_await store.fillRowTable(n, g, q, kNow, cut, false, std::nullopt, std::nullopt,
                                [&](const ListBuild& b) { reports.push_back(b); });
    std::vector<std::int64_t> out;
    Statement st(store.conn().db(), "SELECT id FROM temp.view_rows_" + std::to_string(n) + " ORDER BY pos");
    while (st.step()) out.push_back(st.columnInt(0));
    store.dropBuildTables(n);
    co_return out;
  }));
  std::vector<std::int64_t> expected;
  for (const auto id : reference(q)) {
    if (id <= cut) expected.push_back(id);
  }
  EXPECT_EQ(ids, expected);
  ASSERT_GE(reports.size(), 2u);
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_EQ(reports[i].total, 0);
  EXPECT_EQ(reports.back(), (ListBuild{static_cast<std::int64_t>(expected.size()),
                                       static_cast<std::int64_t>(expected.size()), false, std::nullopt}));
  EXPECT_EQ(tempTables(), 0);
}

TEST_F(ReadStoreTest, StreamedBuildFillsTheRowTableWhenNoViewHoldsItsOrder) {
  fill(300);
  const std::int64_t cut = made[made.size() / 2].id;
  for (const auto& q : {SetQuery{.sort = SetSort::completeness, .ascending = true},
                        SetQuery{.hideGone = true, .sort = SetSort::posterName},
                        SetQuery{.kinds = {FileKind::picture}, .sort = SetSort::size, .ascending = true}}) {
    SCOPED_TRACE(int(q.sort));
    const auto ids = runTask(context, store.run([&]() -> Task<std::vector<std::int64_t>> {
      store.sliceRows = 5;
      const std::int64_t n = ++store.next;
      const std::int64_t runs = store.streamedBuildsRun;
      co_await store.fillRowTable(n, g, q, kNow, cut, false, std::nullopt, std::nullopt, {});
      EXPECT_EQ(store.streamedBuildsRun, runs + 1);
      std::vector<std::int64_t> out;
      Statement st(store.conn().db(), "SELECT id FROM temp.view_rows_" + std::to_string(n) + " ORDER BY pos");
      while (st.step()) out.push_back(st.columnInt(0));
      store.dropBuildTables(n);
      co_return out;
    }));
    std::vector<std::int64_t> expected;
    for (const auto id : reference(q)) {
      if (id <= cut) expected.push_back(id);
    }
    EXPECT_EQ(ids, expected);
  }
  EXPECT_EQ(tempTables(), 0);
}

TEST_F(ReadStoreTest, SlicedAndStreamedBuildsAbandonedBetweenSlicesLeaveNoTables) {
  fill(200);
  db.execute("CREATE INDEX IF NOT EXISTS sets_name ON sets(group_id, name COLLATE NOCASE, id)");
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "sliced");
    runTask(context, store.inspect([lane = store.tickets(), streamed](ReadStore& s) {
      s.slicedBuildSets = 0;
      s.sliceRows = 10;
      s.streamedBuilds = streamed;
      s.sliceHook = [lane]() -> Task<void> {
        lane->abandon();
        co_return;
      };
    }));
    for (const auto& q : {SetQuery{}, SetQuery{.sort = SetSort::name}, SetQuery{.sort = SetSort::posterName},
                          SetQuery{.sort = SetSort::completeness}}) {
      EXPECT_THROW(open(q, OpenTicket::current(store.tickets())), Cancelled);
    }
    EXPECT_EQ(tempTables(), 0);
    EXPECT_EQ(db.merges()->views(), 0);
    runTask(context, store.inspect([](ReadStore& s) { s.sliceHook.reset(); }));
    for (const auto& q : {SetQuery{.sort = SetSort::name}, SetQuery{.sort = SetSort::posterEmail}}) {
      const auto h = open(q);
      expectListed(q, reference(q), h);
      runTask(context, store.closeView(h.id));
    }
  }
}

TEST_F(ReadStoreTest, NewsCountsNewSetsAndPlacesThemAgainstTheShownRows) {
  fill(60);
  const SetQuery q{};
  const auto h = open(q);
  const auto shown = reference(q);
  const std::int64_t first = shown.front(), last = shown[19];
  const auto news = [&](std::optional<std::int64_t> f, std::optional<std::int64_t> l) {
    return runTask(context, store.news(h, f, l));
  };
  const auto steps = [&] { return runTask(context, store.inspect([](ReadStore& s) { return s.lastNewsSteps; })); };
  EXPECT_EQ(news(first, last), WindowNews{});
  EXPECT_EQ(steps(), 0);
  // New sets of another group only: the group's statistics did not move, so no walk.
  add({.group = other, .dateMax = kNow + kDay});
  EXPECT_EQ(news(first, last), WindowNews{});
  EXPECT_EQ(steps(), 0);
  // A newer set than any shown: before the first shown row.
  add({.group = g, .dateMin = kNow + kDay, .dateMax = kNow + kDay});
  EXPECT_EQ(news(first, last), (WindowNews{1, true, true, false, false, false}));
  EXPECT_GT(steps(), 0);
  // And an older one: the new sets now straddle the shown rows.
  add({.group = g, .dateMin = kNow - 100 * kDay, .dateMax = kNow - 100 * kDay});
  EXPECT_EQ(news(first, last), (WindowNews{2, true, false, false, false, false}));
  EXPECT_EQ(news(std::nullopt, std::nullopt), (WindowNews{2, true, false, false, false, false}));
  // Only sets older than every shown row: after the last shown row.
  const auto older = open(q);
  const auto now = reference(q);
  add({.group = g, .dateMin = kNow - 200 * kDay, .dateMax = kNow - 200 * kDay});
  EXPECT_EQ(runTask(context, store.news(older, now.front(), now[19])), (WindowNews{1, false, false, false, false, false}));
  // A merge since opening: the view must be opened again.
  db.merges()->advance();
  EXPECT_TRUE(news(first, last).changed);
  EXPECT_THROW(runTask(context, store.news(RowWindowHandle{999, 0, false, std::nullopt}, std::nullopt, std::nullopt)), PlimsaError);
}

TEST_F(ReadStoreTest, CountedViewsTrustTheirStatisticsAndSearchedViewsOnlyTellStored) {
  fill(60);
  const SetQuery q{.completeOnly = true};
  const auto h = open(q);
  const auto shown = reference(q);
  const auto news = [&] { return runTask(context, store.news(h, shown.front(), shown.back())); };
  const SetToMake done{.group = g, .dateMin = kNow + kDay, .dateMax = kNow + kDay};
  add(done);
  add(done);
  EXPECT_EQ(news(), (WindowNews{2, true, true, false, false, false}));
  // The statistics count one more than the walk found: the places cannot be told.
  add(done);
  db.execute("UPDATE group_stats SET complete_sets = complete_sets + 1 WHERE group_id = " + std::to_string(g));
  EXPECT_EQ(news(), (WindowNews{4, true, false, false, false, false}));
  // The count went down: rows were removed.
  db.execute("UPDATE group_stats SET complete_sets = complete_sets - 10 WHERE group_id = " + std::to_string(g));
  const auto fewer = news();
  EXPECT_TRUE(fewer.changed);
  EXPECT_EQ(fewer.total, 0);

  const auto searched = open({.text = "alpha"});
  add({.group = g});
  db.execute("UPDATE group_stats SET exact = 0 WHERE group_id = " + std::to_string(g));
  EXPECT_EQ(runTask(context, store.news(searched, std::nullopt, std::nullopt)),
            (WindowNews{0, false, false, false, true, true}));
}

TEST_F(ReadStoreTest, GrowExtendsAKeyedViewOnlyOverSetsAfterTheLastShownRow) {
  fill(300);
  runTask(context, store.inspect([](ReadStore& s) { s.fence = 16; }));
  setThreshold(10);
  const SetQuery q{};
  const auto h = open(q);
  ASSERT_TRUE(isKeyed(h));
  expectListed(q, reference(q), h);  // remembers block keys from both ends
  const auto grow = [&](std::int64_t keep, std::int64_t lastShown) {
    return runTask(context, store.grow(h, keep, lastShown));
  };
  const std::int64_t lastShown = reference(q)[49];
  EXPECT_EQ(grow(-1, lastShown), WindowGrowth::notNow());
  add({.group = g, .dateMin = kNow - 300 * kDay, .dateMax = kNow - 300 * kDay});
  add({.group = g, .dateMin = kNow - 301 * kDay, .dateMax = kNow - 301 * kDay});
  const auto grown = grow(49, lastShown);
  ASSERT_EQ(grown.kind, WindowGrowth::Kind::grown);
  EXPECT_EQ(grown.handle.count, h.count + 2);
  EXPECT_GT(runTask(context, store.inspect([](ReadStore& s) { return s.lastGrowSteps; })), 0);
  expectListed(q, reference(q), grown.handle);
  // A new set before the last shown row cannot be added without moving shown rows.
  add({.group = g, .dateMin = kNow + kDay, .dateMax = kNow + kDay});
  EXPECT_EQ(grow(49, lastShown), WindowGrowth::notNow());
  // A row table view, or a group no longer above the keyed size, is not grown.
  EXPECT_EQ(runTask(context, store.grow(open({.sort = SetSort::posterName}), 0, lastShown)), WindowGrowth::notKeyed());
  setThreshold((*runTask(context, store.groupCounts(g)))[0]);
  EXPECT_EQ(grow(49, lastShown), WindowGrowth::notKeyed());
  EXPECT_EQ(runTask(context, store.grow(RowWindowHandle{999, 0, false, std::nullopt}, 0, lastShown)), WindowGrowth::notKeyed());
}

TEST_F(ReadStoreTest, AGrownViewReadsRowsNearItsLastShownRowWithoutWalkingBoundaries) {
  fill(300);
  runTask(context, store.inspect([](ReadStore& s) { s.fence = 16; }));
  setThreshold(10);
  const SetQuery q{};
  const auto h = open(q);
  ASSERT_TRUE(isKeyed(h));
  const std::int64_t keep = 150;
  const std::int64_t lastShown = reference(q)[keep];
  // Nothing was read yet: no boundary is known from either end when the view grows.
  add({.group = g, .dateMin = kNow - 400 * kDay, .dateMax = kNow - 400 * kDay});
  const auto grown = runTask(context, store.grow(h, keep, lastShown));
  ASSERT_EQ(grown.kind, WindowGrowth::Kind::grown);
  const auto walks = [&] { return runTask(context, store.inspect([](ReadStore& s) { return s.fenceWalks; })); };
  const std::int64_t before = walks();
  const auto expected = reference(q);
  for (const auto& [from, to] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {keep - 16, keep + 17}, {keep, keep + 1}, {keep + 1, keep + 10}, {keep - 3, keep}}) {
    EXPECT_EQ(runTask(context, store.setIDs(grown.handle, IndexSet::range(from, to))),
              std::vector<std::int64_t>(expected.begin() + from, expected.begin() + to))
        << from << ".." << to;
  }
  EXPECT_EQ(walks(), before);
  expectListed(q, expected, grown.handle);
}

// The paging state of a keyed view: boundaries from the top, from the bottom, done flags.
struct Paging {
  std::size_t top = 0, bottom = 0;
  bool topDone = false, bottomDone = false;
  std::int64_t walks = 0;
};

TEST_F(ReadStoreTest, KeyedPagingWalksOnlyTheSideItReadsFromAndMarksTheListsEnd) {
  fill(300);
  runTask(context, store.inspect([](ReadStore& s) { s.fence = 16; }));
  setThreshold(10);
  const SetQuery q{};
  const auto expected = reference(q);
  const auto n = static_cast<std::int64_t>(expected.size());
  const auto paging = [&](const RowWindowHandle& h) {
    return runTask(context, store.inspect([id = h.id](ReadStore& s) {
      const auto& k = *s.views.at(id).keyed;
      return Paging{k.top.size(), k.bottom.size(), k.topDone, k.bottomDone, s.fenceWalks};
    }));
  };
  const auto ids = [&](const RowWindowHandle& h, std::int64_t from, std::int64_t to) {
    return runTask(context, store.setIDs(h, IndexSet::range(from, to)));
  };
  const auto slice = [&](std::int64_t from, std::int64_t to) {
    return std::vector<std::int64_t>(expected.begin() + from, expected.begin() + to);
  };
  {
    // The last ten rows are read backward from the first bottom boundary, in list order.
    const auto h = open(q);
    EXPECT_EQ(ids(h, n - 10, n), slice(n - 10, n));
    const auto p = paging(h);
    EXPECT_EQ(p.top, 0u);
    EXPECT_EQ(p.bottom, 1u);
    // The last row is found through bottom[0] with nothing before it on its page.
    EXPECT_EQ(runTask(context, store.position(h, expected.back())), n - 1);
  }
  {
    // A window with as many rows after it as before it is read from the top.
    const auto h = open(q);
    const std::int64_t w = 10 + n % 2, from = (n - w) / 2;
    ASSERT_EQ(from, n - (from + w));
    EXPECT_EQ(ids(h, from, from + w), slice(from, from + w));
    const auto p = paging(h);
    EXPECT_EQ(p.top, static_cast<std::size_t>(from / 16 + 1));
    EXPECT_EQ(p.bottom, 0u);
    EXPECT_EQ(runTask(context, store.position(h, expected.front())), 0);
  }
  {
    // Positions from both ends; boundaries found once serve every later lookup.
    const auto h = open(q);
    for (std::int64_t at = 0; at < n; at += 37) EXPECT_EQ(runTask(context, store.position(h, expected[at])), at);
    const auto before = paging(h);
    EXPECT_GT(before.top, 0u);
    EXPECT_GT(before.bottom, 0u);
    for (std::int64_t at = 0; at < n; at += 37) EXPECT_EQ(runTask(context, store.position(h, expected[at])), at);
    EXPECT_EQ(ids(h, 0, n), expected);
    EXPECT_EQ(paging(h).walks, before.walks);
  }
  {
    // A view shorter than the fence: one top boundary, done after the first walk past it.
    runTask(context, store.inspect([](ReadStore& s) { s.fence = 4096; }));
    const auto h = open(q);
    EXPECT_EQ(ids(h, 0, n), expected);
    EXPECT_EQ(runTask(context, store.position(h, expected[n - 2])), n - 2);
    const auto p = paging(h);
    EXPECT_EQ(p.top, 1u);
    EXPECT_TRUE(p.topDone);
    EXPECT_EQ(window(h, n - 30, n), slice(n - 30, n));
    runTask(context, store.inspect([](ReadStore& s) { s.fence = 16; }));
  }
  {
    // Sets of another group, newer than the view's cut or outside its filter have no position.
    const auto h = open({.hasPar2 = true});
    std::int64_t otherGroup = 0, noPar2 = 0;
    for (const auto& m : made) {
      if (m.wanted.group == other && otherGroup == 0) otherGroup = m.id;
      if (m.wanted.group == g && m.wanted.par2Files == 0 && noPar2 == 0) noPar2 = m.id;
    }
    const std::int64_t newer = add({.group = g, .par2Files = 1, .dateMin = kNow, .dateMax = kNow});
    for (const std::int64_t id : {otherGroup, noPar2, newer, std::int64_t{999999}}) {
      EXPECT_EQ(runTask(context, store.position(h, id)), std::nullopt) << id;
    }
  }
}

TEST_F(ReadStoreTest, KeyedNameOrderFoldsOnlyASCIICaseAndBreaksTiesById) {
  fill(200);
  db.execute("CREATE INDEX IF NOT EXISTS sets_name ON sets(group_id, name COLLATE NOCASE, id)");
  for (const char* name : {"same", "SAME", "Same", "\xC3\x89mile", "\xC3\xA9mile", "sAmE", "\xC3\x89mile"}) {
    add({.group = g, .name = name, .dateMin = kNow, .dateMax = kNow});
  }
  runTask(context, store.inspect([](ReadStore& s) { s.fence = 8; }));
  setThreshold(10);
  for (const bool ascending : {true, false}) {
    const SetQuery q{.sort = SetSort::name, .ascending = ascending};
    const auto h = open(q);
    ASSERT_TRUE(isKeyed(h));
    const auto expected = reference(q);
    expectListed(q, expected, h);
    for (std::size_t at = 0; at < expected.size(); ++at) {
      if (made.back().id - expected[at] < 7) {
        EXPECT_EQ(runTask(context, store.position(h, expected[at])), static_cast<std::int64_t>(at));
      }
    }
    runTask(context, store.closeView(h.id));
  }
}

TEST_F(ReadStoreTest, RowsAgainFollowMergesAndTellWhetherTheOrderHeld) {
  fill(40);
  const SetQuery q{};
  const auto h = open(q);
  const auto shown = reference(q);
  EXPECT_EQ(runTask(context, store.setTotal({})), 0);
  const auto groupSets = [&](std::int64_t group) {
    std::int64_t n = 0;
    for (const auto& m : made) n += m.wanted.group == group ? 1 : 0;
    return n;
  };
  EXPECT_EQ(runTask(context, store.setTotal({g, other})), groupSets(g) + groupSets(other));
  EXPECT_EQ(runTask(context, store.setTotal({g, g})), groupSets(g)) << "a group asked twice counts once";
  window(h, 0, 10);
  const auto again = runTask(context, store.rowsAgain(h, {shown[0], shown[1], shown[2]}));
  EXPECT_TRUE(again.inOrder);
  ASSERT_EQ(again.rows.size(), 3u);
  EXPECT_EQ(again.rows[1]->id, shown[1]);
  EXPECT_TRUE(runTask(context, store.inspect([id = h.id](ReadStore& s) { return s.views.at(id).pages.empty(); })));
  EXPECT_FALSE(runTask(context, store.rowsAgain(h, {shown[2], shown[0]})).inOrder);
  // A merged set answers with its survivor; a vanished one with nothing; repeats repeat.
  db.merges()->note(shown[3], shown[4]);
  db.execute("DELETE FROM sets WHERE id IN (" + std::to_string(shown[3]) + "," + std::to_string(shown[6]) + ")");
  db.merges()->advance();
  const auto rows = runTask(context, store.setsAgain({shown[3], shown[6], shown[5], shown[5]}));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]->id, shown[4]);
  EXPECT_FALSE(rows[1]);
  EXPECT_EQ(rows[2]->id, shown[5]);
  EXPECT_EQ(rows[3]->id, shown[5]);
  EXPECT_THROW(runTask(context, store.rowsAgain(RowWindowHandle{999, 0, false, std::nullopt}, {shown[0]})), PlimsaError);
  // A group whose count is still being taken makes the total unknown, never a total without it.
  db.execute("UPDATE group_stats SET exact = 0 WHERE group_id = " + std::to_string(other));
  EXPECT_EQ(runTask(context, store.setTotal({other})), std::nullopt);
  EXPECT_EQ(runTask(context, store.setTotal({g, other})), std::nullopt);
}

}  // namespace
}  // namespace plimsa
