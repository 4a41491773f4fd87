// The model over a real engine against Debian's sn, a small news server nobody on the project
// wrote: no CAPABILITIES, OVER, XZVER or DATE (500 to each), numbers from 10, and a reader
// left idle is told "205 bye" and dropped. sn runs from its Debian package unpacked into the
// build folder, with its spool in the test's folder; without it the test is skipped and says
// why. Add group, Update, reading a text post, a picture's preview, a download equal to the
// posted file byte for byte, and reading again after sn dropped every idle connection.
#include <gtest/gtest.h>

#include "support/SnServer.h"
#include "ui/model/app/fetch/BeachFixture.h"

namespace plimsa::ui::test {
namespace {

// sn drops a reader that sent nothing for this long.
constexpr int kSnIdle = 2;

class AppSnTest : public AppBeachTest {
 protected:
  std::unique_ptr<plimsa::test::SnServer> sn;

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
};

// sn numbers a group's articles from 10, and says "205 bye" to every connection the program
// keeps idle before it closes it.
TEST_F(AppSnTest, EveryWayThroughAGroupAndBackAfterAnIdleDrop) {
  everyWayThroughTheGroupAndBackAfterAnIdleDrop(*sn, {10, 14});
}

}  // namespace
}  // namespace plimsa::ui::test
