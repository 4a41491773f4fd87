// The bar at the foot of the downloads lists: the note on where downloads go (or the passing
// message in its place) and the activity button, present only while an engine exists.
#include <gtest/gtest.h>

#include <memory>

#include <QFrame>
#include <QStackedWidget>

#include "ui/model/settings/AppSettings.h"
#include "ui/views/status/ActivityViews.h"
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/text/SymbolLabel.h"
#include "ui/views/downloads/DownloadsBar.h"
#include "ui/views/downloads/DownloadsView.h"
#include "ui/model/activity/ActivityModel.h"
#include "ui/views/downloads/DownloadsViewKit.h"

namespace plimsa::ui::test {
namespace {

class DownloadsBarTest : public DownloadsViewKit {
 protected:
  std::unique_ptr<DownloadsBarNote> note;

  // Made once the fixture has the application.
  void SetUp() override {
    DownloadsViewKit::SetUp();
    note = std::make_unique<DownloadsBarNote>();
  }

  void TearDown() override {
    // Left to the fixture's destructor, the note would outlive the base TearDown; here it goes
    // while the model it was bound to is still there.
    note.reset();
    DownloadsViewKit::TearDown();
  }
};

TEST_F(DownloadsBarTest, WithNoFolderChosenTheNoteSaysSoAndHasNoHelp) {
  settings->downloadFolder.set(std::nullopt);
  note->bind(model);
  settle();
  EXPECT_EQ(note->text()->text(), "Downloads go to: not chosen yet");
  EXPECT_TRUE(note->text()->toolTip().isEmpty());
  EXPECT_FALSE(note->symbol()->isHidden());
  EXPECT_EQ(note->symbol()->symbol(), "folder");
  // Eliding in the middle keeps both the opening words and the last folder of a long path
  // readable.
  EXPECT_EQ(note->text()->mode(), Qt::ElideMiddle);
}

TEST_F(DownloadsBarTest, AChosenFolderIsShownAsStoredWithItsPathAsHelp) {
  settings->downloadFolder.set("/home/someone/Usenet downloads");
  note->bind(model);
  settle();
  EXPECT_EQ(note->text()->text(), "Downloads go to: /home/someone/Usenet downloads");
  // The help is the path alone, without the words "Downloads go to:".
  EXPECT_EQ(note->text()->toolTip(), plainToolTip(QStringLiteral("/home/someone/Usenet downloads")));
}

TEST_F(DownloadsBarTest, APassingMessageReplacesTheFolderLine) {
  note->bind(model);
  settle();
  downloads().say("\u201CHoliday\u201D is in Downloads already.");
  settle();
  EXPECT_EQ(note->text()->text(), "\u201CHoliday\u201D is in Downloads already.");
  EXPECT_EQ(note->text()->toolTip(), plainToolTip(note->text()->text()));
  EXPECT_TRUE(note->symbol()->isHidden());
}

TEST_F(DownloadsBarTest, TheActivityButtonIsThereOnlyWithAnEngine) {
  DownloadsActivityButton button;
  button.bind(model);
  settle();
  EXPECT_TRUE(button.isHidden());
  model->showActivity.set(true);
  settle();
  EXPECT_EQ(button.popover(), nullptr) << "no engine, no panel";
}

TEST_F(DownloadsBarTest, OnceTheEngineIsBuiltTheButtonOpensAndClosesTheSharedPanel) {
  DownloadsActivityButton button;
  button.bind(model);
  settle();
  // The engine comes after bind, so the button has to notice it by itself.
  started();
  settle();
  EXPECT_FALSE(button.isHidden()) << "there without binding again";
  button.button()->click();
  settle();
  EXPECT_TRUE(model->showActivity.peek());
  ASSERT_NE(button.popover(), nullptr);
  // However the panel goes, the flag goes down with it.
  button.popover()->hide();
  settle();
  EXPECT_FALSE(model->showActivity.peek());
  EXPECT_EQ(button.popover(), nullptr);
}

// A failed unpack's line in the Downloads view's bar: whole where the bar has room, the
// folder note giving its room first; a long line makes the view no wider at its least.
TEST_F(DownloadsBarTest, TheActivityWarningShowsWholeWithRoomAndWidensNothing) {
  started();
  // Makes a fresh view for each event, so no width is carried over from the one before, and
  // returns its least width with the warning text as drawn.
  const auto leastWith = [this](const std::string& event, int width) {
    ActivitySnapshot snapshot;
    snapshot.event = event;
    model->activity()->setSnapshot(snapshot);
    auto view = std::make_unique<DownloadsView>();
    view->bind(model);
    view->resize(width, 400);
    view->show();
    settle();
    // A wrong name or type gives null here and then an empty text, which fails the comparison
    // below instead of crashing.
    const auto* button =
        dynamic_cast<DownloadsActivityButton*>(view->findChild<QWidget*>(QStringLiteral("DownloadsActivityButton")));
    const QString shown = button ? button->button()->line()->warning()->shownText() : QString();
    return std::pair{view->minimumSizeHint().width(), shown.toStdString()};
  };
  const std::string event = "Unpack: \u201Choliday.zip.001\u201D does not start like an archive";
  EXPECT_EQ(leastWith(event, 1000).second, event);
  // Seven characters to start with and 34 more each round: nine rounds give 313.
  std::string longEvent = "Unpack:";
  while (longEvent.size() < 300) longEvent += " it does not start like an archive";
  EXPECT_EQ(leastWith(longEvent, 1000).first, leastWith("Unpack: no rar here", 1000).first);
}

TEST_F(DownloadsBarTest, AButtonOnAHiddenPageOfAShownWindowOpensNoSecondPanel) {
  started();
  QWidget window;
  auto* pages = new QStackedWidget(&window);
  auto* hidden = new QWidget(pages);
  // Qt parents own the pages and the button, so the window on the stack deletes them all.
  auto* button = new DownloadsActivityButton(hidden);
  pages->addWidget(hidden);
  pages->addWidget(new QWidget(pages));
  pages->setCurrentIndex(1);
  button->bind(model);
  window.show();
  settle();
  model->showActivity.set(true);
  settle();
  EXPECT_EQ(button->popover(), nullptr) << "the button on screen opens the panel, not this one";
  // A button that cannot open the panel must not lower the flag either.
  EXPECT_TRUE(model->showActivity.peek());
  // The model outlives this window, so the flag goes down while the button still exists.
  model->showActivity.set(false);
  window.hide();
  settle();
}

}  // namespace
}  // namespace plimsa::ui::test
