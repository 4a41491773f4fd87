// SyntheticGroup: numbering, message-ids, overview lines, skipped and reordered parts, and
// installing into the server.
#include "testsupport/SyntheticGroup.h"

#include "testsupport/Synthetic.h"
#include "testsupport/YEncEncoder.h"
#include "tests/testsupport/ServerFixture.h"

#include <gmock/gmock.h>

namespace plimsa::testsupport::test {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

std::string subjectOf(std::int64_t part, std::int64_t parts) {
  return "file (" + std::to_string(part) + "/" + std::to_string(parts) + ")";
}

// Field `index` (0-based) of an overview line.
std::string field(const Bytes& line, int index) {
  std::string all(line.begin(), line.end());
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = all.find('\t', start) + 1;
  return all.substr(start, all.find('\t', start) - start);
}

TEST(SyntheticGroup, FirstPartTakesTheFirstNumberAndItsMessageId) {
  SyntheticGroup group("alt.x", 100);
  const Bytes data = Synthetic::bytes(250, 1);
  const auto ids = group.addFile("f.bin", data, 100, "P <p@x.invalid>", 1000, {}, std::nullopt,
                                 10, subjectOf);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_THAT(ids.at(1), StartsWith("part1$5x100@"));
  EXPECT_EQ(ids.at(2), std::string("part2$5x101@") + SyntheticGroup::messageIDDomain);
  ASSERT_EQ(group.articles().size(), 3u);
  const auto& first = group.articles()[0];
  EXPECT_EQ(first.number, 100);
  EXPECT_EQ(first.body, YEncEncoder::encode(data, "f.bin", 100, 128)[0]);
  EXPECT_EQ(text(first.overview),
            text(Synthetic::overviewLine(100, asBytes("file (1/3)"), asBytes("P <p@x.invalid>"),
                                         1010, ids.at(1),
                                         static_cast<std::int64_t>(first.body->size()), "")));
  EXPECT_EQ(group.next(), 103);
}

TEST(SyntheticGroup, OrderDecidesNumbersWhileDatesFollowPartNumbers) {
  SyntheticGroup group("g", 1);
  const auto ids = group.addFile("f", Synthetic::bytes(30, 2), 10, "p", 0, {},
                                 std::vector<std::int64_t>{3, 1, 2}, 60, subjectOf);
  ASSERT_EQ(group.articles().size(), 3u);
  EXPECT_EQ(group.articles()[0].messageID, ids.at(3));
  EXPECT_EQ(group.articles()[0].number, 1);
  EXPECT_EQ(field(group.articles()[0].overview, 3), Synthetic::rfcDate(180));
  EXPECT_EQ(field(group.articles()[1].overview, 3), Synthetic::rfcDate(60))
      << "part 1 keeps the earliest date";
}

TEST(SyntheticGroup, SkippedPartsTakeNoNumberAndBadOrderNumbersAreIgnored) {
  SyntheticGroup group("g", 1);
  const auto ids = group.addFile("f", Synthetic::bytes(30, 2), 10, "p", 0, {2},
                                 std::vector<std::int64_t>{1, 2, 9, 0, 3}, 1, subjectOf);
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_FALSE(ids.contains(2));
  std::vector<std::int64_t> numbers;
  for (const auto& article : group.articles()) numbers.push_back(article.number);
  EXPECT_THAT(numbers, ElementsAre(1, 2));
}

TEST(SyntheticGroup, RawPostsWithGivenOrMadeFields) {
  SyntheticGroup group("g", 10);
  const auto made = group.addRaw(asBytes("s"), asBytes("f"), 5, 200);
  EXPECT_EQ(made, std::string("part1$1x10@") + SyntheticGroup::messageIDDomain);
  const auto given = group.addRaw(asBytes("s2"), asBytes("f2"), 6, 20, "given@x",
                                  Bytes{'b'}, 50, "<made>");
  EXPECT_EQ(given, "given@x");
  EXPECT_EQ(group.next(), 11) << "a given number leaves next unchanged";
  EXPECT_EQ(group.articles()[1].number, 50);
  EXPECT_EQ(text(group.articles()[1].overview),
            "50\ts2\tf2\t" + Synthetic::rfcDate(6) + "\t<given@x>\t<made>\t20\t1");
  EXPECT_EQ(field(group.articles()[0].overview, 7), "1");
}

using SyntheticGroupInstall = ServerFixture;

TEST_F(SyntheticGroupInstall, ServesNumbersLinesAndBodies) {
  SyntheticGroup group("s.group", 5);
  group.addRaw(asBytes("a"), asBytes("f"), 0, 3, "a@x", Bytes{'o', 'n', 'e'});
  group.addRaw(asBytes("b"), asBytes("f"), 0, 3, std::nullopt, std::nullopt);
  group.addRaw(asBytes("c"), asBytes("f"), 0, 3, "c@x", Bytes{'t', 'w', 'o'}, 5);  // replaces 5
  group.install(server);
  SyntheticGroup("s.empty", 1).install(server);

  auto client = connect();
  EXPECT_EQ(ask(*client, "GROUP s.group"), "211 2 5 6 s.group");
  EXPECT_EQ(ask(*client, "OVER 5-6"), "224 Overview information follows");
  auto block = client->block();
  ASSERT_TRUE(block);
  EXPECT_THAT(*block, StartsWith("5\tc\t"));
  EXPECT_EQ(ask(*client, "BODY <a@x>"), "222 0 <a@x>");
  EXPECT_EQ(client->block(), "one\n");
  EXPECT_EQ(ask(*client, "BODY <c@x>"), "222 0 <c@x>");
  EXPECT_EQ(client->block(), "two\n");
  EXPECT_EQ(ask(*client, "GROUP s.empty"), "211 0 1 0 s.empty");
  EXPECT_EQ(ask(*client, "OVER 1-"), "423 No articles in that range");

  group.addRaw(asBytes("d"), asBytes("f"), 0, 3);
  group.install(server);
  EXPECT_EQ(ask(*client, "GROUP s.group"), "211 3 5 7 s.group");
  EXPECT_EQ(ask(*client, "LIST"), "215 list of newsgroups follows");
  EXPECT_EQ(client->block(), "a.test 20 1 y\ns.group 7 5 y\ns.empty 0 1 y\n");
}

}  // namespace
}  // namespace plimsa::testsupport::test
