/*
 * Runs the current gtest case again in a child that unshare places in its own user and mount
 * namespaces, then works out the result from the exit status together with gtest's printed output.
 */
#include "support/MountRights.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Sanitized.h"
#include "support/ScratchFolder.h"

extern char** environ;

namespace plimsa::test {
namespace {

constexpr const char* kChildMark = "PLIMSA_MOUNT_NAMESPACE_CHILD";

}  // namespace

ElsewhereOutcome runWhereMountsAreAllowed() {
  // Root needs no child, and the mark keeps a child from starting another; both get a default
  // outcome.
  if (::geteuid() == 0 || std::getenv(kChildMark)) return {};
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kChildMark) + "=1");
  const ScratchFolder folder;
  const std::string log = folder.file("case.log");
  const int status = runProcess({"/usr/bin/unshare", "--map-root-user", "--mount", ownProgram(), "--gtest_filter=" + name},
                                env, log, std::nullopt, std::chrono::seconds(sanitized ? 880 : 280));
  const std::string output = readWholeFile(log);
  // A gtest banner without this line means the program started but did not run exactly this one
  // test, a failure. No banner at all means it never got that far, and the first line of output
  // becomes the reason for the skip.
  if (output.find("[==========] Running 1 test") == std::string::npos) {
    if (output.find("[==========]") != std::string::npos) return {ElsewhereOutcome::failed, "the child did not run " + name + ":\n" + output};
    const std::string first = output.substr(0, output.find('\n'));
    return {ElsewhereOutcome::skipped, "no file system can be mounted here (no user namespace: " + first + ")"};
  }
  // gtest exits with 0 for a skipped test too, so the status alone cannot tell a skip from a pass.
  if (status == 0 && output.find("[  SKIPPED ] 1 test,") != std::string::npos) {
    // gtest writes "<file>:<line>: Skipped", then the reason, then its own "[  SKIPPED ]" line.
    const std::size_t said = output.find(": Skipped\n");
    // The 10 is the length of ": Skipped" with its line end.
    std::string reason = said == std::string::npos ? std::string() : output.substr(said + 10);
    reason = reason.substr(0, reason.find("\n["));
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    return {ElsewhereOutcome::skipped, reason};
  }
  if (status == 0 && output.find("[  PASSED  ] 1 test.") != std::string::npos) return {ElsewhereOutcome::passed, {}};
  return {ElsewhereOutcome::failed, "in a user and mount namespace of its own (exit " + std::to_string(status) + "):\n" +
                                        endOfFile(log, 16000)};
}

}  // namespace plimsa::test
