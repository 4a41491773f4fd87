// The archive password sheet on its own: its texts, that an empty field hands nothing back
// while any other text (a single space too) is handed back exactly, and that every way of
// cancelling answers once with no password.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/views/WidgetApp.h"
#include "ui/views/downloads/ArchivePasswordSheet.h"

namespace plimsa::ui::test {
namespace {

// One call of the sheet's answer callback. No password means cancelled, which differs from any
// typed text. Comparing whole vectors of these checks the number of answers, their order and their
// values at once.
struct PasswordAnswer {
  std::optional<std::string> password;
  bool remember = false;
  bool operator==(const PasswordAnswer&) const = default;
};

class ArchivePasswordSheetTest : public ::testing::Test {
 protected:
  // Answers are appended, so one given twice shows up as a second element. Declared before the
  // sheet and therefore destroyed after it, which keeps the vector alive for as long as the sheet
  // can call back.
  std::vector<PasswordAnswer> answers;
  std::unique_ptr<ArchivePasswordSheet> sheet;

  // Qt allows no widget before its application object exists.
  void SetUp() override { widgetApplication(); }

  // Each call replaces the sheet of the call before but leaves `answers` as it is, so a test that
  // opens several clears them itself. A note of nullopt gives the default sentence; an empty
  // string gives an empty note.
  ArchivePasswordSheet& open(const std::string& title, std::optional<std::string> note) {
    sheet = std::make_unique<ArchivePasswordSheet>(
        title, note,
        [this](std::optional<std::string> password, bool remember) { answers.push_back({password, remember}); },
        nullptr);
    sheet->open();
    return *sheet;
  }

  // The event is delivered before sendEvent() returns, so the answer can be checked on the next
  // line.
  void returnIn(QWidget* widget) {
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &down);
  }
};

TEST_F(ArchivePasswordSheetTest, ShowsItsTextsAsPlainText) {
  // Markup in the title has to appear letter by letter; read as rich text, the tags would vanish
  // and the word would turn italic.
  open("Locked <i>Set</i>", std::nullopt);
  EXPECT_EQ(sheet->title()->text().toStdString(), "Password for \u201cLocked <i>Set</i>\u201d");
  EXPECT_EQ(sheet->title()->textFormat(), Qt::PlainText);
  EXPECT_EQ(sheet->note()->text().toStdString(), "This archive needs a password.");
  EXPECT_EQ(sheet->explanation()->text().toStdString(),
            "The password usually comes with the post or its NZB file. Veldrian keeps it with this download and "
            "tries to unpack again.");
  EXPECT_EQ(sheet->field()->placeholderText(), QStringLiteral("Password"));
  EXPECT_EQ(sheet->field()->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(sheet->remember()->text(), QStringLiteral("Also try it on other locked archives"));
  EXPECT_TRUE(sheet->remember()->isChecked());

  // Given but empty is not the same as missing: the default sentence stays away.
  open("Locked", std::string());
  EXPECT_TRUE(sheet->note()->text().isEmpty());
  // A long title is cut after the heading's second line.
  std::string longTitle;
  // The 200 words make 1490 characters, far more than two lines hold. One line break means two
  // lines, and the missing last word shows that the rest was cut off and not squeezed in.
  for (int word = 0; word < 200; ++word) longTitle += "word" + std::to_string(word) + " ";
  open(longTitle, std::nullopt);
  EXPECT_EQ(sheet->title()->text().count(QLatin1Char('\n')), 1);
  EXPECT_FALSE(sheet->title()->text().contains(QStringLiteral("word199")));
  open("Locked", std::string("Wrong password."));
  EXPECT_EQ(sheet->note()->text().toStdString(), "Wrong password.");
}

TEST_F(ArchivePasswordSheetTest, AnEmptyFieldHandsNothingBack) {
  open("Locked", std::nullopt);
  // Both ways to hand over a password are closed: the button is disabled, and Return neither
  // answers nor closes the sheet.
  EXPECT_FALSE(sheet->unpackButton()->isEnabled());
  returnIn(sheet->field());
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(sheet->isVisible());
}

TEST_F(ArchivePasswordSheetTest, ASingleSpaceIsAPasswordAndIsNotTrimmed) {
  struct Case {
    const char* typed;
    bool byReturn;
  };
  for (const Case& c : {Case{" ", false}, Case{" ", true}, Case{"  two words  ", true}}) {
    // The fixture lives through the whole loop, so an earlier case's answer would otherwise count
    // for this one.
    answers.clear();
    open("Locked", std::nullopt);
    sheet->field()->setText(QString::fromUtf8(c.typed));
    EXPECT_TRUE(sheet->unpackButton()->isEnabled());
    if (c.byReturn) {
      returnIn(sheet->field());
    } else {
      sheet->unpackButton()->click();
    }
    // The text comes back with its outer spaces, as in "  two words  ". The `true` is the switch's
    // initial state, which no case changes.
    EXPECT_EQ(answers, (std::vector<PasswordAnswer>{{std::string(c.typed), true}})) << c.typed << c.byReturn;
    EXPECT_FALSE(sheet->isVisible());
  }
}

TEST_F(ArchivePasswordSheetTest, CancellingAnswersOnceWithNoPassword) {
  for (const int way : {0, 1, 2}) {
    answers.clear();
    open("Locked", std::nullopt);
    // With text typed and the switch on, the expected answer of no password and false shows that
    // neither is passed on by a cancel.
    sheet->field()->setText(QStringLiteral("typed"));
    ASSERT_TRUE(sheet->remember()->isChecked());
    if (way == 0) sheet->cancelButton()->click();
    if (way == 1) {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(sheet.get(), &escape);
    }
    if (way == 2) sheet->close();
    // Rejects a sheet that was already cancelled: a second answer would appear as a second element
    // below.
    sheet->reject();
    EXPECT_EQ(answers, (std::vector<PasswordAnswer>{{std::nullopt, false}})) << way;
  }
}

TEST_F(ArchivePasswordSheetTest, TheRememberSwitchTravelsWithThePassword) {
  open("Locked", std::nullopt);
  sheet->field()->setText(QStringLiteral("pw"));
  // The switch starts checked, so turning it off is the change that has to reach the answer.
  sheet->remember()->setChecked(false);
  sheet->unpackButton()->click();
  EXPECT_EQ(answers, (std::vector<PasswordAnswer>{{std::string("pw"), false}}));
}

}  // namespace
}  // namespace plimsa::ui::test
