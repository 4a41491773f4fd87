// The self-check's report, pinned round by round: the program runs as CI runs it, without and
// with its pictures, and every line it prints must be the pinned one, in order, each round
// with its pinned number of lines. A round that stops checking something, or checks something else, fails here even
// when every line it still prints passes. Figures that differ from run to run (timings,
// ports, counts of a loaded machine) sit in the details in brackets, which are not pinned;
// the few sentences that carry such a figure pin it as "{}" (any text).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/BuildPaths.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/ScratchFolder.h"
#include "ui/selfcheck/SelfCheckChild.h"

namespace plimsa::ui::test {
namespace {

struct PinnedRound {
  std::string name;
  std::vector<std::string> lines;
  // The round runs only when the self-check draws its pictures (--snapshots).
  bool withPictures = false;
};

constexpr std::string_view picturesMark = " | with pictures";

std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The pinned rounds of a run with or without pictures: "[name]" opens a round, "[name | with
// pictures]" one that runs only with them; "#" starts a comment, blank lines are skipped.
std::vector<PinnedRound> pinnedRounds(const std::string& text, bool pictures) {
  std::vector<PinnedRound> rounds;
  for (const auto& line : textLines(text)) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      std::string name = line.substr(1, line.size() - 2);
      const bool withPictures = name.ends_with(picturesMark);
      if (withPictures) name.resize(name.size() - picturesMark.size());
      rounds.push_back({std::move(name), {}, withPictures});
      continue;
    }
    if (rounds.empty()) rounds.push_back({"(before any round)", {}});
    rounds.back().lines.push_back(line);
  }
  std::erase_if(rounds, [pictures](const PinnedRound& round) { return round.withPictures && !pictures; });
  return rounds;
}

// Whether `text` reads as `pattern`, where each "{}" stands for any text, empty included.
bool fits(std::string_view pattern, std::string_view text) {
  const auto hole = pattern.find("{}");
  if (hole == std::string_view::npos) return pattern == text;
  if (text.substr(0, hole) != pattern.substr(0, hole)) return false;
  const auto rest = pattern.substr(hole + 2);
  for (std::size_t from = hole; from <= text.size(); ++from)
    if (fits(rest, text.substr(from))) return true;
  return false;
}

// A check's line without its detail: "PASS  sentence  [detail]" gives "PASS  sentence".
std::string withoutDetail(const std::string& line) {
  for (const char* verdict : {"PASS  ", "FAIL  ", "WARN  "}) {
    if (line.rfind(verdict, 0) != 0) continue;
    const auto detail = line.find("  [", 6);
    if (detail != std::string::npos && line.back() == ']') return line.substr(0, detail);
    return line;
  }
  return line;
}

// A pinned line: a verdict of "PASS|WARN" takes either (the event loop's stalls are a WARN
// line on a loaded machine); the rest must fit the line without its detail.
bool lineFits(const std::string& pinned, const std::string& line) {
  const std::string shown = withoutDetail(line);
  if (pinned.rfind("PASS|WARN  ", 0) == 0) {
    const std::string sentence = pinned.substr(11);
    return fits("PASS  " + sentence, shown) || fits("WARN  " + sentence, shown);
  }
  return fits(pinned, shown);
}

TEST(SelfCheckLinesTest, TheHolesStandForAnyTextAndTheDetailIsNotPinned) {
  struct Case {
    const char* pinned;
    const char* line;
    bool fits;
  };
  const Case cases[] = {
      {"PASS  start: engine made for 127.0.0.1:{}", "PASS  start: engine made for 127.0.0.1:40211", true},
      {"PASS  start: engine made for 127.0.0.1:{}", "FAIL  start: engine made for 127.0.0.1:40211", false},
      {"PASS  paging: rows come on demand", "PASS  paging: rows come on demand  [8 pages in 12 ms]", true},
      {"PASS  paging: rows come on demand", "PASS  paging: rows come on demand too", false},
      {"PASS  a {} b {}", "PASS  a x b ", true},
      {"PASS  a {} b", "PASS  a x c", false},
      {"PASS|WARN  The event loop never stalls", "WARN  The event loop never stalls  [40 ms]", true},
      {"PASS|WARN  The event loop never stalls", "FAIL  The event loop never stalls  [90 ms]", false},
      {"{} passed, 0 failed", "412 passed, 0 failed", true},
      {"{} passed, 0 failed", "411 passed, 1 failed", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lineFits(c.pinned, c.line), c.fits) << c.pinned << " / " << c.line;
}

// Runs the self-check as CI runs it (with its pictures drawn into a fresh folder when asked)
// and holds every line it printed against the pinned rounds.
void expectPinnedLines(bool pictures) {
  plimsa::test::ScratchFolder scratch;
  const std::string home = scratch.file("home");
  const std::string temporary = scratch.file("tmp");
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(temporary);
  ::chmod(home.c_str(), 0700);
  const auto env = selfCheckEnvironment(home, temporary);
  const std::string output = scratch.file("output.txt");
  // Only standard output is the report; what Qt says on standard error goes beside it.
  const std::string errors = scratch.file("errors.txt");
  std::vector<std::string> arguments = {"--selfcheck", "--demo"};
  if (pictures) arguments.insert(arguments.end(), {"--snapshots", scratch.file("pictures")});
  const int status = plimsa::test::runProcess(
      selfCheckCommand(plimsa::test::binaryDir() + "/veldrian", arguments, errors), env,
      output, std::nullopt, std::chrono::seconds(600));
  const auto lines = textLines(plimsa::test::fileText(output));
  const auto rounds = pinnedRounds(
      plimsa::test::fileText(plimsa::test::sourceDir() + "/tests/fixtures/selfcheck/report-lines.txt"), pictures);
  ASSERT_FALSE(rounds.empty());
  EXPECT_EQ(status, 0);

  std::size_t at = 0;
  for (std::size_t r = 0; r < rounds.size(); ++r) {
    const auto& round = rounds[r];
    std::size_t matched = 0;
    while (matched < round.lines.size() && at < lines.size() && lineFits(round.lines[matched], lines[at])) {
      ++matched;
      ++at;
    }
    if (matched == round.lines.size()) continue;
    // The round went its own way: its lines are those up to where the next round starts.
    std::size_t printed = matched;
    const std::string* next = nullptr;
    for (std::size_t later = r + 1; later < rounds.size() && !next; ++later)
      if (!rounds[later].lines.empty()) next = &rounds[later].lines.front();
    while (at < lines.size() && !(next && lineFits(*next, lines[at]))) {
      ++printed;
      ++at;
    }
    ADD_FAILURE() << "round " << round.name << ": " << printed << " lines printed, " << round.lines.size()
                  << " pinned; pinned line " << matched + 1 << " is\n  " << round.lines[matched] << "\nprinted:\n  "
                  << (matched < printed ? lines[at - printed + matched] : std::string("(nothing)"));
  }
  EXPECT_EQ(at, lines.size()) << "lines after the last round, the first:\n  " << (at < lines.size() ? lines[at] : "");
}

TEST(SelfCheckLinesTest, EveryRoundPrintsItsPinnedLines) { expectPinnedLines(false); }

TEST(SelfCheckLinesTest, WithPicturesEveryRoundAndThePictureRoundsPrintTheirPinnedLines) { expectPinnedLines(true); }

}  // namespace
}  // namespace plimsa::ui::test
