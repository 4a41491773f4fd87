// The self-check as a program, when its rounds cannot set up: every round still reports, the
// run reaches its summary, and a failure anywhere ends in "SELFCHECK FAIL" and status 1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/BuildPaths.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/ScratchFolder.h"

namespace plimsa::ui::test {
namespace {

// The test starts the built program with a temporary folder that cannot be used and reads its
// output back as lines. Those lines are checked from the outside in: the opening sentence and the
// verdict at the ends, the summary just before the verdict, and between them the failures of the
// rounds that need a server. This helper splits the text at line feeds, and a final one adds no
// empty line.
std::vector<std::string> programLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SelfCheckProgramTest, RoundsThatCannotSetUpFailAndTheRunStillEndsWithItsVerdict) {
  plimsa::test::ScratchFolder scratch;
  const std::string home = scratch.file("home");
  std::filesystem::create_directories(home);
  ::chmod(home.c_str(), 0700);
  // A file where the temporary folder should be: no folder can be made in it, not even by root.
  const std::string notAFolder = scratch.file("tmp");
  // The path exists but is no folder, so creating anything below it fails with an error of the
  // file system, not of permissions.
  plimsa::test::putFile(notAFolder, "x");
  std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_DATA_HOME=" + home,
                                  "XDG_CACHE_HOME=" + home, "XDG_RUNTIME_DIR=" + home, "TMPDIR=" + notAFolder,
                                  "QT_QPA_PLATFORM=offscreen"};
  // A variable that is not set gives a null pointer and is left out, since a string cannot be
  // built from null.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  const std::string output = scratch.file("output.txt");
  const int status = plimsa::test::runProcess(
      {plimsa::test::binaryDir() + "/veldrian", "--selfcheck", "--demo"}, env, output);
  const auto lines = programLines(plimsa::test::fileText(output));

  EXPECT_EQ(status, 1);
  // Guards front and back, and the last line but one that is read further down.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(),
            "Veldrian self-check: stand-in news server on 127.0.0.1, made-up posts, temp folders. No real server is "
            "contacted.");
  EXPECT_EQ(lines.back(), "SELFCHECK FAIL");
  // Compares whole lines, so a line with a detail in brackets after its sentence would not be
  // found.
  const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  for (const char* failed : {"FAIL  servers: stand-in news server starts", "FAIL  stand-in server starts",
                             "FAIL  server not reachable: setup", "FAIL  login refused: setup",
                             "FAIL  new posts: stand-in server starts", "FAIL  window keys: stand-in server starts",
                             "FAIL  text fields: stand-in server starts"})
    EXPECT_TRUE(has(failed)) << failed;
  // Counts by the start of the line, whatever follows, so a prefix such as "FAIL  servers:" takes
  // in all lines of that round.
  const auto count = [&](const std::string& start) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
  };
  EXPECT_EQ(count("FAIL  servers:"), 1) << "a round that cannot set up ends after its one line";
  // The counts are added up, so the sum is 0 only if none of these rounds printed a single PASS
  // line.
  EXPECT_EQ(count("PASS  servers:") + count("PASS  server not reachable") + count("PASS  login refused") +
                count("PASS  new posts:") + count("PASS  window keys:") + count("PASS  text fields:"),
            0);
  EXPECT_TRUE(has("PASS  amounts in words")) << "the checks that need no server still run";
  EXPECT_TRUE(lines[lines.size() - 2].find(" passed, ") != std::string::npos) << lines[lines.size() - 2];
  // The home folder and the XDG folders set above are all this one path, so anything written to
  // one of them would show here.
  EXPECT_TRUE(std::filesystem::is_empty(home)) << "nothing was written into the home folder";
}

}  // namespace
}  // namespace plimsa::ui::test
