// The demo round's middle steps as the program prints them: the download views, the look and
// cards, the NZB open and the repair. The CTest run only asks that nothing fails; here each of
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
#include "ui/selfcheck/SelfCheckChild.h"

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
    {"PASS  sidebar rows, top to bottom: Search, Home, the groups, Downloads, Saved, Add group\u2026",
     ""},
    {"PASS  cards: the demo group's shelves are Newest: 2, Largest: 2, Pictures: 1, Complete with repair files: 1",
     ""},
    {"PASS  card: about ", "\u00B7 5 files"},
    {"PASS  card picture: an archive set with no picture keeps its drawn placeholder, nothing is fetched", ""},
    {"PASS  card picture: the Beach set gets one small picture", "[240 x "},
    {"PASS  card picture: the setting \u201cFetch pictures for cards automatically\u201d is off until it is turned on",
     "starts with it off once"},
    {"PASS  text over a bright picture: white on the banner's dark veil stays readable (6.2 to 1 at its lightest)",
     ""},
    {"PASS  cards: the arrow keys mark a card and move between shelves", ""},
    {"PASS  space on a card: the set's first picture is shown over the page", ""},
    {"PASS  return on a card: the download finishes, 4 of 4 files", "done"},
    {"PASS  return again on that card: nothing is queued, Veldrian asks first", ""},
    {"PASS  set page of Holiday: 5 file cards, and the badges read about ", "5 of 5 files | 100 % | Repair files"},
    {"PASS  set page: one big \u201cDownload\u201d button", ""},
    {"PASS  space on a set page with no picture: a sentence, no fetch", ""},
    {"PASS  return on a selected file card: that one file is queued", "holiday.zip.001"},
    {"PASS  save NZB: a well-formed file with the set's 5 files is written where it was asked for", "[5 files, "},
    {"PASS  save NZB: the suggested file name is a-b- c.nzb", ""},
    {"PASS  cards: a search shows one \u201cResults\u201d shelf", ""},
    {"PASS  cards: a filter does the same", ""},
    {"PASS  show all on Pictures: the list, filtered to pictures", ""},
    {"PASS  home: the newest complete set is on the banner", "[banner: "},
    {"PASS  search in the sidebar: goes to the group used last", ""},
    {"PASS  open NZB: the file \u201cSave NZB\u2026\u201d wrote is read and added to Downloads", "Added to Downloads: "},
    {"PASS  open NZB: the shortcut is Ctrl+Shift+O (Ctrl+O opens the selected set)", ""},
    {"PASS  open NZB: its 5 files are fetched by their message-ids", "done, 5 equal, "},
    {"PASS  open NZB: its archive is unpacked into a second folder beside the first", "Unpacked into \u201choliday ("},
    {"PASS  open the same NZB again: nothing is added, Veldrian asks first", ""},
    {"PASS  open a damaged NZB: a sentence, and nothing is added", "not an NZB file Veldrian can read"},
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
  const auto env = selfCheckEnvironment(home, temporary);
  const std::string output = scratch.file("output.txt");
  // The whole demo round: about 15 s in the plain build, more than twice that under the
  // sanitizers on a busy machine.
  plimsa::test::runProcess(
      selfCheckCommand(plimsa::test::binaryDir() + "/veldrian", {"--selfcheck", "--demo"}, scratch.file("errors.txt")),
      env, output, std::nullopt, std::chrono::seconds(600));
  std::vector<std::string> lines;
  std::istringstream in(plimsa::test::fileText(output));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ::chmod(home.c_str(), 0700);
  return lines;
}

TEST(DemoStepsTest, TheDownloadViewsLookCardsNZBAndRepairStepsPrintEveryCheckAsPassed) {
  const auto lines = demoStepOutput();
  ASSERT_FALSE(lines.empty());
  for (const auto& expected : demoStepLines) {
    const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.rfind(expected.start, 0) == 0 && line.find(expected.holds) != std::string::npos;
    });
    EXPECT_NE(found, lines.end()) << expected.start << " \u2026 " << expected.holds;
  }
  // The archive password the NZB copy carries in its name is read, never shown; a check of
  // another step that failed is named.
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("lime-tangerin"), std::string::npos) << line;
    EXPECT_NE(line.rfind("FAIL  ", 0), 0u) << line;
  }
  const auto checks = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("PASS  ", 0) == 0 || line.rfind("FAIL  ", 0) == 0;
  });
  EXPECT_GT(checks, static_cast<std::ptrdiff_t>(std::size(demoStepLines)));
  EXPECT_EQ(lines.back(), "SELFCHECK PASS");
}

}  // namespace
}  // namespace plimsa::ui::test
