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
  EXPECT_EQ(note->text()->mode(), Qt::ElideMiddle);
}

TEST_F(DownloadsBarTest, AChosenFolderIsShownAsStoredWithItsPathAsHelp) {
  settings->downloadFolder.set("/home/someone/Usenet downloads");
  note->bind(model);
  settle();
  EXPECT_EQ(note->text()->text(), "Downloads go to: /home/someone/Usenet downloads");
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

TEST_F(DownloadsBarTest, AButtonOnAHiddenPageOfAShownWindowOpensNoSecondPanel) {
  started();
  QWidget window;
  auto* pages = new QStackedWidget(&window);
  auto* hidden = new QWidget(pages);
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
  EXPECT_TRUE(model->showActivity.peek());
  model->showActivity.set(false);
  window.hide();
  settle();
}

}  // namespace
}  // namespace plimsa::ui::test
