/*
 * Checks the index that leads from the hash of a set's key to the set. Each row of set_keys_t
 * carries a bucket number, which is the total at the end of the key text where there is one, and
 * otherwise one of the three-day spans between the set's dates. Tests write through Database and
 * then read the tables directly. The later ones cover keys that arrive by other ways: pending keys
 * moved in batches, and rows of the older set_keys table converted by upkeep steps.
 */
#include <gtest/gtest.h>

#include "core/db/Database.h"
#include "core/headers/FileKey.h"
#include "core/headers/IngestSupport.h"
#include "support/LibraryFixture.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using test::LibraryFixture;
using test::ScratchFolder;

constexpr std::int64_t kB = 259200;  // one three-day bucket

class SetKeyIndexTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the database closes before its
  // folder goes.
  ScratchFolder folder;
  Database db{folder.file("plimsa.sqlite")};
  LibraryFixture lib{db};
  std::int64_t group = lib.group("alt.test");

  std::int64_t set(std::int64_t dateMin, std::int64_t dateMax) {
    return lib.set({.group = group, .dateMin = dateMin, .dateMax = dateMax});
  }
  std::vector<std::int64_t> buckets(const std::string& key) {
    std::vector<std::int64_t> out;
    Statement& s = db.prepared("SELECT tb FROM set_keys_t WHERE key_hash=? ORDER BY tb");
    s.bind({ingest::keyHash(key)});
    while (s.step()) out.push_back(s.columnInt(0));
    // The statement is held by reference and outlives this call; without the reset its read would
    // stay open on the connection.
    s.reset();
    return out;
  }
};

TEST(IngestSupportTest, BucketsRoundTowardMinusInfinity) {
  // Plain integer division would give 0 here and make bucket 0 twice as wide as the others.
  // Likewise -21601 lies one second below -21600, so it falls in six-hour bucket -2.
  EXPECT_EQ(ingest::threeDayBucket(-1), -1);
  EXPECT_EQ(ingest::threeDayBucket(0), 0);
  EXPECT_EQ(ingest::threeDayBucket(259199), 0);
  EXPECT_EQ(ingest::threeDayBucket(259200), 1);
  EXPECT_EQ(ingest::sixHourBucket(-21601), -2);
}

