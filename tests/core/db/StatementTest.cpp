/*
 * Exercises the thin layer over SQLite on a database in memory: how values are bound and read
 * back, which bindings survive a reset or a failed bind, and how a SQLite failure turns into a
 * DBError with its code, extended code and message. SQLite itself serves as the judge where it
 * can, through typeof, NULL results and its own error codes.
 */
#include "core/db/Statement.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/db/DBError.h"
#include "core/db/SQLiteHandle.h"

namespace plimsa {
namespace {

class StatementTest : public ::testing::Test {
 protected:
  StatementTest() : handle(openConnection(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) {
    // Columns without a declared type convert nothing, so a value is stored with the type it was
    // bound with.
    execute(handle.get(), "CREATE TABLE t(a, b, c)");
  }
  sqlite3* db() { return handle.get(); }
  SQLiteHandle handle;
};

TEST_F(StatementTest, EveryValueKindBindsWithItsSqlType) {
  struct Case {
    SQLValue value;
    const char* type;
  };
  // The empty text and the empty blob are the delicate cases: SQLite binds NULL when it is given a
  // null pointer, and the data pointer of an empty vector may be null.
  const Case cases[] = {
      {std::int64_t{-7}, "integer"},
      {std::string("text"), "text"},
      {std::string(), "text"},
      {2.5, "real"},
      {std::vector<std::uint8_t>{1, 2}, "blob"},
      {std::vector<std::uint8_t>{}, "blob"},
      {SQLNull{}, "null"},
  };
  Statement s(db(), "SELECT typeof(?)");
  for (const auto& c : cases) {
    // SQLite refuses to bind to a statement that has been stepped and not reset.
    s.reset();
    s.bind({c.value});
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.columnText(0), c.type) << "case " << c.value.index();
  }
}

TEST_F(StatementTest, ValuesComeBackAsBound) {
  Statement insert(db(), "INSERT INTO t VALUES(?, ?, ?)");
  // In UTF-8 "é" takes two bytes, so with the zero byte and "x" the text is four long. The
  // explicit length keeps what follows the zero byte, both here and in the comparison below.
  insert.bind({std::int64_t{INT64_MIN}, std::string("é\0x", 4), std::vector<std::uint8_t>{0, 255}});
  EXPECT_FALSE(insert.step());
  Statement select(db(), "SELECT a, b, c FROM t");
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.columnInt(0), INT64_MIN);
  EXPECT_EQ(select.columnText(1), std::string("é\0x", 4));
  EXPECT_EQ(select.columnBlob(2), (std::vector<std::uint8_t>{0, 255}));
}

TEST_F(StatementTest, FailedBindClearsEveryEarlierBinding) {
  Statement s(db(), "SELECT ?, ?");
  s.bind({std::int64_t{1}, std::int64_t{2}});
  s.reset();
  try {
    // The values 3 and 4 fit and only the third is out of range. Afterwards both parameters are
    // NULL, so neither the new values nor the earlier 1 and 2 can run by mistake.
    s.bind({std::int64_t{3}, std::int64_t{4}, std::int64_t{5}});
    FAIL() << "bound a third value to two parameters";
  } catch (const DBError& e) {
    EXPECT_EQ(e.code(), SQLITE_RANGE);
  }
  ASSERT_TRUE(s.step());
  EXPECT_TRUE(s.isNull(0));
  EXPECT_TRUE(s.isNull(1));
}

TEST_F(StatementTest, ParametersBeyondTheListKeepTheirBinding) {
  Statement s(db(), "SELECT ?, ?");
  s.bind({std::int64_t{1}, std::int64_t{2}});
  s.reset();
  // A reset keeps bindings, so only the first parameter changes and the second still holds 2; a
  // caller that reuses a statement must bind each value it wants changed.
  s.bind({std::int64_t{9}});
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.columnInt(0), 9);
  EXPECT_EQ(s.columnInt(1), 2);
}

TEST_F(StatementTest, InvalidUtf8IsRepairedAndNullTextIsEmpty) {
  Statement s(db(), "SELECT CAST(x'61ff62' AS TEXT), NULL");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.columnText(0), "a\xEF\xBF\xBD" "b");
  // columnText gives the same result for NULL and for empty text; the optional readers are the way
  // to tell them apart.
  EXPECT_EQ(s.columnText(1), "");
  EXPECT_EQ(s.columnOptionalText(1), std::nullopt);
  EXPECT_EQ(s.columnOptionalInt(1), std::nullopt);
  EXPECT_EQ(s.columnType(1), SQLITE_NULL);
}

TEST_F(StatementTest, StepFailureIsADBErrorWithTheConnectionMessage) {
  execute(db(), "CREATE TABLE u(x NOT NULL)");
  Statement s(db(), "INSERT INTO u VALUES(NULL)");
  try {
    s.step();
    FAIL();
  } catch (const DBError& e) {
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
    EXPECT_EQ(e.extended(), SQLITE_CONSTRAINT_NOTNULL);
    EXPECT_NE(e.message().find("NOT NULL"), std::string::npos);
  }
}

TEST_F(StatementTest, ExecuteReportsTheScriptError) {
  try {
    // The first statement succeeds, so the error reported is that of the second one in the script.
    execute(db(), "SELECT 1; SELECT * FROM missing;");
    FAIL();
  } catch (const DBError& e) {
    EXPECT_EQ(e.code(), SQLITE_ERROR);
    EXPECT_EQ(e.message(), "no such table: missing");
    EXPECT_STREQ(e.what(), "database error 1: no such table: missing");
  }
}

TEST_F(StatementTest, OnlyTheFirstStatementOfATextIsPrepared) {
  Statement s(db(), "SELECT 1; DROP TABLE t;");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.columnInt(0), 1);
  // The DROP after the semicolon is ignored without an error, so the fixture's table must still be
  // listed.
  Statement check(db(), "SELECT count(*) FROM sqlite_master WHERE name='t'");
  ASSERT_TRUE(check.step());
  EXPECT_EQ(check.columnInt(0), 1);
}

TEST(DBErrorTest, ExtendedCodeOnlyWhenItBelongsToTheCode) {
  SQLiteHandle handle = openConnection(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  execute(handle.get(), "CREATE TABLE u(x UNIQUE); INSERT INTO u VALUES(1)");
  EXPECT_THROW(execute(handle.get(), "INSERT INTO u VALUES(1)"), DBError);
  // The connection's extended code is now 2067; for an unrelated code it is not used.
  const DBError unrelated = DBError::from(handle.get(), SQLITE_BUSY);
  // The low byte of an extended code is its primary code: 2067 is 8 * 256 + 19, and 19 is
  // SQLITE_CONSTRAINT, so it fits the second error and not SQLITE_BUSY.
  EXPECT_EQ(unrelated.extended(), SQLITE_BUSY);
  const DBError related = DBError::from(handle.get(), SQLITE_CONSTRAINT);
  EXPECT_EQ(related.extended(), SQLITE_CONSTRAINT_UNIQUE);
}

}  // namespace
}  // namespace plimsa
