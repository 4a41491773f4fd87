// The model over a real engine against Debian's sn, a small news server nobody on the project
// wrote: no CAPABILITIES, OVER, XZVER or DATE (500 to each), numbers from 10, and a reader
// left idle is told "205 bye" and dropped. sn runs from its Debian package unpacked into the
// build folder, with its spool in the test's folder; without it the test is skipped and says
// why. Add group, Update, reading a text post, a picture's preview, a download equal to the
// posted file byte for byte, and reading again after sn dropped every idle connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>
#include <variant>

#include "support/BeachGroup.h"
#include "support/Eventually.h"
#include "support/FileText.h"
#include "support/SnServer.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/app/BeachSteps.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/model/reader/ReaderModel.h"

namespace plimsa::ui::test {
namespace {

namespace fs = std::filesystem;
using plimsa::test::BeachGroup;

// sn drops a reader that sent nothing for this long.
constexpr int kSnIdle = 2;

class AppSnTest : public AppModelTest {
 protected:
  LocaleScope english{"en_US"};
  BeachGroup beach;
  std::unique_ptr<plimsa::test::SnServer> sn;
  std::int64_t group = 0;

  void SetUp() override {
    AppModelTest::SetUp();
    std::string whyNot;
    sn = plimsa::test::SnServer::start({BeachGroup::name}, kSnIdle, whyNot);
    if (!sn) GTEST_SKIP() << "sn cannot run here: " << whyNot;
    for (const auto& post : beach.posts()) {
      std::string body(post.bytes.begin(), post.bytes.end());
      // A text post's bytes are its whole article: sn is given its body.
      if (post.text) body = body.substr(body.find("\r\n\r\n") + 4);
      sn->post({"<" + post.messageID + ">", BeachGroup::name, post.subject, "Poster <poster@beach.invalid>",
                "Sat, 20 Sep 2026 10:00:00 +0000", body});
    }
    settings->servers.set({loopbackServer("sn", sn->port())});
  }

  void readsNote(AppModel& m, const TextPost& post, int note) {
    run(m.readTextPost(post));
    EXPECT_EQ(m.reader()->phase(), ReaderModel::Phase::shown());
    ASSERT_TRUE(m.reader()->article());
    EXPECT_EQ(m.reader()->article()->subject(), BeachGroup::noteSubject(note));
    EXPECT_EQ(m.reader()->article()->value("Message-ID"), std::optional<std::string>("<" + BeachGroup::noteID(note) + ">"));
    const auto& raw = m.reader()->article()->raw;
    const std::string body = "\r\n\r\nThe water was warm on day " + std::to_string(note) + ".\r\n";
    EXPECT_TRUE(raw.size() >= body.size() && std::equal(body.begin(), body.end(), raw.end() - body.size()))
        << std::string(raw.begin(), raw.end());
  }
};

TEST_F(AppSnTest, EveryWayThroughAGroupAndBackAfterAnIdleDrop) {
  auto& m = started();
  ASSERT_EQ(m.door().kind, DoorState::Kind::ready);
  run(m.addGroup(BeachGroup::name));
  EXPECT_EQ(m.alert.peek(), std::nullopt);
  const auto added = std::find_if(m.groups().begin(), m.groups().end(),
                                  [](const GroupRow& row) { return row.name == BeachGroup::name; });
  ASSERT_NE(added, m.groups().end());
  EXPECT_EQ(std::tuple(added->low, added->high), std::tuple(10, 14)) << "sn numbers a group's articles from 10";
  group = added->id;
  run(m.select(SidebarItem::ofGroup(group), false));

  m.update();
  run(m.waitForAllRefreshes());
  EXPECT_EQ(m.notes().at(group), "3 new headers, 1 new set.");

  const auto posts = run(engine().textPosts(group, 10));
  ASSERT_EQ(posts.size(), 2u);
  const auto byNote = [&](int note) {
    const auto found = std::find_if(posts.begin(), posts.end(), [&](const TextPost& p) {
      return p.messageID == "<" + BeachGroup::noteID(note) + ">";
    });
    if (found == posts.end()) throw std::runtime_error("no text post " + BeachGroup::noteID(note));
    return *found;
  };
  readsNote(m, byNote(1), 1);

  run(m.preview(onlySetOf(group)));
  run(m.preview()->settle());
  expectBeachPreview(m.preview()->state(), beach);
  m.showPreviewSheet.set(false);

  const auto id = run(m.download({onlySetOf(group).id}, {}, true));
  ASSERT_TRUE(id) << m.alert.peek().value_or("");
  ASSERT_TRUE(downloadEndsDone(loop, m, *id));
  expectBeachDownloaded(run(engine().downloadFiles(*id)), beach);

  // sn says "205 bye" to every connection the program keeps idle, and closes it.
  const int before = sn->connections();
  ASSERT_TRUE(plimsa::test::eventually([&] { return sn->connectionsOpen() == 0; }, std::chrono::seconds(30)))
      << "sn never dropped the idle connections";
  readsNote(m, byNote(2), 2);
  EXPECT_GT(sn->connections(), before) << "the read went on a new connection";
  EXPECT_EQ(m.alert.peek(), std::nullopt);
  EXPECT_EQ(m.doorBanner(), std::nullopt);
}

}  // namespace
}  // namespace plimsa::ui::test
