// The Save NZB flow: the proposed name, the ending added to the chosen place, the question
// before an appended name replaces a file, and a cancelled dialog saving nothing.
#include <gtest/gtest.h>

#include <fstream>

#include "ui/views/pages/PagesViewTest.h"
#include "ui/views/pages/SaveNZBPanel.h"

namespace plimsa::ui::test {
namespace {

TEST(NZBFileNameTest, ProposesASafeShortName) {
  struct Case {
    QString name;
    QString proposed;
  };
  const QString long200(200, QLatin1Char('a'));
  const Case cases[] = {
      {QStringLiteral("Summer/Trip: Day 1"), QStringLiteral("Summer-Trip- Day 1.nzb")},
      {QStringLiteral("  .hidden  "), QStringLiteral("hidden.nzb")},
      {QStringLiteral("..."), QStringLiteral("set.nzb")},
      {QStringLiteral(" . . "), QStringLiteral(" ..nzb")},
      {QStringLiteral("  ...  "), QStringLiteral("set.nzb")},
      {QString(), QStringLiteral("set.nzb")},
      {QStringLiteral("a\r\nb"), QStringLiteral("a-b.nzb")},
      {QStringLiteral("a\nb\u2028c\u0085d"), QStringLiteral("a-b-c-d.nzb")},
      {QStringLiteral("nul") + QChar(u'\0') + QStringLiteral("here"), QStringLiteral("nul-here.nzb")},
      {QStringLiteral("\tTabbed\u00a0"), QStringLiteral("Tabbed.nzb")},
      {QStringLiteral("\nline"), QStringLiteral("-line.nzb")},
      {long200, QString(120, QLatin1Char('a')) + QStringLiteral(".nzb")},
      // A mark on a slash, a colon, a NUL or a dot does not make it another character to the
      // file system: the first scalar decides.
      {QStringLiteral("a/\u0301b"), QStringLiteral("a-b.nzb")},
      {QStringLiteral("..\u0301/etc"), QStringLiteral("-etc.nzb")},
      {QStringLiteral(".\u0301hidden"), QStringLiteral("hidden.nzb")},
      {QStringLiteral("c:\u0301d"), QStringLiteral("c-d.nzb")},
      // A NUL is a character of its own: the mark after it stays.
      {QChar(u'\0') + QStringLiteral("\u0301x"), QStringLiteral("-\u0301x.nzb")},
      {QStringLiteral("\u0301.x"), QStringLiteral("\u0301.x.nzb")},
      // What would reverse or hide a part of the name in a file manager is left out; the
      // joiners that shape letters and emoji stay.
      {QStringLiteral("\u202Egpj.exe"), QStringLiteral("gpj.exe.nzb")},
      {QStringLiteral("photo\u202Egpj.exe"), QStringLiteral("photogpj.exe.nzb")},
      {QStringLiteral("a\u2066b\u2069c\u200Fd\u061Ce\u202Af\u202Cg"), QStringLiteral("abcdefg.nzb")},
      {QStringLiteral("in\u200Bvis\u00ADible\uFEFF"), QStringLiteral("invisible.nzb")},
      {QStringLiteral("\u200E.hidden"), QStringLiteral("hidden.nzb")},
      {QStringLiteral("bell\u0007\u009B"), QStringLiteral("bell.nzb")},
      {QStringLiteral("\u202E"), QStringLiteral("set.nzb")},
      {QStringLiteral("\U0001F468\u200D\U0001F469 \u0645\u200C\u0627"),
       QStringLiteral("\U0001F468\u200D\U0001F469 \u0645\u200C\u0627.nzb")},
  };
  for (const auto& c : cases) EXPECT_EQ(nzbFileName(c.name), c.proposed) << c.name.toStdString();
}

TEST(NZBFileNameTest, CountsWholeCharacters) {
  // 130 letters with a combining accent each: 120 of them are kept whole.
  QString accented;
  for (int i = 0; i < 130; ++i) accented += QStringLiteral("e\u0301");
  const QString proposed = nzbFileName(accented);
  EXPECT_EQ(proposed.size(), 240 + 4);
  EXPECT_TRUE(proposed.startsWith(QStringLiteral("e\u0301")));
  EXPECT_EQ(nzbFileName(QStringLiteral("\U0001F600 photos")), QStringLiteral("\U0001F600 photos.nzb"));
}

TEST(NZBFileNameTest, TheEndingIsAddedUnlessItIsThere) {
  EXPECT_EQ(SaveNZBPanel::withNZBEnding(QStringLiteral("/tmp/holiday")), QStringLiteral("/tmp/holiday.nzb"));
  EXPECT_EQ(SaveNZBPanel::withNZBEnding(QStringLiteral("/tmp/holiday.txt")), QStringLiteral("/tmp/holiday.txt.nzb"));
  EXPECT_EQ(SaveNZBPanel::withNZBEnding(QStringLiteral("/tmp/holiday.NZB")), QStringLiteral("/tmp/holiday.NZB"));
  EXPECT_EQ(SaveNZBPanel::withNZBEnding(QStringLiteral("/tmp/holiday.nzb")), QStringLiteral("/tmp/holiday.nzb"));
}

class SaveNZBFlowTest : public PagesViewTest {
 protected:
  std::optional<QString> answer;
  bool replaceAnswer = false;
  QString askedTitle;
  QString proposed;
  std::vector<QString> replaceAsked;
  std::vector<std::string> saved;

