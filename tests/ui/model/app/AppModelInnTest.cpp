// Header refresh runs of the model against INN on loopback, on the archive road: the
// progress lines and summary note of a first fetch, "Nothing new." after it, and a group
// INN does not carry.
#include <gtest/gtest.h>

#include "support/InnServer.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/app/ProgressLines.h"

namespace plimsa::ui::test {
namespace {

constexpr const char* kGroup = "alt.binaries.veldrian.model";
constexpr int kFiles = 4, kParts = 3;

class AppInnTest : public AppModelTest {
 protected:
  void SetUp() override {
    AppModelTest::SetUp();
    std::string whyNot;
    // The engine never sends MODE READER: its connections go to nnrpd at once.
    inn = plimsa::test::InnServer::start({kGroup}, whyNot, plimsa::test::InnServer::Readers::direct);
    if (!inn) GTEST_SKIP() << "INN could not be started: " << whyNot;
    for (int f = 1; f <= kFiles; ++f) {
      for (int p = 1; p <= kParts; ++p) {
        const std::string name = "trip.part" + std::to_string(f) + ".rar";
        inn->post({"<" + std::to_string(f) + "." + std::to_string(p) + "@model.invalid>", kGroup,
                   "Trip [" + std::to_string(f) + "/4] - \"" + name + "\" yEnc (" + std::to_string(p) + "/3)",
                   "Poster <poster@trip.invalid>", "part " + std::to_string(p) + " of " + name + "\r\n"});
      }
    }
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
  EXPECT_EQ(m.notes().at(id).rfind("12 new headers, ", 0), 0u) << m.notes().at(id);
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

}  // namespace
}  // namespace plimsa::ui::test
