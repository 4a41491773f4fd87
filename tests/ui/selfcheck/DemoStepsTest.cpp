// The demo round's middle steps as the program prints them: the download views and the
// repair. The CTest run only asks that nothing fails; here each of
// these lines must be there, so a step that silently stopped checking would be noticed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/BuildPaths.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/ScratchFolder.h"

namespace plimsa::ui::test {
namespace {

struct DemoStepLine {
  // The line begins with this.
  const char* start;
  // And holds this (empty: anything).
  const char* holds;
};

// What every line of these steps must say: its sentence, and the value its detail names.
const DemoStepLine demoStepLines[] = {
    {"PASS  downloads view: the row says Done at 100 %", ""},
    {"PASS  downloads view: Show in File Manager shows the folder the archive was unpacked into", ""},
    {"PASS  saved: the finished download is listed in Saved with the folder it was unpacked into", ""},
    {"PASS  downloads view: Remove\u2026 asks first, and says the files stay and the download stays in Saved",
     ""},
    {"PASS  list problem: a banner over the table says so", ""},
    {"PASS  check and repair: a download with a part missing on the server is repaired",
     "[done, finished, Repaired 1 file., 2 equal]"},
    {"PASS  check and repair: two blocks were needed, so only the repair volume with two blocks was fetched", "[0, "},
    {"PASS  check and repair: the sentences", ""},
};

std::vector<std::string> demoStepOutput() {
  plimsa::test::ScratchFolder scratch;
  const std::string home = scratch.file("home");
  const std::string temporary = scratch.file("tmp");
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(temporary);
  ::chmod(home.c_str(), 0500);
  std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_DATA_HOME=" + home,
                                  "XDG_CACHE_HOME=" + home, "XDG_RUNTIME_DIR=" + home, "TMPDIR=" + temporary,
                                  "QT_QPA_PLATFORM=offscreen"};
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  const std::string output = scratch.file("output.txt");
  // The whole demo round: about 15 s in the plain build, more than twice that under the
  // sanitizers on a busy machine.
  plimsa::test::runProcess({plimsa::test::binaryDir() + "/veldrian", "--selfcheck", "--demo"}, env, output,
                           std::nullopt, std::chrono::seconds(600));
  std::vector<std::string> lines;
  std::istringstream in(plimsa::test::fileText(output));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ::chmod(home.c_str(), 0700);
  return lines;
}

TEST(DemoStepsTest, TheDownloadViewsAndRepairStepsPrintEveryCheckAsPassed) {
  const auto lines = demoStepOutput();
  ASSERT_FALSE(lines.empty());
  for (const auto& expected : demoStepLines) {
    const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.rfind(expected.start, 0) == 0 && line.find(expected.holds) != std::string::npos;
    });
    EXPECT_NE(found, lines.end()) << expected.start << " \u2026 " << expected.holds;
  }
  const auto checks = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("PASS  ", 0) == 0 || line.rfind("FAIL  ", 0) == 0;
  });
  EXPECT_GT(checks, static_cast<std::ptrdiff_t>(std::size(demoStepLines)));
  EXPECT_EQ(lines.back(), "SELFCHECK PASS");
}

}  // namespace
}  // namespace plimsa::ui::test
