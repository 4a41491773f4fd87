/*
 * Checks the SQL functions that turn a poster's From text into a sort key, both through queries on
 * an in-memory database and by calling the key function directly. Results are compared with
 * literal keys and with the keys PosterParts builds, since both must sort posters alike. The keys
 * are cached for the whole process, so the cache test has to allow for entries that earlier tests
 * left behind.
 */
#include "core/db/PosterSQL.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

#include "core/db/SQLiteHandle.h"
#include "core/db/Statement.h"
#include "core/headers/PosterParts.h"

namespace plimsa {
namespace {

class PosterSQLTest : public ::testing::Test {
 protected:
  // SQLite keeps application-defined functions per connection, so they have to be registered on
  // this handle before a test prepares a statement.
  PosterSQLTest() : handle(openConnection(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) {
    PosterSQL::registerFunctions(handle.get());
  }

  std::optional<std::string> call(const std::string& sql) {
    Statement s(handle.get(), sql);
    EXPECT_TRUE(s.step());
    if (s.isNull(0)) return std::nullopt;
    EXPECT_EQ(s.columnType(0), SQLITE_TEXT);
    return s.columnText(0);
  }

  SQLiteHandle handle;
};

TEST_F(PosterSQLTest, KeysPutTheAskedPartFirst) {
  // The byte 1 between the parts sorts below printable characters, so a name comes before longer
  // names that begin with it. The escape ends at the j because j is not a hex digit; a letter from
  // a to f there would be read as part of it.
  EXPECT_EQ(call("SELECT plimsa_poster_name('John Doe <JD@Example.COM>')"), std::string("john doe\x01jd@example.com"));
  EXPECT_EQ(call("SELECT plimsa_poster_email('John Doe <JD@Example.COM>')"), std::string("jd@example.com\x01john doe"));
}

TEST_F(PosterSQLTest, KeysMatchThePosterSortKeys) {
  for (const char* from : {"John Doe <jd@example.com>", "jd@example.com (John Doe)", "Ünïcödé <U@X.Y>",
                           "=?UTF-8?B?w4lsaXNl?= <e@x.y>", "", "plain"}) {
    EXPECT_EQ(PosterSQL::sortKey(from, false), PosterParts::nameSortKey(from)) << from;
    EXPECT_EQ(PosterSQL::sortKey(from, true), PosterParts::emailSortKey(from)) << from;
  }
}

TEST_F(PosterSQLTest, NullAndWrongArgumentCountsGiveNullOrAnError) {
  EXPECT_EQ(call("SELECT plimsa_poster_name(NULL)"), std::nullopt);
  // SQLite rejects a wrong argument count while preparing, so the constructor throws and no step
  // is needed.
  EXPECT_THROW(Statement(handle.get(), "SELECT plimsa_poster_name('a', 'b')"), std::exception);
}

TEST_F(PosterSQLTest, NumbersAreKeyedAsTheirText) {
  EXPECT_EQ(call("SELECT plimsa_poster_name(42)"), PosterParts::nameSortKey("42"));
}

TEST_F(PosterSQLTest, LetterCaseDoesNotChangeTheKey) {
  EXPECT_EQ(call("SELECT plimsa_poster_name('ANNA <A@B.C>')"), call("SELECT plimsa_poster_name('anna <a@b.c>')"));
  EXPECT_EQ(call("SELECT plimsa_poster_email('ÉLISE <e@x.y>')"), call("SELECT plimsa_poster_email('élise <E@X.Y>')"));
}

TEST_F(PosterSQLTest, NameMapEmptiesAtItsLimitWithoutTouchingTheAddressMap) {
  PosterSQL::sortKey("someone <e@x.y>", true);
  const std::size_t emails = PosterSQL::cachedKeys(true);
  // The loop starts at the current size, so it adds just enough new texts to reach the limit
  // whatever is cached already.
  for (std::size_t i = PosterSQL::cachedKeys(false); i < PosterSQL::kCacheLimit; ++i) {
    PosterSQL::sortKey("poster " + std::to_string(i) + " <p@x.y>", false);
  }
  ASSERT_EQ(PosterSQL::cachedKeys(false), PosterSQL::kCacheLimit);
  PosterSQL::sortKey("poster " + std::to_string(PosterSQL::kCacheLimit - 1) + " <p@x.y>", false);  // a hit
  EXPECT_EQ(PosterSQL::cachedKeys(false), PosterSQL::kCacheLimit);                                   // never empties
  // The process-wide cache outlives a run of this test, so the new text differs per run.
  static int run = 0;
  // A new text at the limit empties the name map and is then stored, which leaves one entry. The
  // address map keeps its size.
  PosterSQL::sortKey("one more " + std::to_string(++run) + " <p@x.y>", false);
  EXPECT_EQ(PosterSQL::cachedKeys(false), 1u);
  EXPECT_EQ(PosterSQL::cachedKeys(true), emails);
}

TEST_F(PosterSQLTest, SortByPosterNameOrdersByFoldedNameThenAddress) {
  execute(handle.get(),
          "CREATE TABLE p(name); INSERT INTO p VALUES('bob <b@x.y>'), ('Alice <z@x.y>'), ('alice <a@x.y>');");
  Statement s(handle.get(), "SELECT name FROM p ORDER BY plimsa_poster_name(name)");
  std::vector<std::string> order;
  while (s.step()) order.push_back(s.columnText(0));
  EXPECT_EQ(order, (std::vector<std::string>{"alice <a@x.y>", "Alice <z@x.y>", "bob <b@x.y>"}));
}

}  // namespace
}  // namespace plimsa
