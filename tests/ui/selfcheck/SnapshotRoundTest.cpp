// The snapshot round's folder: made with its parents, or one failed line when it cannot be.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <filesystem>

#include "core/base/Clock.h"
#include "support/FileText.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"
#include "ui/selfcheck/Printed.h"
#include "ui/selfcheck/SnapshotRound.h"

namespace plimsa::ui::test {
namespace {

TEST(SnapshotRoundTest, AFolderBelowARegularFileFailsWithADetailAndEndsTheRound) {
  plimsa::test::ScratchFolder scratch;
  const std::string file = scratch.file("file");
  // A regular file stands where the parent folder would have to be, so making "pictures" below it
  // fails whatever the user's permissions are.
  plimsa::test::putFile(file, "x");
  asio::io_context context;
  Printed out;
  CheckReport report(out.stream());
  // Both executors belong to the one context that runTask is given below, so the round's work
  // needs no other thread.
  SelfCheck::Run run{ModelRuntime{context.get_executor(), context.get_executor(), Clock::system()}, report};
  // No model: the round must end before it reads one.
  SelfCheck::SnapshotRound round(run, file + "/pictures", nullptr);
  plimsa::test::runTask(context, round.play());
  const auto lines = out.lines();
  // Stops here on any other count, since the checks below read the first line. A round that went
  // on after the failure would also show up as further lines.
  ASSERT_EQ(lines.size(), 1u) << out.text();
  EXPECT_EQ(lines[0].rfind("FAIL  snapshots: folder  [", 0), 0u) << lines[0];
  // Longer than the line with empty brackets means that a reason stands between them, whatever its
  // wording.
  EXPECT_GT(lines[0].size(), std::string("FAIL  snapshots: folder  []").size());
  EXPECT_EQ(report.failures(), 1);
}

TEST(SnapshotRoundTest, TheStatusBarVariantsInTheirOrder) {
  const auto variants = SelfCheck::SnapshotRound::statusVariants("alt.binaries.demo");
  std::vector<std::string> names;
  for (const auto& variant : variants) names.push_back(variant.name);
  // The checks below pick variants by position, so one inserted or moved here shifts their indexes
  // too.
  EXPECT_EQ(names, (std::vector<std::string>{"running", "stalled", "retry", "waiting", "sharing", "headers-wait"}));
  const auto& running = variants[0].activity;
  ASSERT_EQ(running.servers.size(), 1u);
  EXPECT_EQ(running.servers[0].inUse, 8);
  ASSERT_EQ(running.headerJobs.size(), 1u);
  // The group handed to statusVariants() comes back in the header job, so the pictures name the
  // caller's group.
  EXPECT_EQ(running.headerJobs[0].group, "alt.binaries.demo");
  EXPECT_EQ(variants[1].activity.silentFor, 23);
  // Stalled means both at once: 23 seconds of silence and a rate of zero.
  EXPECT_EQ(variants[1].activity.headersPerSecond, 0);
  EXPECT_EQ(variants[2].activity.event,
            "No answer for 60 s on one connection. Veldrian closed it and is asking again (try 2 of 4).");
  EXPECT_EQ(variants[3].activity.servers[0].opensIn, 42);
  EXPECT_EQ(variants[4].activity.servers[0].downloadsInUse, 7);
  EXPECT_TRUE(variants[5].activity.servers[0].headersWaiting);
}

}  // namespace
}  // namespace plimsa::ui::test