TEST(IngestSupportTest, KeyTextTotal) {
  // The total is the text after the last 0x1F and must be a number to its end, so "2x" gives none
  // although the field before it is 1. A sign is accepted. Literals are split after \x1F because a
  // hex escape would swallow the digits that follow.
  const struct {
    std::string key;
    std::optional<std::int64_t> total;
  } cases[] = {{"a\x1Fp\x1F" "12", 12}, {"a\x1Fp\x1Fx", std::nullopt}, {"no separator", std::nullopt},
               {"a\x1F", std::nullopt},    {"a\x1F-3", -3},               {"a\x1F+7", 7},
               {"a\x1F" "1\x1F" "2x", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ingest::keyTextTotal(c.key), c.total) << c.key;
}

TEST_F(SetKeyIndexTest, KeyWithATotalIsOneRowWhateverTheDates) {
  // The dates span 101 buckets, yet the total 12 in the key makes a single row with tb 12. Lookup
  // and removal take the bucket from the key as well, so the dates 0 and 0 given to dropSetKey
  // still find the row.
  const auto s = set(0, 100 * kB);
  const std::string key = std::string("P\x1Fposter\x1Fname\x1F") + "12";
  db.indexSetKey(group, ingest::keyHash(key), s, key);
  EXPECT_EQ(buckets(key), (std::vector<std::int64_t>{12}));
  EXPECT_EQ(db.lookUpSet(group, key, 50 * kB, 50 * kB), (std::vector<std::int64_t>{s}));
  db.dropSetKey(group, key, s, 0, 0);
  EXPECT_TRUE(buckets(key).empty());
}

TEST_F(SetKeyIndexTest, KeyWithoutATotalSpansAtMost64Buckets) {
  // Buckets 10 to 110 would need 101 rows; the first 64 are kept, which ends the run at 73.
  const auto s = set(10 * kB, 110 * kB);
  const std::string key = "P\x1Fposter\x1Fletters";
  db.indexSetKey(group, ingest::keyHash(key), s, key);
  const auto tbs = buckets(key);
  ASSERT_EQ(tbs.size(), 64u);
  EXPECT_EQ(tbs.front(), 10);
  EXPECT_EQ(tbs.back(), 73);
  // A lookup in one bucket probes one either side; one over 100 buckets only the first 65.
  EXPECT_EQ(db.lookUpSet(group, key, 9 * kB, 9 * kB), (std::vector<std::int64_t>{s}));
  // Bucket 8 probes 7 to 9 and stops just short of the first row at 10, which the lookup from
  // bucket 9 reached.
  EXPECT_TRUE(db.lookUpSet(group, key, 8 * kB, 8 * kB).empty());
  EXPECT_TRUE(db.lookUpSet(group, key, -100 * kB, 0).empty());
  EXPECT_TRUE(db.lookUpSet(group, key, 75 * kB, 200 * kB).empty()) << "probes from bucket 74, which holds none";
  // Starting at 74 probes from 73, the last bucket that was written.
  EXPECT_EQ(db.lookUpSet(group, key, 74 * kB, 200 * kB), (std::vector<std::int64_t>{s}));
  // A set without a row gets nothing.
  db.indexSetKey(group, 1, 9999, "x");
  EXPECT_EQ(db.intValue("SELECT count(*) FROM set_keys_t WHERE set_id=9999"), 0);
}

TEST_F(SetKeyIndexTest, SetFoundTwiceIsListedOnce) {
  const auto s = set(0, 2 * kB);
  const std::string key = "P\x1Fp\x1Fk";
  db.indexSetKey(group, ingest::keyHash(key), s, key);
  db.execute("INSERT INTO meta(key,value) VALUES('legacy_set_keys','1') ON CONFLICT(key) DO UPDATE SET value='1'");
  Statement& insert = db.prepared("INSERT INTO set_keys(group_id, key_hash, set_id, key_text) VALUES(?,?,?,?)");
  // The same set now stands in both tables: three rows in set_keys_t for buckets 0 to 2, and this
  // one in set_keys.
  insert.bind({group, ingest::keyHash(key), s, key});
  insert.run();
  insert.reset();
  // Opened only after the flag is in meta, so this second connection reports legacy keys.
  Database reopened(folder.file("plimsa.sqlite"));
  EXPECT_TRUE(reopened.usesLegacySetKeys());
  EXPECT_EQ(reopened.lookUpSet(group, key, 0, 2 * kB), (std::vector<std::int64_t>{s}));
}

TEST_F(SetKeyIndexTest, PendingKeysMoveInBatchesOf50000) {
  // Each key text below ends in 0x1F and a number, so it has a total and becomes exactly one row,
  // which lets the counts in both tables add up to 60000.
  const auto s = set(0, 0);
  db.execute("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i < 60000) "
             "INSERT INTO set_keys_pending(group_id, key_hash, set_id, key_text) SELECT " + std::to_string(group) +
             ", i, " + std::to_string(s) + ", 'k' || char(31) || i FROM k");
  db.transaction([&] { db.drainPendingSetKeys(); });
  EXPECT_EQ(db.intValue("SELECT count(*) FROM set_keys_pending"), 10000);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM set_keys_t"), 50000);
  db.transaction([&] { db.drainPendingSetKeys(); });
  EXPECT_EQ(db.intValue("SELECT count(*) FROM set_keys_pending"), 0);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM set_keys_t"), 60000);
}

TEST_F(SetKeyIndexTest, LegacyKeysAreConvertedByTheUpkeepAndTheTaskEnds) {
  const auto s = set(0, 0);
  // Keys whose texts hold "|", as the cursor must survive them.
  db.execute("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i < 12000) "
             "INSERT INTO set_keys(group_id, key_hash, set_id, key_text) SELECT " + std::to_string(group) + ", i, " +
             std::to_string(s) + ", 'a|b|' || i FROM k;"
             "DELETE FROM set_keys_pending;"
             "INSERT INTO meta(key,value) VALUES('legacy_set_keys','1') ON CONFLICT(key) DO UPDATE SET value='1';"
             "INSERT INTO upkeep(task) VALUES('backfill_set_keys_t');");
  Database reopened(folder.file("plimsa.sqlite"));
  EXPECT_TRUE(reopened.usesLegacySetKeys());
  int steps = 0;
  // The loop ends when no task is left or nothing remains to convert; the limit of ten keeps a
  // conversion that makes no progress from hanging the test.
  while (auto progress = reopened.upkeepStep(true)) {
    ++steps;
    if (progress->left == 0) break;
    ASSERT_LT(steps, 10);
  }
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(reopened.intValue("SELECT count(*) FROM upkeep"), 0);
  EXPECT_EQ(reopened.intValue("SELECT count(DISTINCT key_hash) FROM set_keys_t"), 12000);
  // The end of the task clears the flag in the open object and in meta, so a later open does not
  // see it either.
  EXPECT_FALSE(reopened.usesLegacySetKeys());
  EXPECT_EQ(reopened.intValue("SELECT value FROM meta WHERE key='legacy_set_keys'"), 0);
}

TEST_F(SetKeyIndexTest, DamagedCursorStartsTheConversionAgain) {
  const auto s = set(0, 0);
  db.execute("INSERT INTO set_keys(group_id, key_hash, set_id, key_text) VALUES(" + std::to_string(group) + ", 5, " +
             std::to_string(s) + ", 'x|y');DELETE FROM set_keys_pending;"
             "INSERT INTO upkeep(task, cursor) VALUES('backfill_set_keys_t', 'not|a cursor');");
  // The stored cursor cannot be read as a position, so the step begins at the first key instead of
  // failing or passing key 5 over.
  EXPECT_TRUE(db.backfillSetKeysStep(5000));
  EXPECT_EQ(db.intValue("SELECT count(*) FROM set_keys_t WHERE key_hash=5"), 1);
}

}  // namespace
}  // namespace plimsa
