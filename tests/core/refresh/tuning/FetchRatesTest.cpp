/*
 * Checks how fetch and store speeds and the bytes per header are kept as text in the meta table
 * and read back as an estimate. A stored value that is not a positive finite number counts as
 * absent, and a default takes its place. Feeding back blends 0.3 of the new sample with 0.7 of the
 * current rate once something has been measured. Connection rates follow the same blend under one
 * key per server.
 */
#include "core/refresh/tuning/FetchRates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/db/DBError.h"
#include "core/db/QuerySupport.h"
#include "support/LibraryFixture.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

class FetchRatesTest : public ::testing::Test {
 protected:
  // The order of these members matters: the database needs the folder and the library needs the
  // database. Destruction runs the other way, so the database is gone before its folder.
  test::ScratchFolder folder;
  Database db{folder.file("plimsa.sqlite")};
  test::LibraryFixture lib{db};

  void meta(const std::string& key, const std::string& value) {
    query::runWith(db.prepared("INSERT OR REPLACE INTO meta(key,value) VALUES(?,?)"), {key, value});
  }
  std::optional<std::string> meta(const std::string& key) {
    Statement& s = db.prepared("SELECT value FROM meta WHERE key=?");
    s.bind({key});
    return query::firstText(s);
  }
  void segments(std::int64_t n) {
    const auto g = lib.group("alt.binaries.test");
    query::runWith(db.prepared("UPDATE groups SET segments=? WHERE id=?"), {n, g});
  }
};

// A million segments are still too few for the size on disk to count, so 274 stands; the two
// million used further down are enough.
TEST_F(FetchRatesTest, AnEmptyLibraryHasTheDefaults) {
  segments(1000000);
  EXPECT_EQ(fetchEstimate(db), (MeasuredRates{false, 3000, 3500, 274}));
}

TEST_F(FetchRatesTest, StoredRatesCountWhenTheyArePositiveNumbers) {
  meta("rate_fetch", "-5");
  meta("rate_store", "4000");
  EXPECT_EQ(fetchEstimate(db), (MeasuredRates{true, 3000, 4000, 274}));
  meta("rate_fetch", "1234.5");
  meta("bytes_per_header", "61.0");
  EXPECT_EQ(fetchEstimate(db), (MeasuredRates{true, 1234.5, 4000, 61}));
}

TEST_F(FetchRatesTest, ALargeLibraryIsMeasuredByItsSizeOnDisk) {
  segments(2000000);
  for (const char* unreadable : {"0", "abc", "-3", "nan"}) {
    meta("bytes_per_header", unreadable);
    // A small test library gives far less than 40 bytes a segment: the floor holds.
    EXPECT_EQ(fetchEstimate(db).bytesPerHeader, 40) << unreadable;
  }
  // Feeding back stores the measured figure itself, without the floor.
  noteFetchRates(db, 100001, 1000, 2000);
  // The size is read again after the write, so the texts agree only if the used pages are as many
  // as when the figure was measured.
  EXPECT_EQ(meta("bytes_per_header"), rateText(static_cast<double>(fileBytes(db)) / 2000000));
}

TEST_F(FetchRatesTest, FeedingBackBlendsWithTheMeasuredRates) {
  meta("rate_fetch", "-5");
  meta("rate_store", "4000");
  // The unusable fetch rate still blends, with the default of 3000, because the stored store rate
  // already makes the estimate a measured one. With nothing stored, as in the next test, a sample
  // of 5000 is kept whole and not blended to 0.3 x 5000 + 0.7 x 3000 = 3600.
  noteFetchRates(db, 200000, 1000, std::nan(""));
  EXPECT_EQ(meta("rate_fetch"), "2400.0");  // 0.3 x 1000 + 0.7 x 3000
  EXPECT_EQ(meta("rate_store"), "4000.0");  // a bad sample keeps the current rate
  EXPECT_EQ(meta("bytes_per_header"), "274.0");
}

