// The main window's questions offscreen, against a model with an engine over the built-in
// server: their titles, messages and buttons, and that each answer, a button or Escape, acts
// once on the value the question named.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

#include "ui/model/LocaleScope.h"
#include "ui/model/base/Words.h"
#include "ui/views/sheets/Questions.h"
#include "ui/views/ViewTest.h"

namespace plimsa::ui::test {
namespace {

// Sets the values that the main window asks about, some through the model's own calls and some
// directly, and answers the box that comes up. One box stands for one held value: an answer
// empties that value or takes the front file off the list, and the box goes or the next one
// follows. The helpers let the event loop run before they look for the box and after they answer
// it, because the box follows the model through events. After an answer the tests check the held
// value, and where it matters the groups or downloads too.
class QuestionsTest : public ViewTest {
 protected:
  void TearDown() override {
    // Taken down first, while the model it is bound to still exists.
    questions.reset();
    window.reset();
    settle();
    ViewTest::TearDown();
  }

  Questions& build() {
    window = std::make_unique<QWidget>();
    questions = std::make_unique<Questions>(window.get());
    // Leaves the unique_ptr as the only owner, so the window's destruction cannot delete the
    // object a second time.
    questions->setParent(nullptr);
    questions->bind(model);
    settle();
    return *questions;
  }

  QMessageBox& box() {
    settle();
    QMessageBox* shown = questions->box();
    // Throwing lets the helper return a reference. The test ends there as failed instead of going
    // on with a null box.
    if (!shown) throw std::runtime_error("no question is up");
    return *shown;
  }

