// The engine against INN on loopback set up as it ships, with the engine's own options (it
// never sends MODE READER unasked): a reader that drops a connection left without a command
// for a few seconds, and INN's transit server answering first because this address feeds
// it. Adding a group, fetching, updating and reading a post work on the first try.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "RefreshEngineKit.h"
#include "support/InnServer.h"
#include "support/WaitUntil.h"

namespace plimsa {
namespace {

using Phase = HeaderProgress::Phase;

constexpr const char* kInnWaysGroup = "alt.binaries.veldrian.ways";
constexpr int kInnWaysFiles = 4, kInnWaysParts = 3;
constexpr const char* kNotesBody = "the notes of the trip\r\n";

class EngineInnWaysTest : public test::RefreshEngineTest {
 protected:
  // INN with the group, its files first...last posted part by part.
  bool startInn(const test::InnServer::Options& options) {
    std::string whyNot;
    inn = test::InnServer::start({kInnWaysGroup}, whyNot, options);
    if (!inn) {
      skipped = "INN could not be started: " + whyNot;
      return false;
    }
    post(1, kInnWaysFiles);
    return true;
  }

  void post(int first, int last) {
    for (int f = first; f <= last; ++f) {
      for (int p = 1; p <= kInnWaysParts; ++p) {
        const std::string name = "ways.part" + std::to_string(f) + ".rar";
        inn->post({"<" + std::to_string(f) + "." + std::to_string(p) + "@ways.invalid>", kInnWaysGroup,
                   "Ways [" + std::to_string(f) + "/9] - \"" + name + "\" yEnc (" + std::to_string(p) + "/3)",
                   "Poster <poster@ways.invalid>", "part " + std::to_string(p) + " of " + name + "\r\n"});
      }
    }
  }

  void startEngine() {
    auto c = refreshConfig(true);
    c.servers = {test::newsServer("inn", inn->port())};
    start(std::move(c));
  }

  // The group added, asking INN for its numbers, and subscribed; its headers go into the
  // group's archive.
  std::int64_t addedGroup() {
    const GroupRow row = run(engine->addGroup(kInnWaysGroup, true));
    EXPECT_EQ(row.low, 1);
    EXPECT_EQ(row.high, kInnWaysFiles * kInnWaysParts);
    run(engine->setSubscribed(row.id, true));
    return row.id;
  }

  // Waits until INN has dropped every connection the engine keeps and the engine noticed.
  void waitForInnToDropTheIdleConnections() {
    const auto gone = run(engine->connectionStats()).foundGone;
    ASSERT_TRUE(test::waitUntil([&] { return run(engine->pool()->state()).total == 0; },
                                "INN to drop the idle connections"));
    EXPECT_GT(run(engine->connectionStats()).foundGone, gone);
  }

  // The first fetch of the group, then an update that finds the files posted since.
  void fetchThenUpdate(std::int64_t group, const std::function<void()>& between) {
    const auto first = run(engine->refreshHeadersAndWait(group, RefreshMode::fetch(FetchAmount::everything())));
    EXPECT_EQ(first.phase, Phase::finished());
    EXPECT_EQ(archivedRows(group), kInnWaysFiles * kInnWaysParts);
    // Four files of one set of nine: one set begun.
    EXPECT_EQ((std::pair(first.counts.stored, first.counts.newSets)),
              (std::pair<std::int64_t, std::int64_t>(kInnWaysFiles * kInnWaysParts, 1)));
    post(kInnWaysFiles + 1, kInnWaysFiles + 1);
    between();
    const auto update = run(engine->refreshHeadersAndWait(group, RefreshMode::update()));
    EXPECT_EQ(update.phase, Phase::finished());
    EXPECT_EQ(update.rows, kInnWaysParts);
    EXPECT_EQ(archivedRows(group), (kInnWaysFiles + 1) * kInnWaysParts);
    // The fifth file joins the stored set: nothing new to list.
    EXPECT_EQ((std::pair(update.counts.stored, update.counts.newSets)),
              (std::pair<std::int64_t, std::int64_t>(kInnWaysParts, 0)));
  }

  // A text post, posted now, fetched by an update and read.
  void readANewTextPost(std::int64_t group) {
    inn->post({"<notes@ways.invalid>", kInnWaysGroup, "Notes of the trip", "Writer <writer@ways.invalid>", kNotesBody});
    EXPECT_EQ(run(engine->refreshHeadersAndWait(group, RefreshMode::update())).phase, Phase::finished());
    const auto posts = run(engine->textPosts(group, 10));
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts.front().subject, "Notes of the trip");
    const auto bytes = run(engine->readArticle(run(engine->articleRef(posts.front(), group))));
    const std::string article(bytes.begin(), bytes.end());
    const auto blank = article.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos) << article;
    EXPECT_EQ(article.substr(blank + 4), kNotesBody);
    EXPECT_NE(article.find("\r\nMessage-ID: <notes@ways.invalid>\r\n"), std::string::npos) << article;
  }

  std::unique_ptr<test::InnServer> inn;
  std::string skipped;
};

// nnrpd drops a connection that sends no first command within its initial timeout (ten
// seconds as INN ships; three here), and any that sends no further command within its client
// timeout. The engine keeps the door check's connection, greeted and unused, and later the
// fetch's: the fetch after the first drop and the update after the second open fresh ones.
TEST_F(EngineInnWaysTest, AReaderThatDropsConnectionsLeftIdle) {
  test::InnServer::Options options;
  options.readers = test::InnServer::Readers::direct;
  options.initialTimeout = 3;
  options.clientTimeout = 3;
  if (!startInn(options)) GTEST_SKIP() << skipped;
  startEngine();
  EXPECT_EQ(run(engine->doorCheck(false)).kind, DoorStatus::Kind::ready);
  waitForInnToDropTheIdleConnections();
  const auto group = addedGroup();
  fetchThenUpdate(group, [&] { waitForInnToDropTheIdleConnections(); });
  readANewTextPost(group);
}

// As INN ships, 127.0.0.1 is one of its feeds: innd answers it as a transit server, and its
// reader comes only after MODE READER, which INN asks for with 401 MODE-READER.
TEST_F(EngineInnWaysTest, ATransitServerForThisAddressHandsOverToTheReaderWhenAsked) {
  if (!startInn(test::InnServer::Options{})) GTEST_SKIP() << skipped;
  startEngine();
  const auto group = addedGroup();
  fetchThenUpdate(group, [] {});
  readANewTextPost(group);
}

}  // namespace
}  // namespace plimsa