TEST_F(FetchRatesTest, TheFirstMeasurementIsTakenAsItIs) {
  noteFetchRates(db, 100001, 5000, 6000);
  EXPECT_EQ(meta("rate_fetch"), "5000.0");
  EXPECT_EQ(meta("rate_store"), "6000.0");
  EXPECT_EQ(fetchEstimate(db), (MeasuredRates{true, 5000, 6000, 274}));
}

// The count must exceed 100,000: 100,001 is stored above, while exactly 100,000 writes none of the
// three keys.
TEST_F(FetchRatesTest, ShortRefreshesTeachNothing) {
  noteFetchRates(db, 100000, 5000, 6000);
  EXPECT_EQ(meta("rate_fetch"), std::nullopt);
  EXPECT_EQ(meta("rate_store"), std::nullopt);
  EXPECT_EQ(meta("bytes_per_header"), std::nullopt);
}

TEST_F(FetchRatesTest, ConnectionRatesPerServer) {
  EXPECT_EQ(connectionRate(db, "news-1"), std::nullopt);
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    noteConnectionRate(db, "news-1", bad);
    EXPECT_EQ(meta("rate_conn:news-1"), std::nullopt) << bad;
  }
  noteConnectionRate(db, "news-1", 1234.5);
  EXPECT_EQ(meta("rate_conn:news-1"), "1234.5");
  EXPECT_EQ(connectionRate(db, "news-1"), 1234.5);
  noteConnectionRate(db, "news-1", 2234.5);
  EXPECT_DOUBLE_EQ(*connectionRate(db, "news-1"), 0.3 * 2234.5 + 0.7 * 1234.5);
  EXPECT_EQ(connectionRate(db, "news-2"), std::nullopt);
  // A server id with quotes is a value like any other.
  noteConnectionRate(db, "x'); DROP TABLE meta; --", 10);
  EXPECT_EQ(connectionRate(db, "x'); DROP TABLE meta; --"), 10);
  // Written past noteConnectionRate, which stores no such value, so this exercises the check on
  // the reading side.
  meta("rate_conn:news-3", "inf");
  EXPECT_EQ(connectionRate(db, "news-3"), std::nullopt);
}

TEST_F(FetchRatesTest, FileBytesAreTheUsedPages) {
  const auto pages = db.intValue("PRAGMA page_count") - db.intValue("PRAGMA freelist_count");
  EXPECT_EQ(fileBytes(db), pages * db.intValue("PRAGMA page_size"));
  EXPECT_GT(fileBytes(db), 0);
}

TEST_F(FetchRatesTest, AFailedStatementIsThrown) {
  db.execute("DROP TABLE meta");
  EXPECT_THROW(fetchEstimate(db), DBError);
  EXPECT_THROW(noteConnectionRate(db, "news-1", 5), DBError);
}

// The text is the shortest that reads back as the same double, hence the exact comparison. Whole
// numbers keep a ".0" unless they are written with an exponent.
TEST(RateText, RoundTrips) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{3000, "3000.0"}, {0.1, "0.1"}, {2400, "2400.0"}, {1e20, "1e+20"}, {1234.5, "1234.5"}, {1.0 / 3, "0.3333333333333333"}};
  for (const auto& c : cases) {
    EXPECT_EQ(rateText(c.value), c.text);
    EXPECT_EQ(readRate(rateText(c.value)), c.value);
  }
}

// The whole text has to be the number, so a space at either end refuses it. 1e400 overflows a
// double and is refused too, not read as infinity.
TEST(RateText, ReadsOnlyWholePositiveFiniteNumbers) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"3000.0", 3000}, {"3000", 3000}, {"+5", 5},   {"1e3", 1000},         {" 3000", std::nullopt},
      {"3000 ", std::nullopt}, {"", std::nullopt}, {"-5", std::nullopt},   {"0", std::nullopt},
      {"inf", std::nullopt},   {"nan", std::nullopt}, {"0x10", std::nullopt}, {"1e400", std::nullopt},
      {"3,5", std::nullopt},   {"abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(readRate(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace plimsa
