// The model over a real engine against Debian's leafnode, a caching news server for small
// sites that nobody on the project wrote: it serves what its fetchnews took from an
// upstream server (INN here), numbers its own articles, and drops a reader left idle
// without a word. leafnode runs from its Debian package unpacked into the build folder, in
// a mount namespace of its own over the test's folders; where that cannot be, the test is
// skipped and says why. Add group, Update, reading a text post, a picture's preview, a
// download equal to the posted file byte for byte, and reading again after leafnode dropped
// every idle connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "support/BeachGroup.h"
#include "support/Eventually.h"
#include "support/InnServer.h"
#include "support/LeafnodeServer.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/app/BeachSteps.h"
#include "ui/model/reader/ReaderModel.h"

namespace plimsa::ui::test {
namespace {

using plimsa::test::BeachGroup;

// leafnode drops a reader that sent nothing for this long.
constexpr int kLeafnodeIdle = 2;

class AppLeafnodeTest : public AppModelTest {
 protected:
  LocaleScope english{"en_US"};
  BeachGroup beach;
  std::unique_ptr<plimsa::test::InnServer> upstream;
  std::unique_ptr<plimsa::test::LeafnodeServer> leafnode;
  std::int64_t group = 0;

  void SetUp() override {
    AppModelTest::SetUp();
    std::string whyNot;
    upstream = plimsa::test::InnServer::start({BeachGroup::name}, whyNot, plimsa::test::InnServer::Readers::direct);
    if (!upstream) GTEST_SKIP() << "INN, leafnode's upstream, could not be started: " << whyNot;
    leafnode = plimsa::test::LeafnodeServer::start({BeachGroup::name}, {.upstreamPort = upstream->port(),
                                                                        .idleSeconds = kLeafnodeIdle}, whyNot);
    if (!leafnode) GTEST_SKIP() << "leafnode cannot run here: " << whyNot;
    for (const auto& post : beach.posts()) {
      std::string body(post.bytes.begin(), post.bytes.end());
      // A text post's bytes are its whole article: the upstream is given its body.
      if (post.text) body = body.substr(body.find("\r\n\r\n") + 4);
      upstream->post({"<" + post.messageID + ">", BeachGroup::name, post.subject, "Poster <poster@beach.invalid>",
                      body});
    }
    leafnode->fetch();
    settings->servers.set({loopbackServer("leafnode", leafnode->port())});
  }

  void readsNote(AppModel& m, const TextPost& post, int note) {
    run(m.readTextPost(post));
    EXPECT_EQ(m.reader()->phase(), ReaderModel::Phase::shown());
    ASSERT_TRUE(m.reader()->article());
    EXPECT_EQ(m.reader()->article()->subject(), BeachGroup::noteSubject(note));
    EXPECT_EQ(m.reader()->article()->value("Message-ID"),
              std::optional<std::string>("<" + BeachGroup::noteID(note) + ">"));
    EXPECT_EQ(m.reader()->article()->bodyText(), "The water was warm on day " + std::to_string(note) + ".");
  }
};

TEST_F(AppLeafnodeTest, EveryWayThroughAGroupAndBackAfterAnIdleDrop) {
  auto& m = started();
  ASSERT_EQ(m.door().kind, DoorState::Kind::ready);
  run(m.addGroup(BeachGroup::name));
  EXPECT_EQ(m.alert.peek(), std::nullopt);
  const auto added = std::find_if(m.groups().begin(), m.groups().end(),
                                  [](const GroupRow& row) { return row.name == BeachGroup::name; });
  ASSERT_NE(added, m.groups().end());
  EXPECT_EQ(std::tuple(added->low, added->high), std::tuple(2, 6)) << "leafnode numbers the articles it fetched from 2";
  group = added->id;
  run(m.select(SidebarItem::ofGroup(group), false));

  m.update();
  run(m.waitForAllRefreshes());
  EXPECT_EQ(m.notes().at(group), "3 new headers, 1 new sets.");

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

  // leafnode closes every connection the program keeps idle past its time, silently.
  const int before = leafnode->connections();
  ASSERT_TRUE(plimsa::test::eventually([&] { return leafnode->connectionsOpen() == 0; }, std::chrono::seconds(30)))
      << "leafnode never dropped the idle connections";
  readsNote(m, byNote(2), 2);
  EXPECT_GT(leafnode->connections(), before) << "the read went on a new connection";
  EXPECT_EQ(m.alert.peek(), std::nullopt);
  EXPECT_EQ(m.doorBanner(), std::nullopt);
}

}  // namespace
}  // namespace plimsa::ui::test
