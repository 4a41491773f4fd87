// Header refresh runs of the model against INN on loopback, on the archive road: the
// progress lines and summary note of a first fetch, "Nothing new." after it, and a group
// INN does not carry; a group of text posts only, and the centre beside the note of a first
// fetch; and INN as it ships, whose transit server answers this address first: Add group,
// Update and reading a text post reach its reader after MODE READER.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/InnServer.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/app/fetch/ProgressLines.h"
#include "ui/model/base/Words.h"
#include "ui/model/observe/Watch.h"
#include "ui/model/reader/ReaderModel.h"

#include <asio/post.hpp>

namespace plimsa::ui::test {
namespace {

constexpr const char* kGroup = "alt.binaries.veldrian.model";
constexpr int kFiles = 4, kParts = 3;

// The group's files, posted part by part.
void postTrip(plimsa::test::InnServer& inn) {
  for (int f = 1; f <= kFiles; ++f) {
    for (int p = 1; p <= kParts; ++p) {
      const std::string name = "trip.part" + std::to_string(f) + ".rar";
      inn.post({"<" + std::to_string(f) + "." + std::to_string(p) + "@model.invalid>", kGroup,
                "Trip [" + std::to_string(f) + "/4] - \"" + name + "\" yEnc (" + std::to_string(p) + "/3)",
                "Poster <poster@trip.invalid>", "part " + std::to_string(p) + " of " + name + "\r\n"});
    }
  }
}

class AppInnTest : public AppModelTest {
 protected:
  void SetUp() override {
    AppModelTest::SetUp();
    std::string whyNot;
    // Every connection of 127.0.0.1 goes to nnrpd at once.
    inn = plimsa::test::InnServer::start({kGroup}, whyNot, plimsa::test::InnServer::Readers::direct);
    if (!inn) GTEST_SKIP() << "INN could not be started: " << whyNot;
    postTrip(*inn);
    settings->servers.set({loopbackServer("inn", inn->port())});
  }

  std::int64_t subscribed(const std::string& name) {
    const GroupRow row = run(engine().addGroup(name, false));
    run(model->subscribe(row));
    return row.id;
  }

  std::unique_ptr<plimsa::test::InnServer> inn;
};

TEST_F(AppInnTest, RunsFetchThenFindNothingNewAndMarkAGroupInnLacks) {
  LocaleScope english("en_US");
  auto& m = started();
  const auto id = subscribed(kGroup);
  run(m.select(SidebarItem::ofGroup(id), false));
  ASSERT_TRUE(m.canUpdate());

  m.update();
  const auto lines = progressLinesUntilIdle(loop, m, id);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "Asking the server\u2026");
  EXPECT_EQ(lines.back().rfind("Numbers: ", 0), 0u) << lines.back();
  ASSERT_TRUE(m.notes().count(id));
  EXPECT_EQ(m.notes().at(id), "12 new headers, 1 new set.");
  EXPECT_TRUE(run(engine().archiveLocation(id)).has_value()) << "the archive road";
  EXPECT_TRUE(m.progress().empty());

  m.update();
  run(m.waitForAllRefreshes());
  EXPECT_EQ(m.notes().at(id), "Nothing new.");

  const auto absent = subscribed("alt.binaries.veldrian.absent");
  run(m.select(SidebarItem::ofGroup(absent), false));
  m.update();
  run(m.waitForAllRefreshes());
  EXPECT_TRUE(m.missingOnServer().count(absent));
  ASSERT_TRUE(m.notes().count(absent));
  EXPECT_FALSE(m.notes().at(absent).empty());
  EXPECT_EQ(m.centerState().kind, CenterState::Kind::noSuchGroup);
}

constexpr const char* kTalk = "alt.veldrian.talk";
constexpr int kTalkPosts = 24;

// A discussion group of text posts only, and the group of the trip's files with one text
// post beside them, on INN; what the centre shows is recorded beside the group's note at
// every change of either.
class AppInnTextTest : public AppModelTest {
 protected:
  void SetUp() override {
    AppModelTest::SetUp();
    std::string whyNot;
    inn = plimsa::test::InnServer::start({kGroup, kTalk}, whyNot, plimsa::test::InnServer::Readers::direct);
    if (!inn) GTEST_SKIP() << "INN could not be started: " << whyNot;
    postTrip(*inn);
    inn->post({"<notes@model.invalid>", kGroup, "Notes of the trip", "Writer <writer@trip.invalid>",
               "the notes of the trip\r\n"});
    for (int i = 1; i <= kTalkPosts; ++i) {
      inn->post({"<talk" + std::to_string(i) + "@model.invalid>", kTalk, "Where to go next, part " + std::to_string(i),
                 "Talker <talker@trip.invalid>", "a thought of the trip\r\n"});
    }
    settings->servers.set({loopbackServer("inn", inn->port())});
  }