  // The buttons' texts in A to Z order: the desktop places them by their roles.
  std::vector<std::string> buttons() {
    std::vector<std::string> texts;
    for (QAbstractButton* button : box().buttons()) texts.push_back(button->text().toStdString());
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  void press(const std::string& text) {
    for (QAbstractButton* button : box().buttons()) {
      if (button->text().toStdString() == text) {
        button->click();
        settle();
        // Returns at once, since the click may have taken the box away and its button list must
        // not be walked any further.
        return;
      }
    }
    ADD_FAILURE() << "no button " << text;
  }

  void escape() {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // box() runs the pending events first and throws when nothing is up, so Escape is never sent
    // to a box that has gone.
    QCoreApplication::sendEvent(&box(), &key);
    settle();
  }

  std::vector<std::string> downloadTitles() {
    std::vector<std::string> titles;
    // Asks the engine rather than the model, so the titles do not depend on when the model last
    // read its list.
    for (const auto& row : run(engine().downloadList()).rows) titles.push_back(row.title);
    return titles;
  }

  std::unique_ptr<QWidget> window;
  std::unique_ptr<Questions> questions;
};

TEST_F(QuestionsTest, EachAnswerTakesExactlyOneWaitingNZBFile) {
  const auto one = postedNZB("one", 20000);
  const auto two = postedNZB("two", 20000);
  auto& m = started();
  // Both files are added once beforehand. Opening them again below is what makes them duplicates,
  // held for a question each.
  ASSERT_TRUE(run(m.importNZB(one, false)));
  ASSERT_TRUE(run(m.importNZB(two, false)));
  build();
  run(m.openNZBs({one, two}));
  ASSERT_EQ(m.duplicateNZBs().size(), 2u);

  EXPECT_EQ(box().text(), "Download it again?");
  EXPECT_EQ(box().informativeText(), "\u201cone\u201d was downloaded before. A second copy would be saved beside the first.");
  EXPECT_EQ(buttons(), (std::vector<std::string>{"Cancel", "Download again"}));
  // Escape answers only for the file in front: "one" leaves the list and "two" must stay, with a
  // question of its own.
  escape();
  ASSERT_EQ(m.duplicateNZBs().size(), 1u) << "Escape takes one file off the list";
  EXPECT_EQ(m.duplicateNZBs().front().title, "two");
  EXPECT_EQ(box().informativeText(), "\u201ctwo\u201d was downloaded before. A second copy would be saved beside the first.")
      << "the question comes back for the next file";

  // Counted after the Escape and before the press, so the one download more can only be the second
  // copy of "two".
  const auto before = downloadTitles().size();
  press("Download again");
  // The copy is added some time after the click, so the loop runs until the list has grown.
  ASSERT_TRUE(loop.until([&] { return downloadTitles().size() == before + 1; }, "the second copy to be added"));
  EXPECT_TRUE(m.duplicateNZBs().empty());
  settle();
  EXPECT_EQ(questions->box(), nullptr);
}

TEST_F(QuestionsTest, RemovingAGroupAsksHowAndEscapeRemovesNothing) {
  LocaleScope english("en_US");
  auto& m = started();
  const auto id = subscribedGroup("alt.binaries.leaving");
  run(m.reloadGroups());
  ASSERT_EQ(m.groups().size(), 1u);
  build();
  // A copy of the group's row. Its set count is changed by hand, which gives both wordings of the
  // question without storing any headers.
  GroupRow row = m.groups().front();
  row.setCount = 0;
  m.askToRemove(row);
  // The name is part of the title, so the user sees which group is meant before choosing.
  EXPECT_EQ(box().text(), "Remove \u201calt.binaries.leaving\u201d?");
  EXPECT_EQ(box().textFormat(), Qt::PlainText) << "a group's name comes from the server and is never markup";
  EXPECT_EQ(box().informativeText(), "The group leaves the list on the left. Downloads are not touched.");
  EXPECT_EQ(buttons(), (std::vector<std::string>{"Cancel", "Remove and delete its stored headers",
                                                 "Remove from the list, keep the headers"}));
  // The default button is the one that Return presses, so a hasty key cannot delete stored
  // headers.
  EXPECT_EQ(box().defaultButton()->text(), "Cancel") << "Return removes nothing for good";
  escape();
  EXPECT_EQ(m.pendingRemoval.peek(), std::nullopt);
  EXPECT_EQ(m.groups().size(), 1u) << "Escape removes nothing";
  EXPECT_EQ(questions->box(), nullptr);

  // With sets stored the text gives their number, grouped as 1,234, and warns that deleting them
  // is final. With 0 above it had nothing to warn of.
  row.setCount = 1234;
  m.askToRemove(row);
  EXPECT_EQ(box().informativeText().toStdString(),
            "Veldrian has 1,234 sets of this group stored. Deleting them cannot be undone; Update fetches them again "
            "from the news server. Downloads are not touched.");
  press("Remove from the list, keep the headers");
  // The question's value is gone as soon as it is answered, while the removal itself may still be
  // running.
  EXPECT_EQ(m.pendingRemoval.peek(), std::nullopt);
  ASSERT_TRUE(loop.until([&] { return m.groups().empty(); }, "the group named in the title to be removed"));
  const auto left = run(engine().group(id));
  // Keeping the headers may leave the group known to the engine, so either a missing group or one
  // no longer subscribed will do.
  EXPECT_TRUE(!left || !left->subscribed) << "the group is no longer subscribed";
}

TEST_F(QuestionsTest, TheDownloadAgainQuestionTheAlertAndTheGoneQuestion) {
  // These questions need no started model: each is brought up by setting its value directly.
  auto& m = make();
  build();
  m.pendingRedownload.set(PendingDownload{"Holiday", {1}, {}});
  EXPECT_EQ(box().text(), "Download it again?");
  EXPECT_EQ(box().informativeText(), "\u201cHoliday\u201d was downloaded before. A second copy would be saved beside the first.");
  EXPECT_EQ(buttons(), (std::vector<std::string>{"Cancel", "Download again"}));
  // "Cancel" has to empty the value as well, or the same question would still be held.
  press("Cancel");
  EXPECT_EQ(m.pendingRedownload.peek(), std::nullopt);

  m.alert.set(std::string(AppModel::passwordNotSaved));
  EXPECT_EQ(box().text(), "The password was not saved") << "the keyring's alert says what happened at its head";
  EXPECT_EQ(box().informativeText().toStdString(), AppModel::passwordNotSaved);
  EXPECT_EQ(buttons(), std::vector<std::string>{"OK"});
  press("OK");

  // An empty text is still a value, unlike nullopt. The box therefore appears, under the program's
  // name, and "OK" empties it.
  m.alert.set(std::string());
  EXPECT_EQ(box().text(), "Veldrian") << "an empty alert is still shown";
  EXPECT_EQ(buttons(), std::vector<std::string>{"OK"});
  press("OK");
  EXPECT_EQ(m.alert.peek(), std::nullopt);

  GoneCount count;
  count.files = 1;
  count.parts = 3;
  count.totalFiles = 4;
  count.totalParts = 12;
  // The last field, 42 here, is what makes this an NZB file already added. It turns "Cancel" into
  // "Leave Paused" and picks the matching sentence. The nullopt of the next value brings "Cancel"
  // back.
  m.pendingGone.set(PendingGone{"Added", {}, {}, count, 42});
  EXPECT_EQ(box().text(), "Gone from the server");
  EXPECT_EQ(box().informativeText().toStdString(), Words::goneQuestion("Added", count, true));
  EXPECT_EQ(buttons(), (std::vector<std::string>{"Leave Paused", "Try anyway"})) << "an NZB file added paused";
  // The model replaces the question: the one on show goes without an answer.
  m.pendingGone.set(PendingGone{"Listed", {5}, {}, count, std::nullopt});
  // The first question was never answered. Finding the second one's buttons and text shows that
  // the box follows the value rather than staying with the old one.
  EXPECT_EQ(buttons(), (std::vector<std::string>{"Cancel", "Try anyway"})) << "sets asked for from the list";
  EXPECT_EQ(box().informativeText().toStdString(), Words::goneQuestion("Listed", count, false));
  escape();
  EXPECT_EQ(m.pendingGone.peek(), std::nullopt);
  EXPECT_EQ(questions->box(), nullptr);

  // A value the model clears itself takes its question away unanswered.
  m.pendingRedownload.set(PendingDownload{"Again", {2}, {}});
  settle();
  // The box has to be up before the value is cleared, otherwise the last check would pass without
  // showing anything.
  ASSERT_NE(questions->box(), nullptr);
  settle();
  m.pendingRedownload.set(std::nullopt);
  settle();
  EXPECT_EQ(questions->box(), nullptr);
}

}  // namespace
}  // namespace plimsa::ui::test
