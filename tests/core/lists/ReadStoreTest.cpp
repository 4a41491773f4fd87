#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>

#include "core/base/PlimsaError.h"
#include "core/db/Database.h"
#include "core/db/PosterSQL.h"
#include "core/lists/ReadStore.h"
#include "support/LibraryFixture.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using test::LibraryFixture;
using test::runTask;
using test::ScratchFolder;
using test::SetSpec;

constexpr std::int64_t kNow = 1700000000;
constexpr std::int64_t kDay = 86400;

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
    SetSpec wanted;
    bool gone = false;
  };
  std::vector<Made> made;

  std::int64_t add(SetSpec wanted) {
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
      SetSpec s;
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

  static bool complete(const SetSpec& s) {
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
      const SetSpec& s = m.wanted;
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
      const SetSpec& s = m.wanted;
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

TEST_F(ReadStoreTest, KeyedViewsPageBySeekAndAgreeWithTheReference) {
  fill(1500);
  runTask(context, store.inspect([](ReadStore& s) { s.fence = 64; }));
  setThreshold(100);
  db.execute(
      "CREATE INDEX IF NOT EXISTS sets_name ON sets(group_id, name COLLATE NOCASE, id);\n"
      "CREATE INDEX IF NOT EXISTS sets_complete_date ON sets(group_id, date_max DESC, id DESC)\n  WHERE files_seen > 0 "
      "AND files_complete = files_seen AND files_seen >= file_total;\n"
      "CREATE INDEX IF NOT EXISTS sets_par2_date ON sets(group_id, date_max DESC, id DESC) WHERE par2_files > 0;");
  const std::vector<SetQuery> keyedQueries = {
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
  for (const auto& q : keyedQueries) {
    SCOPED_TRACE(testing::Message() << "sort " << int(q.sort) << " asc " << q.ascending);
    const auto h = open(q);
    EXPECT_TRUE(isKeyed(h));
    expectListed(q, reference(q), h);
    runTask(context, store.closeView(h.id));
  }
  EXPECT_EQ(tempTables(), 0);
  EXPECT_GT(runTask(context, store.inspect([](ReadStore& s) { return s.fenceWalks; })), 0);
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

TEST_F(ReadStoreTest, MergedSetsShowTheirSurvivorOnAStaleView) {
  fill(30);
  const SetQuery q{};
  const auto h = open(q);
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

}  // namespace
}  // namespace plimsa
