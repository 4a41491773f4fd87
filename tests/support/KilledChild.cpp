/*
 * Runs this test program again as a child limited to one test, polls until that child has made its
 * marker file or ended, then kills it and checks that a signal was what ended it.
 */
#include "support/KilledChild.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/ChildProcess.h"
#include "support/Eventually.h"

namespace plimsa::test {

pid_t killChildAtMarker(const std::string& test, const std::vector<std::string>& extraEnv, const std::string& marker,
                        const std::string& log, std::chrono::seconds limit) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  const pid_t child = spawnProcess({ownProgram(), "--gtest_filter=" + test}, env, log);
  if (child <= 0) {
    // Nothing to kill; kill(-1) would signal every process this user may.
    ADD_FAILURE() << "the child did not start: " << readWholeFile(log);
    return child;
  }
  // Bounded wait for the other process to reach the point.
  EXPECT_TRUE(eventually(
      [&] { return ::access(marker.c_str(), F_OK) == 0 || waitForExit(child, std::chrono::milliseconds(0)); }, limit));
  // The wait above also ends when the child exits, so the marker is looked for again here; the
  // child's log goes into the failure.
  EXPECT_EQ(::access(marker.c_str(), F_OK), 0) << readWholeFile(log);
  EXPECT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  EXPECT_TRUE(waitForExit(child, std::chrono::seconds(30), &status));
  // WIFSIGNALED is false for a child that exited normally.
  EXPECT_TRUE(WIFSIGNALED(status));
  return child;
}

}  // namespace plimsa::test
