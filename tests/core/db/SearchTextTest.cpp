/*
 * Checks how typed text becomes FTS5 query text: quoted prefix terms for a table of words, or
 * quoted phrases tied to one group for a trigram table, with the words too short for trigrams
 * handed back apart. The first tests compare exact strings. The fixture then runs queries made by
 * the same functions against real tables in memory, since a string can look right and still be a
 * syntax error to FTS5.
 */
#include "core/db/SearchText.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/db/Statement.h"
#include "core/db/SQLiteHandle.h"

namespace plimsa {
namespace {

TEST(SearchTextTest, PrefixQueryOfTypedText) {
  struct Case {
    std::string text;
    std::optional<std::string> query;
  };
  // At most eight words are kept, so the ten-word entry loses "nine" and "ten". Text without a
  // word gives no query at all, not an empty one. Letters outside ASCII stay inside their word,
  // while an invalid byte such as 0xFF splits it.
  const std::vector<Case> cases = {
      {"Big-Buck bunny 2008!", "\"Big\"* \"Buck\"* \"bunny\"* \"2008\"*"},
      {"!?-- ...", std::nullopt},
      {"", std::nullopt},
      {"one two three four five six seven eight nine ten",
       "\"one\"* \"two\"* \"three\"* \"four\"* \"five\"* \"six\"* \"seven\"* \"eight\"*"},
      {"say \"hi\" * NEAR(x:y) a-b", "\"say\"* \"hi\"* \"NEAR\"* \"x\"* \"y\"* \"a\"* \"b\"*"},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
       "\"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\"* \"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\"*"},
      // Arabic-Indic digits are not ASCII digits: they end a word.
      {"ab\xD9\xA3" "cd", "\"ab\"* \"cd\"*"},
      {"bad\xFFtext", "\"bad\"* \"text\"*"},
  };
  for (const auto& c : cases) EXPECT_EQ(ftsPrefixQuery(c.text), c.query) << c.text;
}

TEST(SearchTextTest, KindValuesInGivenOrder) {
  EXPECT_EQ(kindValues({FileKind::video, FileKind::other, FileKind::par2}), (std::vector<std::string>{"0", "3", "5"}));
  EXPECT_TRUE(kindValues({}).empty());
}

TEST(SearchTextTest, InWordMatchSplitsLongAndShortWords) {
  // A trigram needs three characters, so two short words leave nothing to search for and the whole
  // result is empty.
  EXPECT_EQ(inWordMatch("of an", 7), std::nullopt);
  const auto m = inWordMatch("ware", 7);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->query, "g : \"<g7>\" AND {name subject poster} : (\"ware\")");
  EXPECT_EQ(m->shortWords, std::nullopt);
  // Punctuation splits before length is judged: "ware:x" gives "ware" for the query and "x" for
  // the short words, "hyphen-ed" gives "hyphen" and "ed".
  const auto mixed = inWordMatch("a \"soft*\" ware:x hyphen-ed", 42);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->query, "g : \"<g42>\" AND {name subject poster} : (\"soft\" AND \"ware\" AND \"hyphen\")");
  EXPECT_EQ(mixed->shortWords, "a x ed");
  const auto many = inWordMatch("aaa bbb ccc ddd eee fff ggg hhh iii", 1);
  EXPECT_EQ(many->query.find("iii"), std::string::npos);
  EXPECT_NE(many->query.find("hhh"), std::string::npos);
}

// The texts run against real FTS5 tables: typed punctuation never breaks the query syntax,
// and a trigram table finds text inside words.
class SearchTextOnTablesTest : public ::testing::Test {
 protected:
  SQLiteHandle db = openConnection(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  void SetUp() override {
    // With content='' FTS5 keeps only the index and returns no column text, so the tests can tell
    // rows apart by rowid alone.
    execute(db.get(),
            "CREATE VIRTUAL TABLE words USING fts5(name, subject, poster, g, content='', tokenize='unicode61');"
            "CREATE VIRTUAL TABLE tri USING fts5(name, subject, poster, g, content='', tokenize='trigram');"
            "INSERT INTO words(rowid,name,subject,poster,g) VALUES(1,'Big.Buck.Bunny.2008.mkv','Big Buck Bunny','blender','g7');"
            "INSERT INTO tri(rowid,name,subject,poster,g) VALUES(1,'free-software.iso','software image','ann','<g7>');"
            "INSERT INTO tri(rowid,name,subject,poster,g) VALUES(2,'software.iso','other group','ann','<g8>');"
            "INSERT INTO tri(rowid,name,subject,poster,g) VALUES(3,'hardware.iso','tools','bob','<g70>');");
  }
  std::vector<std::int64_t> match(const std::string& table, const std::string& query) {
    // A table name cannot be bound, so it is joined into the SQL; the query is bound, so quotes in
    // it cannot end the statement.
    Statement s(db.get(), "SELECT rowid FROM " + table + " WHERE " + table + " MATCH ? ORDER BY rowid");
    s.bindText(1, query);
    std::vector<std::int64_t> ids;
    while (s.step()) ids.push_back(s.columnInt(0));
    return ids;
  }
};

TEST_F(SearchTextOnTablesTest, PrefixQueriesRunWhateverWasTyped) {
  EXPECT_EQ(match("words", *ftsPrefixQuery("Big-Buck bunny 2008!")), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(match("words", *ftsPrefixQuery("bu")), (std::vector<std::int64_t>{1}));
  // Unquoted, these would be operators, a column filter or an open string. Only the absence of an
  // error is checked, not which rows match.
  for (const char* typed : {"\"unbalanced", "a* OR b", "name:big", "-bunny", "NOT AND OR", "^big"}) {
    EXPECT_NO_THROW(match("words", ftsPrefixQuery(typed).value())) << typed;
  }
  EXPECT_EQ(ftsPrefixQuery("((( *"), std::nullopt);
}

TEST_F(SearchTextOnTablesTest, InWordQueryFindsTextInsideWordsOfOneGroup) {
  EXPECT_EQ(match("tri", inWordMatch("ware", 7)->query), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(match("tri", inWordMatch("ware", 8)->query), (std::vector<std::int64_t>{2}));
  // The closing bracket keeps groups apart: "<g7>" has the trigrams "<g7" and "g7>", and "<g70>"
  // lacks the second, so group 7 does not find row 3.
  EXPECT_EQ(match("tri", inWordMatch("ware", 70)->query), (std::vector<std::int64_t>{3}));
  // The two words may match in different columns, here "soft" in the name and "ann" in the poster,
  // and the trigram table ignores case.
  EXPECT_EQ(match("tri", inWordMatch("SOFT ann", 7)->query), (std::vector<std::int64_t>{1}));
  for (const char* typed : {"ware\" OR \"x", "ware*", "ware:soft", "soft-ware", "{name}: ware"}) {
    EXPECT_NO_THROW(match("tri", inWordMatch(typed, 7)->query)) << typed;
  }
}

}  // namespace
}  // namespace plimsa
