/*
 * Runs an engine against a news server and checks how the group list is fetched, stored, searched
 * and subscribed to, and how a single group is added by name. The first test talks to a real INN,
 * the others to the fixture's `news` server. A refresh reports through a queue of ListProgress,
 * which the tests drain to its end before they search the stored rows. The two paths fail
 * differently: a refresh puts its error in the last progress, while addGroup throws when a name is
 * refused.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "EngineKit.h"
#include "core/net/door/DoorError.h"
#include "core/net/PlimsaMessage.h"
#include "support/InnServer.h"

namespace plimsa {
namespace {

class EngineGroupsTest : public test::EngineTest {
 protected:
  // Pops until the queue gives an empty result, so it returns only once the refresh has closed its
  // queue. The reports keep their order, which lets callers read the outcome from back().
  std::vector<ListProgress> drain(AsyncQueue<ListProgress> queue) {
    std::vector<ListProgress> all;
    while (auto next = run(queue.pop())) all.push_back(*next);
    return all;
  }
};

std::vector<std::string> names(const std::vector<GroupRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.name);
  return out;
}

TEST_F(EngineGroupsTest, GroupListsFromInnWithAPatternAreStoredAndSearched) {
  std::string whyNot;
  auto inn = test::InnServer::start({"alt.binaries.veldrian.one", "alt.binaries.veldrian.two", "alt.test.other"}, whyNot);
  if (!inn) GTEST_SKIP() << "INN could not be started: " << whyNot;
  auto& e = start(config({test::newsServer("inn", inn->port())}));

  const auto progress = drain(e.refreshGroupList(std::string("alt.binaries.veldrian.*")));
  ASSERT_FALSE(progress.empty());
  // Two of the three groups made above match the pattern. The last report carries that count, the
  // finished flag and no error.
  EXPECT_EQ(progress.back(), (ListProgress{2, true, std::nullopt}));
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_FALSE(progress[i].finished);

  EXPECT_EQ(names(run(e.searchGroups("veldrian", GroupListSort::name, false, 10))),
            (std::vector<std::string>{"alt.binaries.veldrian.one", "alt.binaries.veldrian.two"}));
  EXPECT_TRUE(run(e.searchGroups("other", GroupListSort::name, false, 10)).empty()) << "outside the pattern";

  // The whole list adds the third group (and INN's own); the search treats % and _ literally.
  const auto whole = drain(e.refreshGroupList(std::nullopt)).back();
  EXPECT_TRUE(whole.finished);
  // The limit of 1000 has to stay above the number of groups INN lists, or the two counts would
  // differ.
  EXPECT_EQ(static_cast<std::size_t>(whole.groups), run(e.searchGroups("", GroupListSort::name, false, 1000)).size());
  EXPECT_EQ(names(run(e.searchGroups("test.oth", GroupListSort::name, false, 10))),
            (std::vector<std::string>{"alt.test.other"}));
  // As an SQL wildcard the underscore would match the dot, and "alt_" would find the stored alt.
  // groups.
  EXPECT_TRUE(run(e.searchGroups("alt_", GroupListSort::name, false, 10)).empty());
  // A limit of 0 still gives one row.
  EXPECT_EQ(run(e.searchGroups("", GroupListSort::name, false, 0)).size(), 1u);

  // Subscriptions.
  const auto one = run(e.group(std::string("alt.binaries.veldrian.one")));
  ASSERT_TRUE(one);
  run(e.setSubscribed(one->id, true));
  EXPECT_EQ(names(run(e.subscribedGroups(SubscribedSort::name))), (std::vector<std::string>{"alt.binaries.veldrian.one"}));
  EXPECT_EQ(run(e.group(one->id))->name, one->name);
  run(e.setSubscribed(one->id, false));
  EXPECT_TRUE(run(e.subscribedGroups(SubscribedSort::name)).empty());

  // 127.0.0.1 is a feed peer of this INN: it asks for MODE READER, and the reader it switches
  // to gives a carried group's numbers and refuses one it does not carry.
  const auto other = run(e.addGroup("alt.test.other", true));
  // An empty group has its high number one below its low: 0 - 1 + 1 gives an estimate of 0.
  EXPECT_EQ(std::make_tuple(other.low, other.high, other.countEstimate), std::make_tuple(1, 0, 0));
  try {
    run(e.addGroup("alt.binaries.veldrian.late", true));
    ADD_FAILURE() << "a group the server does not carry was added";
  } catch (const DoorError& error) {
    EXPECT_EQ(error, DoorError::noSuchGroup("alt.binaries.veldrian.late"));
  }
  // The refusal leaves no row behind.
  EXPECT_FALSE(run(e.group(std::string("alt.binaries.veldrian.late"))));
}

TEST_F(EngineGroupsTest, AddingAGroupAsksTheServerForItsNumbers) {
  news.addGroup({"alt.carried", 5, 14, {}});
  auto& e = start();
  const auto added = run(e.addGroup("alt.carried", true));
  EXPECT_EQ(added.low, 5);
  EXPECT_EQ(added.high, 14);
  // Both ends count: 14 - 5 + 1 = 10.
  EXPECT_EQ(added.countEstimate, 10);
  try {
    run(e.addGroup("alt.not.carried", true));
    ADD_FAILURE() << "added";
  } catch (const DoorError& error) {
    EXPECT_EQ(error.kind(), DoorError::Kind::noSuchGroup);
  }
  EXPECT_FALSE(run(e.group(std::string("alt.not.carried"))));
}

// A pattern holding a line break would smuggle a second command to the server.
TEST_F(EngineGroupsTest, APatternWithALineBreakOrNulIsRefused) {
  auto& e = start();
  // The explicit length 5 keeps the NUL and the x; built from the literal alone, the string would
  // end at "alt" and be a valid pattern.
  for (const std::string& pattern : {std::string("alt.*\r\nQUIT"), std::string("alt.*\nX"), std::string("alt\0x", 5)}) {
    const auto progress = drain(e.refreshGroupList(pattern));
    ASSERT_EQ(progress.size(), 1u);
    // The refusal comes as a single finished report with 0 groups and an error, not as an
    // exception.
    EXPECT_EQ(progress[0], (ListProgress{0, true, plimsaMessage(DoorError::lineNotAllowed(), &e.mainServer())}));
  }
  for (const auto& line : news.commandLog()) EXPECT_EQ(line.find("LIST"), std::string::npos) << line;
}

TEST_F(EngineGroupsTest, ServerTextIsStrippedOfControlsAndBadLinesAreSkipped) {
  // The hex escape ends before the u, which is no hex digit, so the name holds one control
  // character with the value 7.
  news.addGroup({"alt.clean\x07up", 10, 20, {}});
  news.addGroup({"alt.reversed", 20, 10, {}});
  auto& e = start();
  EXPECT_EQ(drain(e.refreshGroupList(std::nullopt)).back(), (ListProgress{2, true, std::nullopt}));
  const auto rows = run(e.searchGroups("alt.", GroupListSort::name, false, 10));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "alt.cleanup");
  EXPECT_EQ(rows[0].countEstimate, 11);
  EXPECT_EQ(rows[1].name, "alt.reversed");
  // High below low would give 10 - 20 + 1 = -9; the row is kept and its estimate is 0.
  EXPECT_EQ(rows[1].countEstimate, 0);
}

TEST_F(EngineGroupsTest, AnEmptyListAndAnUnreachableServer) {
  auto& e = start();
  // A server without groups is a success: one finished report, no error.
  EXPECT_EQ(drain(e.refreshGroupList(std::nullopt)), (std::vector<ListProgress>{{0, true, std::nullopt}}));
  // The server goes away, with the connection the pool kept.
  news.dropOpenConnections();
  news.stop();
  run(e.pool()->closeAll(false));
  const auto failed = drain(e.refreshGroupList(std::nullopt));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].finished);
  EXPECT_TRUE(failed[0].error);
  // Unreachable: the group is added without numbers.
  const auto added = run(e.addGroup("alt.offline", true));
  EXPECT_EQ(added.countEstimate, 0);
  // Already in the library: no server needed.
  EXPECT_EQ(run(e.addGroup("alt.offline", true)).id, added.id);
}

TEST_F(EngineGroupsTest, GroupNamesAreCleanedAndChecked) {
  auto& e = start();
  EXPECT_EQ(run(e.addGroup("  alt.test\t", false)).name, "alt.test");
  // In turn: empty, a space inside the name, one character over the limit of 200, and blanks that
  // trim to nothing.
  for (const std::string& bad : {std::string(""), std::string("alt. test"), std::string(201, 'a'), std::string(" \t ")}) {
    try {
      run(e.addGroup(bad, false));
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const PlimsaError& error) {
      EXPECT_STREQ(error.what(), EngineWords::notAGroupName);
    }
  }
  EXPECT_EQ(run(e.addGroup(std::string(200, 'a'), false)).name.size(), 200u);
}

}  // namespace
}  // namespace plimsa
