// The client against a real news server: a private INN started for the test.
#include "core/net/nntp/NNTPClient.h"

#include <gtest/gtest.h>

#include "support/ClientKit.h"
#include "support/InnServer.h"

namespace plimsa {
namespace {

using test::doorErrorOf;
using test::InnServer;
using test::runTask;

// The bodies hold what dot-stuffing can get wrong: a line with two leading dots, a line that is
// only a dot, an empty line and one of 2000 letters. They are written unstuffed, and their order
// here gives them the article numbers 1 to 3.
std::vector<InnServer::Article> samples() {
  return {
      {"<one@test.invalid>", "veldrian.test", "First post (1/2)", "Tester <t@test.invalid>", "Line one\r\n..dotted\r\n"},
      {"<two@test.invalid>", "veldrian.test", "Second post", "Other <o@test.invalid>", "Body two\r\n\r\nwith gap\r\n"},
      {"<three@test.invalid>", "veldrian.test", "Third post", "Tester <t@test.invalid>",
       ".\r\nA line that is only a dot above\r\n" + std::string(2000, 'x') + "\r\n"},
  };
}

// Each test gets its own INN with the samples freshly posted, so articles that one test adds do
// not change the numbers another expects.
class InnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    inn_ = InnServer::start({"veldrian.test", "veldrian.empty"}, whyNot);
    // The skip returns from SetUp and keeps the test body from running, so the null server is not
    // used.
    if (!inn_) GTEST_SKIP() << "INN could not be started: " << whyNot;
    for (const auto& a : samples()) inn_->post(a);
  }

  std::shared_ptr<NNTPClient> connected() {
    NNTPOptions options;
    options.sendModeReader = true;
    auto c = NNTPClient::make(context.get_executor(), test::loopbackServer(inn_->port()), false, options, {},
                              NNTPClient::Shared{.traits = traits});
    runTask(context, c->connect());
    return c;
  }

  asio::io_context context;
  std::shared_ptr<ServerTraits> traits = std::make_shared<ServerTraits>();
  std::unique_ptr<InnServer> inn_;
};

TEST_F(InnTest, GreetingGroupsAndList) {
  auto c = connected();
  ASSERT_TRUE(c->greeting());
  EXPECT_EQ(c->greeting()->code, 200);
  EXPECT_NE(c->greeting()->text.find("INN"), std::string::npos);
  EXPECT_EQ(runTask(context, c->group("veldrian.test")), (GroupInfo{3, 1, 3}));
  const auto nosuch = doorErrorOf(context, c->group("nosuch"));
  EXPECT_EQ(nosuch, DoorError::noSuchGroup("nosuch"));
  EXPECT_STREQ(nosuch.what(), "The news server has no group named nosuch.");
  EXPECT_TRUE(c->isUsable());

  runTask(context, c->startListActive(std::nullopt));
  std::vector<std::string> groups;
  // An empty result marks the end of the list. The lines are copied into strings because each
  // batch is gone after its turn of the loop.
  while (auto batch = runTask(context, c->nextBatch(100, 1 << 20)))
    for (std::size_t i = 0; i < batch->count(); ++i) groups.emplace_back(asChars(batch->line(i)));
  // A LIST ACTIVE line gives the highest number before the lowest, the reverse of GROUP's order,
  // and "y" means that posting is allowed.
  EXPECT_NE(std::find(groups.begin(), groups.end(), "veldrian.test 0000000003 0000000001 y"), groups.end());
  // The space after the name keeps a longer name with the same beginning from matching; the
  // numbers of the empty group are left open.
  EXPECT_NE(std::find_if(groups.begin(), groups.end(), [](const std::string& g) { return g.rfind("veldrian.empty ", 0) == 0; }),
            groups.end());
  EXPECT_TRUE(c->isUsable());
  runTask(context, c->quit());
}

