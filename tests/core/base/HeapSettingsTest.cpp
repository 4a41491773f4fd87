#include "core/base/HeapSettings.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>

#include <string>
#include <vector>

#include "support/BuildPaths.h"
#include "support/ChildProcess.h"
#include "support/Sanitized.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

const std::string kChild = test::binaryDir() + "/tests/plimsa-child-HeapSettled";

// A process started with GLIBC_TUNABLES as given (none for nullptr) runs with the heap
// settings, the user's own first, unless the user chose heap settings themself; it stays the
// same process, and its environment, which its children inherit, is the user's again.
TEST(HeapSettings, AProcessStartsItselfAgainWithTheSettingsAndPutsTheEnvironmentBack) {
  const std::string other = "glibc.rtld.optional_static_tls=4096";
  const std::string heapOfTheirOwn = "glibc.malloc.arena_max=4";
  struct Case {
    const char* given;
    bool inForce;
    std::string env;   // what the environment says afterwards
  };
  const std::vector<Case> cases = {
      {nullptr, true, "none"},
      {"", true, ""},
      {other.c_str(), true, other},
      {heapOfTheirOwn.c_str(), false, heapOfTheirOwn},
  };
  test::ScratchFolder scratch;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given ? std::string("GLIBC_TUNABLES=") + c.given : "no GLIBC_TUNABLES");
    const std::string output = scratch.file("out-" + std::to_string(n++));
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    if (c.given) env.push_back(std::string("GLIBC_TUNABLES=") + c.given);
    const pid_t pid = test::spawnProcess({kChild}, env, output);
    int status = -1;
    ASSERT_TRUE(test::waitForExit(pid, std::chrono::seconds(30), &status));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // A sanitizer's heap takes no glibc settings: such a build runs as it was started.
    const bool inForce = c.inForce && !test::sanitized;
    EXPECT_EQ(test::readWholeFile(output), "pid " + std::to_string(pid) + "\nin force " + (inForce ? "yes" : "no") +
                                               "\nenv " + c.env + "\nmarker none\n");
  }
}

}  // namespace
}  // namespace plimsa
