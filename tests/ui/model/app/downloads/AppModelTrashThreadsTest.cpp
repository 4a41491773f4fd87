// Move Files to Trash through the application model over a real engine, with one server and
// with two: the removal runs on the threads the program already has. No pool is made for
// it (none of the process-wide set, which once started is never stopped and wakes every
// second at rest), so the process has as many threads after it as before.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/concurrency/Executors.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/downloads/DownloadsModel.h"

namespace plimsa::ui::test {
namespace {

int threadCount() {
  int threads = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++threads;
  return threads;
}

class AppTrashThreadsTest : public AppModelTest, public ::testing::WithParamInterface<int> {};

TEST_P(AppTrashThreadsTest, MoveFilesToTrashMakesNoThreads) {
  std::vector<ServerConfig> servers;
  for (int n = 1; n <= GetParam(); ++n) servers.push_back(loopbackServer("s" + std::to_string(n), news.port()));
  settings->servers.set(servers);
  auto& m = started();
  const auto id = run(m.importNZB(postedNZB("trip.bin", 30000), false));
  ASSERT_TRUE(id) << m.alert.peek().value_or("");
  auto& downloads = *m.downloads();
  ASSERT_TRUE(loop.until(
      [&] {
        const auto row = downloads.row(*id);
        return row && row->state == DownloadState::done;
      },
      "the download to finish"));
  run(engine().waitForPostProcessing(*id));
  run(downloads.refreshSaved());
  ASSERT_TRUE(downloads.savedRow(*id));

  const auto fallbacks = Executors::sharedFallbacks();
  const int before = threadCount();
  downloads.savedSelection.set({*id});
  run(downloads.perform(DownloadAction::moveToTrash, DownloadsPlace::saved));
  ASSERT_TRUE(downloads.pendingTrash.get());
  const auto report = run(downloads.confirmTrash(*downloads.pendingTrash.get()));
  EXPECT_GE(report.trashed, 1);
  run(downloads.refreshSaved());
  loop.poll();
  EXPECT_FALSE(downloads.savedRow(*id)) << "gone from Saved";
  EXPECT_EQ(Executors::sharedFallbacks(), fallbacks) << "nothing asked for the process-wide pools";
  EXPECT_EQ(threadCount(), before);
}

INSTANTIATE_TEST_SUITE_P(Servers, AppTrashThreadsTest, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? std::string("One") : std::string("Two"); });

}  // namespace
}  // namespace plimsa::ui::test
