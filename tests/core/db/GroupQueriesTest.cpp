/*
 * Feeds group lists in the form of LIST ACTIVE answers into the library and checks searching,
 * subscribing, per-group settings and stored counts. Each list line gives a name, then the highest
 * and the lowest article number, from which storeGroupList works out an estimate. Rows are read
 * back through group(), groupNamed() and searchGroups(). Further tests write the statistics and
 * range tables directly, to show which stored values are believed and what a change of the
 * numbering server throws away.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/db/Database.h"
#include "support/BuildPaths.h"
#include "support/LibraryFixture.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using test::LibraryFixture;
using test::ScratchFolder;

class GroupQueriesTest : public ::testing::Test {
 protected:
  ScratchFolder folder;
  Database db{folder.file("plimsa.sqlite")};
  LibraryFixture lib{db};

  std::vector<std::string> names(const std::vector<GroupRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
  }
  // Stores the lines in one transaction and ignores the count; tests that need the count make the
  // call themselves.
  void store(std::vector<std::string> lines) {
    std::int64_t count = 0;
    db.transaction([&] { db.storeGroupList(lines, count); });
  }
};

// The body lines of a captured multi-line answer, without the status line and the ".".
std::vector<std::string> answerLines(const std::string& path) {
  // Binary mode keeps each CR LF as it is in the file, which the split below relies on.
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::vector<std::string> lines;
  std::string text = all.str();
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    const auto end = text.find("\r\n", start);
    // If there is no further CR LF, end is npos and the length becomes huge; substr cuts it to
    // what is left, so a last line without an ending is still read.
    std::string line = text.substr(start, end - start);
    start = end == std::string::npos ? text.size() : end + 2;
    if (first) {
      first = false;
      continue;
    }
    if (line == ".") break;
    lines.push_back(line);
  }
  return lines;
}

TEST_F(GroupQueriesTest, StoresTheGroupListThatINNAnswers) {
  // Captured from INN 2.7's nnrpd answering LIST ACTIVE on 127.0.0.1.
  const auto lines = answerLines(plimsa::test::sourceDir() + "/tests/core/db/fixtures/list-active-inn.txt");
  ASSERT_EQ(lines.size(), 9u);
  std::int64_t count = 0;
  db.transaction([&] { db.storeGroupList(lines, count); });
  EXPECT_EQ(count, 9);
  auto test = db.groupNamed("alt.binaries.test");
  ASSERT_TRUE(test);
  EXPECT_EQ(test->low, 12);
  EXPECT_EQ(test->high, 1234);
  // Both ends count: 1234 - 12 + 1 = 1223.
  EXPECT_EQ(test->countEstimate, 1223);
  EXPECT_EQ(db.groupNamed("misc.empty")->countEstimate, 0);
  const auto big = db.groupNamed("alt.binaries.multimedia");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->high, INT64_MAX);
  // The highest number is the largest 64-bit value, so adding 1 before subtracting the lowest
  // would overflow.
  EXPECT_EQ(big->countEstimate, 5808);
  EXPECT_TRUE(db.groupNamed("comp.lang.c++"));
  EXPECT_TRUE(db.groupNamed("de.alt.m\xC3\xBCll"));
  // Latin-1 bytes are no UTF-8; they read as Windows-1252.
  EXPECT_TRUE(db.groupNamed("fr.test.caf\xC3\xA9"));

  // A second list updates the numbers in place.
  std::int64_t again = 0;
  const std::vector<std::string> update = {"alt.binaries.test 2000 1500 y"};
  db.transaction([&] { db.storeGroupList(update, again); });
  // 2000 - 1500 + 1 = 501. The same id as before shows that the row was updated and not replaced,
  // so rows that refer to the group stay valid.
  EXPECT_EQ(db.groupNamed("alt.binaries.test")->countEstimate, 501);
  EXPECT_EQ(db.groupNamed("alt.binaries.test")->id, test->id);
}

TEST_F(GroupQueriesTest, SkipsMalformedGroupListLines) {
  struct Case {
    std::string line;
    bool stored;
    std::int64_t low, high, estimate;
  };
  // The number after the name is the highest article, the next one the lowest: "5 3" gives low 3,
  // high 5 and 3 articles, while "2 5" is an empty group with 0. Signs, letters, values above the
  // 64-bit maximum and numbers of 20 digits are refused, the last even when the value is just 5.
  // Names differ from line to line because all cases share one library, where an earlier row could
  // otherwise pass for a later one.
  const std::vector<Case> cases = {
      {"a.padded 0000000005 3 y", true, 3, 5, 3},
      {"a.reversed 2 5 y", true, 5, 2, 0},
      // Every number from 0 up: one more than the largest number, so the estimate stays there.
      {"a.everything 9223372036854775807 0 y", true, 0, INT64_MAX, INT64_MAX},
      {"a.allButZero 9223372036854775807 1 y", true, 1, INT64_MAX, INT64_MAX},
      {"a.minus -5 3 y", false, 0, 0, 0},
      {"a.plus +5 3 y", false, 0, 0, 0},
      {"a.two 5", false, 0, 0, 0},
      {"a.letters 5x 3 y", false, 0, 0, 0},
      {"a.toolong 00000000000000000005 3 y", false, 0, 0, 0},
      {"a.overflow 9223372036854775808 3 y", false, 0, 0, 0},
      {"a.spaces   7    2   y  extra", true, 2, 7, 6},
      {"a.tab\t7 2 y", false, 0, 0, 0},  // the tab goes, leaving "a.tab7 2 y": two numbers short
      {"", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::int64_t count = 0;
    const std::vector<std::string> lines = {c.line};
    db.transaction([&] { db.storeGroupList(lines, count); });
    // Cut at a space or a tab, so the tab case looks up "a.tab"; an empty line has no name to look
    // up at all.
    const std::string name = c.line.substr(0, c.line.find_first_of(" \t"));
    const auto row = name.empty() ? std::nullopt : db.groupNamed(name);
    EXPECT_EQ(count, c.stored ? 1 : 0) << c.line;
    EXPECT_EQ(row.has_value(), c.stored) << c.line;
    if (row && c.stored) {
      EXPECT_EQ(row->low, c.low) << c.line;
      EXPECT_EQ(row->high, c.high) << c.line;
      EXPECT_EQ(row->countEstimate, c.estimate) << c.line;
    }
  }
}

TEST_F(GroupQueriesTest, ControlCharactersAreRemovedFromNames) {
  // The literal is split because a hex escape takes as many hex digits as follow, and the "c"
  // would become part of it.
  store({"a.b\x01" "c 9 1 y"});
  EXPECT_TRUE(db.groupNamed("a.bc"));
}

TEST_F(GroupQueriesTest, SearchTreatsWildcardsLiterally) {
  store({"xa_b%y 10 1 y", "xaxbzy 10 1 y", "xa_bzy 10 1 y", "XA_B%Z 10 1 y", "back\\slash 3 1 y", "backxslash 3 1 y"});
  // As LIKE wildcards, "_" and "%" would also let in "xaxbzy" and "xa_bzy". The search ignores
  // case, but the order by name does not: "X" sorts before "x", although without case "xa_b%y"
  // would come first.
  EXPECT_EQ(names(db.searchGroups("a_b%", GroupListSort::name, false, 100)),
            (std::vector<std::string>{"XA_B%Z", "xa_b%y"}));
  EXPECT_EQ(names(db.searchGroups("k\\s", GroupListSort::name, false, 100)), (std::vector<std::string>{"back\\slash"}));
  // Quotes and other SQL characters are just text.
  EXPECT_TRUE(db.searchGroups("' OR 1=1 --", GroupListSort::name, false, 100).empty());
}

TEST_F(GroupQueriesTest, SearchTextOfAnyLengthGetsItsAnswer) {
  const std::string longName = "alt.binaries." + std::string(60000, 'x') + ".end";
  store({longName + " 10 1 y", "alt.short 5 1 y"});
  // Longer than SQLite's LIKE pattern limit, and found.
  EXPECT_EQ(names(db.searchGroups(std::string(59000, 'X') + ".END", GroupListSort::name, false, 10)),
            (std::vector<std::string>{longName}));
  // Longer than either stored name, so the answer is an empty list rather than an error about the
  // pattern.
  EXPECT_TRUE(db.searchGroups(std::string(70000, 'x'), GroupListSort::name, false, 10).empty());
  EXPECT_EQ(names(db.searchGroups("SHORT", GroupListSort::name, false, 10)), (std::vector<std::string>{"alt.short"}));
}

TEST_F(GroupQueriesTest, SearchSortsFiltersAndLimits) {
  store({"g.one 10 1 y", "g.two 100 1 y", "g.none 0 1 y", "g.three 50 1 y"});
  EXPECT_EQ(names(db.searchGroups("", GroupListSort::mostArticles, false, 10)),
            (std::vector<std::string>{"g.two", "g.three", "g.one", "g.none"}));
  // The third argument leaves out groups without articles: "g.none" runs from 1 to 0 and counts as
  // 0.
  EXPECT_EQ(names(db.searchGroups("", GroupListSort::fewestArticles, true, 10)),
            (std::vector<std::string>{"g.one", "g.three", "g.two"}));
  // A limit of 0 is raised to 1.
  EXPECT_EQ(db.searchGroups("", GroupListSort::name, false, 0).size(), 1u);
  EXPECT_EQ(db.searchGroups("g.", GroupListSort::name, false, 2).size(), 2u);
}

TEST_F(GroupQueriesTest, SubscribedGroupsByUpdateListNeverRefreshedLast) {
  // The group d is never subscribed, so it must not appear in either list.
  const auto a = db.addGroup("a").id, b = db.addGroup("b").id, c = db.addGroup("c").id, d = db.addGroup("d").id;
  for (auto id : {a, b, c}) db.setSubscribed(true, id);
  // Times are stored in whole seconds: 100.9 is read back as 100, with the fraction cut off and
  // not rounded up.
  db.setRefreshedAt(b, 100.9);
  db.setRefreshedAt(c, 200);
  EXPECT_EQ(names(db.subscribedGroups(SubscribedSort::updated)), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(names(db.subscribedGroups(SubscribedSort::name)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(db.group(b)->refreshedAt, 100);
  EXPECT_FALSE(db.group(d)->subscribed);
}

TEST_F(GroupQueriesTest, UnsubscribingCancelsUnfinishedFetchJobs) {
  const auto g = db.addGroup("g").id;
  db.setSubscribed(true, g);
  // Two jobs for the same group, in states 0 and 4. Unsubscribing moves the first to state 5 with
  // a reason and leaves the second as it was.
  db.execute(
      "INSERT INTO fetch_jobs(group_id, mode, spans, total, state, created_at, updated_at) VALUES"
      "(" + std::to_string(g) + ",'update','',1,0,0,0),(" + std::to_string(g) + ",'update','',1,4,0,0)");
  db.setSubscribed(false, g);
  EXPECT_EQ(lib.count("SELECT count(*) FROM fetch_jobs WHERE state=5 AND paused_reason='The group was removed.'"), 1);
  EXPECT_EQ(lib.count("SELECT count(*) FROM fetch_jobs WHERE state=4"), 1);
}

TEST_F(GroupQueriesTest, HeaderCapAndFetchAmount) {
  const auto g = db.addGroup("g").id;
  // The smallest cap is 1, so 0 is raised; no cap at all is written as nullopt, as below.
  db.setHeaderCap(g, 0);
  EXPECT_EQ(db.group(g)->headerCap, 1);
  db.setHeaderCap(g, 5000);
  EXPECT_EQ(db.group(g)->headerCap, 5000);
  db.setHeaderCap(g, std::nullopt);
  EXPECT_EQ(db.group(g)->headerCap, std::nullopt);
  db.setFetchAmount(g, FetchAmount::days(30));
  EXPECT_EQ(db.group(g)->fetchAmount, FetchAmount::days(30));
  EXPECT_EQ(lib.count("SELECT count(*) FROM groups WHERE fetch_amount='days:30'"), 1);
  // The amount is kept as text. A unit that cannot be read gives no amount instead of an error, so
  // one odd row does not keep the group from loading.
  db.execute("UPDATE groups SET fetch_amount='weeks:3'");
  EXPECT_EQ(db.group(g)->fetchAmount, std::nullopt);
  db.setFetchAmount(g, std::nullopt);
  EXPECT_EQ(lib.count("SELECT count(*) FROM groups WHERE fetch_amount IS NULL"), 1);
}

TEST_F(GroupQueriesTest, SetCountIsExactOrLive) {
  const auto g = db.addGroup("g").id;
  lib.set({.group = g});
  lib.set({.group = g});
  EXPECT_EQ(db.group(g)->setCount, 2);
  // A stored count is believed only while exact is 1, which is why 7 is returned although there
  // are two sets. With exact at 0 the sets are counted afresh.
  db.execute("UPDATE group_stats SET sets=7, exact=1");
  EXPECT_EQ(db.group(g)->setCount, 7);
  db.execute("UPDATE group_stats SET exact=0");
  EXPECT_EQ(db.group(g)->setCount, 2);
}

TEST_F(GroupQueriesTest, AddGroupIsIdempotent) {
  const auto first = db.addGroup("alt.test");
  // The whole row is compared, so adding a group again must not alter any of its fields.
  EXPECT_EQ(db.addGroup("alt.test"), first);
  EXPECT_EQ(lib.count("SELECT count(*) FROM groups"), 1);
}

TEST_F(GroupQueriesTest, NumberingServerChangeWipesStoredState) {
  const auto g = db.addGroup("g").id;
  // The first call has no earlier server to differ from: it stores the name and reports no change.
  EXPECT_FALSE(db.useNumberingServer("news.one:119"));
  // One row in each place that depends on article numbers. Those numbers are given out by each
  // news server for itself, so they mean nothing on another one.
  auto fill = [&] {
    const std::string id = std::to_string(g);
    db.execute("INSERT INTO fetched_ranges(group_id, lo, hi) VALUES(" + id + ",1,10);"
               "INSERT INTO empty_ranges(group_id, lo, hi) VALUES(" + id + ",11,12);"
               "INSERT INTO text_posts(group_id, artnum, date, bytes, message_id, subject, poster) VALUES(" + id +
               ",1,0,0,'m','s','p');"
               "INSERT INTO group_ingest(group_id) VALUES(" + id + ");"
               "INSERT INTO meta(key,value) VALUES('landed." + id + "','1');"
               "INSERT INTO fetch_jobs(group_id, mode, spans, total, state, created_at, updated_at) VALUES(" + id +
               ",'update','',1,0,0,0);");
  };
  fill();
  EXPECT_FALSE(db.useNumberingServer("news.one:119"));
  EXPECT_EQ(lib.count("SELECT count(*) FROM fetched_ranges"), 1);
  // A different name is a change: ranges, text posts, ingest state and landed marks go, and the
  // unfinished job moves to state 5 with a reason. The group itself is not among the things
  // checked as removed.
  EXPECT_TRUE(db.useNumberingServer("news.two:119"));
  for (const char* table : {"fetched_ranges", "empty_ranges", "text_posts", "group_ingest"}) {
    EXPECT_EQ(lib.count(std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  EXPECT_EQ(lib.count("SELECT count(*) FROM meta WHERE key LIKE 'landed.%'"), 0);
  EXPECT_EQ(lib.count("SELECT count(*) FROM fetch_jobs WHERE state=5 AND paused_reason='The main server changed.'"), 1);
  EXPECT_EQ(lib.count("SELECT count(*) FROM meta WHERE key='numbering_server' AND value='news.two:119'"), 1);
}

TEST_F(GroupQueriesTest, OldestDateAndRangeDates) {
  const auto g = db.addGroup("g").id;
  EXPECT_EQ(db.oldestDate(g), std::nullopt);
  lib.set({.group = g, .dateMin = 500, .dateMax = 900});
  lib.set({.group = g, .dateMin = 300, .dateMax = 400});
  db.execute("UPDATE group_stats SET exact=0");
  // With exact at 0 the date is the smallest one among the group's sets, here 300 from 300 and
  // 500.
  EXPECT_EQ(db.oldestDate(g), 300);
  // The stored count of 0 sets wins over the stored date, so 42 is not returned until sets is 2.
  db.execute("UPDATE group_stats SET exact=1, sets=0, oldest_date=42");
  EXPECT_EQ(db.oldestDate(g), std::nullopt);
  db.execute("UPDATE group_stats SET sets=2");
  EXPECT_EQ(db.oldestDate(g), 42);

  const std::string id = std::to_string(g);
  db.execute("INSERT INTO fetched_ranges(group_id, lo, hi, hi_date) VALUES(" + id + ",1,10,1000),(" + id +
             ",11,20,NULL),(" + id + ",21,30,3000)");
  // Article 15 lies in 11 to 20, which has no date, so the answer comes from the range below it.
  // Article 25 takes the date of its own range, and 0 lies below all ranges and gets none.
  EXPECT_EQ(db.rangeHiDate(g, 15), 1000);
  EXPECT_EQ(db.rangeHiDate(g, 25), 3000);
  EXPECT_EQ(db.rangeHiDate(g, 0), std::nullopt);
}

}  // namespace
}  // namespace plimsa