TEST_F(InnTest, OverviewFallsBackFromCompressedAndRemembers) {
  auto c = connected();
  runTask(context, c->group("veldrian.test"));
  // Compression is asked for but refused, so the client goes on to plain overview within the same
  // call. That is why the answer counts as started, with code 224.
  ASSERT_TRUE(runTask(context, c->startOverview(1, 3, true)));
  EXPECT_FALSE(c->lastOverviewCompressed());
  EXPECT_EQ(c->lastOverviewCode(), 224);
  std::vector<std::string> lines;
  // With at most two lines in a batch, three lines need more than one, so the passage from batch
  // to batch is tested too.
  while (auto batch = runTask(context, c->nextBatch(2, 1 << 20)))
    for (std::size_t i = 0; i < batch->count(); ++i) lines.emplace_back(asChars(batch->line(i)));
  ASSERT_EQ(lines.size(), 3u);
  const auto posted = samples();
  for (std::size_t i = 0; i < 3; ++i) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
      const auto tab = lines[i].find('\t', from);
      // For the last field no tab is found, and the huge count that results is cut by substr to
      // the end of the line.
      fields.push_back(lines[i].substr(from, tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    ASSERT_GE(fields.size(), 8u) << lines[i];
    EXPECT_EQ(fields[0], std::to_string(i + 1));
    EXPECT_EQ(fields[1], posted[i].subject);
    // Field 3, the date, is passed over, since the samples give none to compare with.
    EXPECT_EQ(fields[2], posted[i].from);
    EXPECT_EQ(fields[4], posted[i].messageID);
  }
  // INN answers XZVER with 500: from now on every client of this server asks plain overview.
  EXPECT_TRUE(traits->xzverOff());
  EXPECT_FALSE(c->usesXOVER());
  auto other = connected();
  EXPECT_FALSE(other->usesXZVER());
  runTask(context, other->group("veldrian.test"));
  ASSERT_TRUE(runTask(context, other->startOverview(2, 2, true)));
  EXPECT_EQ(runTask(context, other->nextBatch(10, 1 << 20))->count(), 1u);
  // The empty batch ends the answer, which must happen before the next overview can start.
  EXPECT_FALSE(runTask(context, other->nextBatch(10, 1 << 20)));
  // No article lies in 50 to 60. The 423 answer comes back as false, not as an error, and there
  // are no batches to read after it.
  EXPECT_FALSE(runTask(context, other->startOverview(50, 60, true)));
  EXPECT_EQ(other->lastOverviewCode(), 423);
  runTask(context, c->quit());
  runTask(context, other->quit());
}

// INN reads a group's article range when a connection selects it: on a connection that
// selected the group before posts arrived, OVER gives none of them until GROUP is sent
// again. So a connection kept from an earlier fetch must not pass for one that knows them.
TEST_F(InnTest, PostsSinceAConnectionsGroupComeOnlyAfterItSelectsTheGroupAgain) {
  auto c = connected();
  // Gives 0 both when the server refuses the range and when it answers without lines, so the
  // checks below hold for either reply.
  const auto overview = [&](std::int64_t lo, std::int64_t hi) {
    std::size_t lines = 0;
    if (runTask(context, c->startOverview(lo, hi, false))) {
      while (auto batch = runTask(context, c->nextBatch(100, 1 << 20))) lines += batch->count();
    }
    return lines;
  };
  EXPECT_EQ(runTask(context, c->group("veldrian.test")), (GroupInfo{3, 1, 3}));
  EXPECT_TRUE(c->knowsGroupThrough("veldrian.test", 3));
  inn_->post({"<four@test.invalid>", "veldrian.test", "Fourth post", "Tester <t@test.invalid>", "Body four\r\n"});
  inn_->post({"<five@test.invalid>", "veldrian.test", "Fifth post", "Tester <t@test.invalid>", "Body five\r\n"});
  EXPECT_EQ(overview(4, 5), 0u);
  // The client goes by the highest number of its last GROUP answer, still 3, whatever has been
  // posted since.
  EXPECT_FALSE(c->knowsGroupThrough("veldrian.test", 5));
  EXPECT_FALSE(c->knowsGroupThrough("veldrian.empty", 1));
  // The new selection raises the highest number to 5, and the same range that gave nothing now
  // gives both posts.
  EXPECT_EQ(runTask(context, c->group("veldrian.test")), (GroupInfo{5, 1, 5}));
  EXPECT_TRUE(c->knowsGroupThrough("veldrian.test", 5));
  EXPECT_EQ(overview(4, 5), 2u);
  runTask(context, c->quit());
}

TEST_F(InnTest, BodiesAreByteExact) {
  auto c = connected();
  const auto posted = samples();
  // The commands go out together before any body is read, so the answers must match the samples in
  // order.
  for (const auto& a : posted) runTask(context, c->sendBody(a.messageID));
  for (const auto& a : posted) {
    // Rebuilds the wire form of the body: a line that starts with a dot gets one more, so
    // "..dotted" becomes "...dotted" and "." becomes "..". The sample bodies all end in CR LF, so
    // the search for a line end succeeds on each turn.
    std::string stuffed;
    std::size_t from = 0;
    while (from < a.body.size()) {
      const auto eol = a.body.find("\r\n", from);
      const std::string line = a.body.substr(from, eol - from);
      stuffed += (line.rfind(".", 0) == 0 ? "." : "") + line + "\r\n";
      from = eol + 2;
    }
    EXPECT_EQ(asChars(runTask(context, c->receiveBody(std::nullopt, 1 << 20))), stuffed) << a.messageID;
  }
  EXPECT_TRUE(c->isUsable());
  const auto text = runTask(context, c->body("one@test.invalid", 1 << 20));
  // Here the stuffing is undone and the line ends become LF, which leaves the two dots that were
  // posted.
  EXPECT_EQ(asChars(text), "Line one\n..dotted\n");
  EXPECT_EQ(doorErrorOf(context, c->body("missing@test.invalid", 1000)), DoorError::noSuchArticle());
  runTask(context, c->quit());
}

}  // namespace
}  // namespace plimsa