  SaveNZBPanel::Steps steps() {
    SaveNZBPanel::Steps s;
    s.choose = [this](QWidget*, QString title, QString name) -> Task<std::optional<QString>> {
      askedTitle = title;
      proposed = name;
      co_return answer;
    };
    s.replace = [this](QWidget*, QString path) -> Task<bool> {
      replaceAsked.push_back(path);
      co_return replaceAnswer;
    };
    s.save = [this](AppModel&, SetRow, std::string path) { saved.push_back(std::move(path)); };
    return s;
  }

  void flow(const SetRow& set) { run(saveNZBFlow(set, model, nullptr, steps())); }
};

TEST_F(SaveNZBFlowTest, TheChosenPlaceIsSavedWithTheEnding) {
  make();
  const QString folder = QString::fromStdString(scratch.path());
  struct Case {
    QString chosen;
    QString saved;
  };
  for (const Case& c : {Case{QStringLiteral("holiday.NZB"), QStringLiteral("holiday.NZB")},
                        Case{QStringLiteral("holiday.txt"), QStringLiteral("holiday.txt.nzb")},
                        Case{QStringLiteral("holiday"), QStringLiteral("holiday.nzb")}}) {
    saved.clear();
    answer = folder + QLatin1Char('/') + c.chosen;
    flow(pageSet(1, "Summer/Trip: Day 1"));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(QString::fromStdString(saved[0]), folder + QLatin1Char('/') + c.saved);
  }
  EXPECT_EQ(proposed, QStringLiteral("Summer-Trip- Day 1.nzb"));
  EXPECT_EQ(askedTitle, QStringLiteral("Save an NZB file of \u201CSummer/Trip: Day 1\u201D. Another news program can "
                                       "download the set from it."));
  EXPECT_TRUE(replaceAsked.empty()) << "nothing was there to replace";
}

TEST_F(SaveNZBFlowTest, CancellingSavesNothing) {
  make();
  answer.reset();
  flow(pageSet(1));
  EXPECT_TRUE(saved.empty());
  EXPECT_TRUE(replaceAsked.empty());
}

// The dialog asked about ‹x.txt› only; the file that would be replaced is ‹x.txt.nzb›.
TEST_F(SaveNZBFlowTest, AnAppendedNameThatExistsIsAskedAboutBeforeReplacing) {
  make();
  const std::string existing = scratch.file("x.txt.nzb");
  std::ofstream(existing) << "kept";
  answer = QString::fromStdString(scratch.file("x.txt"));
  replaceAnswer = false;
  flow(pageSet(1));
  ASSERT_EQ(replaceAsked.size(), 1u);
  EXPECT_EQ(replaceAsked[0], QString::fromStdString(existing));
  EXPECT_TRUE(saved.empty()) << "declined: nothing is replaced";
  replaceAnswer = true;
  flow(pageSet(1));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], existing);
  // A name chosen with its ending was already confirmed by the dialog itself.
  replaceAsked.clear();
  answer = QString::fromStdString(existing);
  flow(pageSet(1));
  EXPECT_TRUE(replaceAsked.empty());
  EXPECT_EQ(SaveNZBPanel::replaceQuestion(QString::fromStdString(existing)),
            QStringLiteral("\u201Cx.txt.nzb\u201D already exists. Replace it?"));
}

}  // namespace
}  // namespace plimsa::ui::test