  std::int64_t shown(const std::string& name) {
    const GroupRow row = run(engine().addGroup(name, false));
    run(model->subscribe(row));
    run(model->select(SidebarItem::ofGroup(row.id), false));
    return row.id;
  }

  struct Seen {
    CenterState::Kind kind;
    std::string note;
  };
  // Every centre beside its note from now on, as a view would draw them.
  void follow(std::int64_t group) {
    watch = track(
        [this, group] {
          (void)model->centerState();
          (void)model->notes();
        },
        [this, group] {
          asio::post(loop.runtime().main, [this, group] {
            if (!model) return;
            const auto& notes = model->notes();
            seen.push_back({model->centerState().kind, notes.count(group) ? notes.at(group) : std::string()});
            follow(group);
          });
        });
  }

  std::unique_ptr<plimsa::test::InnServer> inn;
  std::vector<Seen> seen;
  Watch watch;
};

// OVER brings text posts only: they are new headers, counted in the note; the page says the
// group holds only text posts and, the lowest number stored, that the server has nothing older.
TEST_F(AppInnTextTest, ATextOnlyGroupsFirstUpdateCountsItsPostsAsNewHeaders) {
  LocaleScope english("en_US");
  auto& m = started();
  const auto id = shown(kTalk);
  ASSERT_EQ(m.centerState().kind, CenterState::Kind::neverUpdated);
  m.update();
  run(m.waitForAllRefreshes());
  ASSERT_TRUE(m.notes().count(id));
  EXPECT_EQ(m.notes().at(id), "24 new headers, 0 new sets.");
  EXPECT_EQ(run(engine().textPosts(id, 100)).size(), static_cast<std::size_t>(kTalkPosts));
  EXPECT_EQ(m.centerState(), (CenterState{CenterState::Kind::onlyTextPosts, Words::onlyTextPostsAllHelp, 0, 0}));

  m.update();
  run(m.waitForAllRefreshes());
  EXPECT_EQ(m.notes().at(id), "Nothing new.");
}

// While the note counts the run's sets, the centre shows the list they are in: never "No
// headers yet", "No file posts found" or "Only text posts" beside "13 new headers, 1 new set.".
TEST_F(AppInnTextTest, TheCentreShowsTheListTheNoteCounts) {
  LocaleScope english("en_US");
  auto& m = started();
  const auto id = shown(kGroup);
  follow(id);
  m.update();
  run(m.waitForAllRefreshes());
  loop.poll();
  ASSERT_TRUE(m.notes().count(id));
  const std::string note = "13 new headers, 1 new set.";
  EXPECT_EQ(m.notes().at(id), note);
  int counted = 0;
  for (const auto& s : seen) {
    if (s.note != note) continue;
    ++counted;
    EXPECT_EQ(s.kind, CenterState::Kind::table) << "centre " << static_cast<int>(s.kind) << " beside \"" << s.note << "\"";
  }
  EXPECT_GE(counted, 1);
  EXPECT_EQ(m.centerState().kind, CenterState::Kind::table);
  watch = Watch();
}

// INN as it ships: 127.0.0.1 is one of its feeds, so innd answers the program as a transit
// server and hands it to its reader after MODE READER, which it asks for with 401
// MODE-READER. The program's options never send it unasked.
class AppInnTransitTest : public AppModelTest {
 protected:
  void SetUp() override {
    AppModelTest::SetUp();
    std::string whyNot;
    inn = plimsa::test::InnServer::start({kGroup}, whyNot, plimsa::test::InnServer::Readers::afterModeReader);
    if (!inn) GTEST_SKIP() << "INN could not be started: " << whyNot;
    postTrip(*inn);
    inn->post({"<notes@model.invalid>", kGroup, "Notes of the trip", "Writer <writer@trip.invalid>",
               "the notes of the trip\r\n"});
    settings->servers.set({loopbackServer("inn", inn->port())});
  }

