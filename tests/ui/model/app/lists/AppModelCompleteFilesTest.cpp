// The count of a set's complete files, through the application model with a real engine on
// the built-in server, on both roads: a set of 13 files of two parts each, of which the last
// lacks its second part, has 12 complete files in the list's row, which the details pane shows.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "testsupport/FakeNNTPServer.h"
#include "testsupport/Synthetic.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/app/ShownList.h"

namespace plimsa::ui::test {
namespace {

constexpr const char* kGardenGroup = "alt.binaries.garden";
constexpr std::int64_t kGardenFiles = 13;

class AppCompleteFilesTest : public AppBothRoadsTest {
 protected:

  // Articles 1 to 25: both parts of files 1 to 12, then the first part of file 13.
  static testsupport::FakeNNTPServer::Group garden() {
    const std::int64_t postedAt = static_cast<std::int64_t>(std::time(nullptr)) - 3600;
    testsupport::FakeNNTPServer::Group garden;
    garden.name = kGardenGroup;
    garden.low = 1;
    garden.high = 2 * kGardenFiles - 1;
    garden.overview = [postedAt, high = garden.high](std::int64_t n) -> std::optional<Bytes> {
      if (n < 1 || n > high) return std::nullopt;
      const std::int64_t file = (n - 1) / 2 + 1;
      const std::int64_t part = (n - 1) % 2 + 1;
      const std::string number = (file < 10 ? "0" : "") + std::to_string(file);
      const std::string subject = "Garden Photos [" + number + "/13] - \"garden.part" + number + ".rar\" yEnc (" +
                                  std::to_string(part) + "/2)";
      return testsupport::Synthetic::overviewLine(n, asBytes(subject), asBytes("Ann <ann@garden.invalid>"),
                                                  postedAt + n, "g" + std::to_string(n) + "@garden.invalid", 400000, "");
    };
    return garden;
  }
};

TEST_P(AppCompleteFilesTest, ASetCountsTheFilesWithEveryPartAsComplete) {
  auto& m = servedShown(garden());
  m.update();
  run(m.waitForAllRefreshes());
  run(m.browser()->rebuildList(false, false));
  ASSERT_EQ(m.browser()->rowCount(), 1);

  const SetRow set = setAt(0);
  EXPECT_EQ(set.filesSeen, kGardenFiles);
  EXPECT_EQ(set.expectedFiles(), kGardenFiles);
  EXPECT_EQ(set.filesComplete, kGardenFiles - 1);
  EXPECT_EQ(set.partsSeen, 2 * kGardenFiles - 1);
  EXPECT_EQ(set.partsTotal, 2 * kGardenFiles);

}

INSTANTIATE_TEST_SUITE_P(BothRoads, AppCompleteFilesTest, ::testing::Values(false, true), roadName);

}  // namespace
}  // namespace plimsa::ui::test
