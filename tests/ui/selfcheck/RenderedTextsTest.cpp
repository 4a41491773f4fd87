// The rendered-text list and its file in the snapshot folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/FileText.h"
#include "support/ScratchFolder.h"
#include "testsupport/SampleContent.h"
#include "ui/selfcheck/Printed.h"
#include "ui/selfcheck/SelfCheck.h"

namespace plimsa::ui::test {
namespace {

// The list of texts is checked in memory first, by a few fixed positions and by its tail, and then
// as the file that writeRenderedTexts makes of it. This helper builds the expected file content,
// each text followed by one line feed. The file tests read both results of a write: what is on the
// disk, and the line and counts that the report got through Printed.
std::string renderedTextsJoined() {
  std::string joined;
  for (const std::string& text : SelfCheck::renderedTexts()) joined += text + "\n";
  return joined;
}

TEST(RenderedTextsTest, TheListHoldsEachGroupInOrder) {
  const auto texts = SelfCheck::renderedTexts();
  // An assertion, not an expectation, because the fixed positions read below, up to 28, would be
  // out of range in a shorter list.
  ASSERT_GE(texts.size(), 44u);
  EXPECT_EQ(texts.front(), "The news server is not reachable");
  EXPECT_EQ(texts[10], "They stop now and continue the next time Veldrian is started.");
  EXPECT_EQ(texts[14], "Waiting for the news server");
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // these words.
  EXPECT_EQ(texts[15].rfind("Each connection then asks", 0), 0u);
  EXPECT_EQ(texts[24], "Veldrian code: CODE");
  EXPECT_EQ(texts[25], "Unlimited, monthly");
  EXPECT_EQ(texts[28], "A second server for backups");
  // The sample groups close the list, the sample folder's name just before them.
  const auto groups = testsupport::SampleContent::groups();
  // The sizes are unsigned: in a shorter list the subtraction below would wrap round to a huge
  // index.
  ASSERT_GE(texts.size(), groups.size() + 1);
  EXPECT_EQ(texts[texts.size() - groups.size() - 1], "Sample Server");
  EXPECT_EQ(std::vector<std::string>(texts.end() - static_cast<std::ptrdiff_t>(groups.size()), texts.end()), groups);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Veldrian - Sample server"), texts.end());
}

TEST(RenderedTextsTest, WithoutAFolderNothingIsWrittenOrPrinted) {
  Printed out;
  CheckReport report(out.stream());
  SelfCheck::writeRenderedTexts(report, std::nullopt);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(report.passes() + report.failures(), 0);
}

TEST(RenderedTextsTest, AMissingFolderIsMadeWithItsParentsAndTheLaterWriteReplaces) {
  plimsa::test::ScratchFolder scratch;
  const std::string folder = scratch.file("a/b/snapshots");
  Printed out;
  CheckReport report(out.stream());
  SelfCheck::writeRenderedTexts(report, folder);
  const std::string file = folder + "/rendered-texts.txt";
  // Other content is put in between the two writes, so the comparison below holds only if the
  // second write replaces the file; appending to it or leaving it alone would both show.
  plimsa::test::putFile(file, "older");
  SelfCheck::writeRenderedTexts(report, folder);
  const std::string text = plimsa::test::fileText(file);
  EXPECT_EQ(text, renderedTextsJoined());
  // The check of the last character but one needs at least two.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text[text.size() - 2], '\n') << "one line feed after the last text";
  const std::string line = "PASS  every text the self-check renders is written out (" +
                           std::to_string(SelfCheck::renderedTexts().size()) + " texts)\n";
  // Each of the two writes reports its own PASS line, and nothing else is printed.
  EXPECT_EQ(out.text(), line + line);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 1u) << "no temporary file is left beside it";
}

TEST(RenderedTextsTest, AFolderThatCannotBeMadeFailsTheCheck) {
  plimsa::test::ScratchFolder scratch;
  // A regular file takes the place of the parent folder, so creating "snapshots" below it must
  // fail whatever the user's rights.
  const std::string notAFolder = scratch.file("file");
  plimsa::test::putFile(notAFolder, "x");
  Printed out;
  CheckReport report(out.stream());
  SelfCheck::writeRenderedTexts(report, notAFolder + "/snapshots");
  EXPECT_EQ(report.failures(), 1);
  EXPECT_EQ(out.text().rfind("FAIL  every text the self-check renders is written out (", 0), 0u) << out.text();
}

}  // namespace
}  // namespace plimsa::ui::test