  std::unique_ptr<plimsa::test::InnServer> inn;
};

TEST_F(AppInnTransitTest, AddGroupUpdateAndReadingGoToTheReaderAfterModeReader) {
  LocaleScope english("en_US");
  auto& m = started();
  ASSERT_EQ(m.door().kind, DoorState::Kind::ready);

  run(m.addGroup(kGroup));
  EXPECT_EQ(m.alert.peek(), std::nullopt);
  const auto added =
      std::find_if(m.groups().begin(), m.groups().end(), [](const GroupRow& row) { return row.name == kGroup; });
  ASSERT_NE(added, m.groups().end());
  EXPECT_TRUE(added->subscribed);
  EXPECT_EQ(added->low, 1);
  EXPECT_EQ(added->high, kFiles * kParts + 1);
  const auto id = added->id;
  run(m.select(SidebarItem::ofGroup(id), false));

  ASSERT_TRUE(m.canUpdate());
  m.update();
  run(m.waitForAllRefreshes());
  EXPECT_EQ(m.notes().at(id), "13 new headers, 1 new set.") << "the text post is a new header too";
  EXPECT_TRUE(run(engine().archiveLocation(id)).has_value()) << "the archive road";
  m.update();
  run(m.waitForAllRefreshes());
  EXPECT_EQ(m.notes().at(id), "Nothing new.");

  const auto posts = run(engine().textPosts(id, 10));
  ASSERT_EQ(posts.size(), 1u);
  run(m.readTextPost(posts.front()));
  EXPECT_EQ(m.reader()->phase(), ReaderModel::Phase::shown());
  ASSERT_TRUE(m.reader()->article());
  EXPECT_EQ(m.reader()->article()->subject(), "Notes of the trip");
  EXPECT_EQ(m.reader()->article()->bodyText(), "the notes of the trip");
  EXPECT_EQ(m.alert.peek(), std::nullopt);
  EXPECT_EQ(m.doorBanner(), std::nullopt);
}

// INN listening on ::1: a server whose host is that address, bare or in brackets, is taken as
// it is, named in brackets beside its port, and Add group and Update reach it.
class AppInnIPv6Test : public AppModelTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    AppModelTest::SetUp();
    std::string whyNot;
    plimsa::test::InnServer::Options options;
    options.readers = plimsa::test::InnServer::Readers::direct;
    options.ipv6 = true;
    inn = plimsa::test::InnServer::start({kGroup}, whyNot, options);
    if (!inn) GTEST_SKIP() << "INN could not be started: " << whyNot;
    postTrip(*inn);
    ServerConfig server = loopbackServer("inn", inn->port());
    server.host = GetParam();
    settings->servers.set({server});
  }

  std::unique_ptr<plimsa::test::InnServer> inn;
};

TEST_P(AppInnIPv6Test, AServerAtAnIPv6AddressIsReachedAndShownInBrackets) {
  LocaleScope english("en_US");
  EXPECT_EQ(AppSettings::problem(settings->servers.peek().front()), std::nullopt);
  auto& m = started();
  EXPECT_EQ(m.door().kind, DoorState::Kind::ready);
  EXPECT_EQ(m.doorSentence(), "News server Server inn ready ([::1]:" + std::to_string(inn->port()) + ")");
  run(m.addGroup(kGroup));
  EXPECT_EQ(m.alert.peek(), std::nullopt);
  const auto added =
      std::find_if(m.groups().begin(), m.groups().end(), [](const GroupRow& row) { return row.name == kGroup; });
  ASSERT_NE(added, m.groups().end());
  const auto id = added->id;
  run(m.select(SidebarItem::ofGroup(id), false));
  m.update();
  run(m.waitForAllRefreshes());
  EXPECT_EQ(m.notes().at(id), "12 new headers, 1 new set.");
}

INSTANTIATE_TEST_SUITE_P(Hosts, AppInnIPv6Test, ::testing::Values("::1", "[::1]"),
                         [](const auto& info) { return std::string(info.index == 0 ? "Bare" : "Bracketed"); });

}  // namespace
}  // namespace plimsa::ui::test
