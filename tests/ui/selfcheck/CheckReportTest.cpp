// The self-check's reporter: the check line, the summary and the verdict.
#include <gtest/gtest.h>

#include <string>

#include "core/base/text/Decimal.h"
#include "ui/selfcheck/Printed.h"
#include "ui/selfcheck/CheckReport.h"
#include "ui/selfcheck/CheckText.h"

namespace plimsa::ui::test {
namespace {

// Sends checks through a CheckReport into a Printed stream and compares the exact text, spaces and
// line ends included. Each check writes one line and raises one of two counters, and finish prints
// those counters and returns the verdict. The last test covers the text forms that details are
// built from.
TEST(CheckReportTest, ALineIsTheVerdictTheSentenceAndTheDetailInBrackets) {
  Printed out;
  CheckReport report(out.stream());
  report.check("servers: one line per server in Settings", true, "News server · 127.0.0.1:119");
  report.check("login refused: seen at start", false, "notRunning");
  report.check("no detail", true);
  report.check("an empty detail prints no brackets, also when failed", false, "");
  EXPECT_EQ(out.text(),
            "PASS  servers: one line per server in Settings  [News server · 127.0.0.1:119]\n"
            "FAIL  login refused: seen at start  [notRunning]\n"
            "PASS  no detail\n"
            "FAIL  an empty detail prints no brackets, also when failed\n");
  EXPECT_EQ(report.passes(), 2);
  EXPECT_EQ(report.failures(), 2);
}

TEST(CheckReportTest, AnAlertQuotedInADetailStaysOnTheCheckLine) {
  Printed out;
  CheckReport report(out.stream());
  // The line break turns into a space and the right-to-left override U+202E vanishes, so a quoted
  // file name cannot reorder or split the line.
  report.check("NZB open: a damaged file says why", true,
               "\u201Cbroken\u202E.nzb\u201D was not added.\nThe file is not an NZB file.");
  // The pair \r\n becomes one space, not two; the tab and the line separator U+2028 each become
  // one as well.
  report.check("a sentence\r\nof two lines", false, "tab\there\u2028and there");
  EXPECT_EQ(out.text(),
            "PASS  NZB open: a damaged file says why  [\u201Cbroken.nzb\u201D was not added. The file is not an NZB file.]\n"
            "FAIL  a sentence of two lines  [tab here and there]\n");
}

TEST(CheckReportTest, TheDetailIsWorkedOutAfterTheCounterWentUp) {
  Printed out;
  CheckReport report(out.stream());
  // A detail passed as a string would be built before the call and read 0; the callable runs after
  // the count and reads 1.
  report.check("counted", true, [&] { return decimal(report.passes()); });
  report.check("counted again", false, [&] { return decimal(report.failures()); });
  EXPECT_EQ(out.text(), "PASS  counted  [1]\nFAIL  counted again  [1]\n");
}

TEST(CheckReportTest, OneFailureFailsTheRun) {
  Printed out;
  CheckReport report(out.stream());
  for (int i = 0; i < 3; ++i) report.check("fine", true);
  report.check("broken", false);
  EXPECT_FALSE(report.finish());
  const std::string text = out.text();
  // The two closing lines have 19 and 15 characters with their line ends, which makes 34.
  EXPECT_EQ(text.substr(text.size() - 34), "3 passed, 1 failed\nSELFCHECK FAIL\n");
}

TEST(CheckReportTest, NoFailureIsAPass) {
  Printed out;
  CheckReport report(out.stream());
  EXPECT_TRUE(report.finish()) << "a run with no check at all fails nothing";
  report.check("fine", true);
  // finish may be called again: the counters carry on, so the second summary includes the check
  // made in between.
  EXPECT_TRUE(report.finish());
  EXPECT_EQ(out.text(), "0 passed, 0 failed\nSELFCHECK PASS\nPASS  fine\n1 passed, 0 failed\nSELFCHECK PASS\n");
}

TEST(CheckTextTest, NumbersAreDecimalWithoutGroupingAndStatesAreTheirCaseNames) {
  EXPECT_EQ(decimal(8388608), "8388608");
  EXPECT_EQ(decimal(-1), "-1");
  EXPECT_EQ(CheckText::written(DoorState::notRunning()), "notRunning");
  EXPECT_EQ(CheckText::written(DoorState::refused("502 no")), "refused(\"502 no\")");
  EXPECT_EQ(CheckText::written(CenterState{.kind = CenterState::Kind::doorDown}), "doorDown");
  // An empty optional has its own word, while a filled one is written as the bare state name.
  EXPECT_EQ(CheckText::written(std::optional<PostStage>()), "none");
  EXPECT_EQ(CheckText::written(std::optional<DownloadState>(DownloadState::doneDamaged)), "doneDamaged");
  EXPECT_EQ(CheckText::joined({"a", "b", "c"}, ", "), "a, b, c");
}

}  // namespace
}  // namespace plimsa::ui::test
