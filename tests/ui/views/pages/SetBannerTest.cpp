// The set banner: its facts, the switch to the picture's look when the card picture arrives
// (same banner, no rebuild), the compact form, the arrangements that fit, and its buttons.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>

#include "ui/model/shelves/ThumbnailModel.h"
#include "ui/views/cards/PictureStyles.h"
#include "ui/views/look/Palette.h"
#include "ui/views/pages/PagesViewTest.h"
#include "ui/views/pages/SetBanner.h"

namespace plimsa::ui::test {
namespace {

// Holds one banner at a time over the inherited model. A second build() in a test destroys the
// banner before it, so a reference from the earlier call must not be used afterwards.
class SetBannerTest : public PagesViewTest {
 protected:
  std::unique_ptr<SetBanner> banner;

  void TearDown() override {
    // The banner was built on the model, so it is destroyed and the event loop settled before the
    // base fixture tears down.
    banner.reset();
    settle();
    PagesViewTest::TearDown();
  }

  SetBanner& build(const SetRow& set, bool offersOpen, bool compact, int width = 900) {
    if (!model) make();
    banner = std::make_unique<SetBanner>(model, set, offersOpen, compact);
    // The height depends on the width, so it is asked for the very width the banner gets; the
    // height checks further down read this result.
    banner->resize(width, banner->heightForWidth(width));
    banner->show();
    settle();
    return *banner;
  }

  std::vector<QString> titles() const {
    std::vector<QString> out;
    for (auto* button : banner->buttons()->shown()) out.push_back(button->text());
    return out;
  }
};

TEST_F(SetBannerTest, FactsNameThePosterAndLeaveAMissingDateEmpty) {
  SetRow set = pageSet(1);
  set.bytes = 1000;
  // More files seen than announced: the total is raised to the 6 seen, giving "6 of 6" and not "6
  // of 4".
  set.fileTotal = 4;
  set.filesSeen = 6;
  set.par2Files = 0;
  // Zero stands for no date; the fact becomes an empty string but keeps its place at index 5.
  set.dateMax = 0;
  const auto facts = SetBanner::facts(set, 1'700'000'000);
  EXPECT_EQ(facts[0], "about 970 B");
  EXPECT_EQ(facts[1], "6 of 6 files");
  EXPECT_EQ(facts[3], "No repair files");
  EXPECT_EQ(facts[4], "Ann Example") << "the name part only";
  EXPECT_EQ(facts[5], "");
  set.par2Files = 2;
  set.dateMax = 1'600'000'000;
  EXPECT_EQ(SetBanner::facts(set, 1'700'000'000)[3], "Repair files");
  EXPECT_FALSE(SetBanner::facts(set, 1'700'000'000)[5].empty());
  EXPECT_STREQ(SetBanner::factSymbols()[4], "person");
  // Symbols share the facts' indexes. A fact without one has "" and not null, which EXPECT_STREQ
  // tells apart.
  EXPECT_STREQ(SetBanner::factSymbols()[2], "");
}

TEST_F(SetBannerTest, ThePictureSwitchesTheSameBannerToThePictureLook) {
  auto& shown = build(pageSet(7), true, false);
  EXPECT_FALSE(shown.onPicture());
  EXPECT_TRUE(shown.cachedBackdrop().isNull());
  EXPECT_EQ(shown.title()->palette().color(QPalette::WindowText), Palette::text(shown.palette()));
  // A cast to the wrong class gives null, so the PictureButton found further down must be another
  // object: the buttons are replaced, while the banner stays.
  EXPECT_EQ(dynamic_cast<PictureButton*>(shown.buttons()->shown().front()), nullptr) << "the shared button look";
  EXPECT_TRUE(model->thumbnails()->entry(7) != nullptr);

  // Setting the image on the model's entry is the one trigger; the banner has to hear of it by
  // itself.
  model->thumbnails()->entry(7)->setImage(pageBitmap(40, 30));
  settle();
  EXPECT_EQ(banner.get(), &shown);
  EXPECT_TRUE(shown.onPicture());
  // The blurred, darkened picture is made once, on the work pool.
  loop.until([&] { return !shown.cachedBackdrop().isNull(); }, "the banner's backdrop");
  settle();
  EXPECT_EQ(shown.title()->palette().color(QPalette::WindowText), pictureInk());
  auto* download = dynamic_cast<PictureButton*>(shown.buttons()->shown().front());
  ASSERT_NE(download, nullptr);
  EXPECT_EQ(download->look(), PictureButton::Look::primary);
  EXPECT_TRUE(download->isVisible());
  for (std::size_t i = 1; i < shown.buttons()->shown().size(); ++i) {
    EXPECT_EQ(static_cast<PictureButton*>(shown.buttons()->shown()[i])->look(), PictureButton::Look::secondary);
  }
  EXPECT_TRUE(shown.factRow()->onPicture());
  // The background darkens from 62 % black at the top to 80 % at the foot.
  const QImage picture = shown.grab().toImage();
  // Both samples lie 5 pixels in from the right edge. qGray runs from 0 for black to 255 for
  // white, so the larger value at the top is the lighter one.
  EXPECT_GT(qGray(picture.pixel(picture.width() - 5, 3)), qGray(picture.pixel(picture.width() - 5, picture.height() - 3)));
}

TEST_F(SetBannerTest, TheCompactFormHasNoFactsAndOneTitleLine) {
  const std::string longName(400, 'x');
  auto& full = build(pageSet(1, longName), false, false);
  EXPECT_NE(full.factRow(), nullptr);
  // The title carries its line breaks in its text, so one break means two lines and none means
  // one.
  EXPECT_EQ(full.title()->text().count(QLatin1Char('\n')), 1) << "two lines at most";
  EXPECT_GE(full.height(), 280);
  auto& compact = build(pageSet(1, longName + "\nsecond line"), false, true);
  EXPECT_EQ(compact.factRow(), nullptr);
  EXPECT_EQ(compact.title()->text().count(QLatin1Char('\n')), 0);
  EXPECT_TRUE(compact.title()->text().contains(QStringLiteral("\u2026"))) << "shortened in the middle";
  EXPECT_GE(compact.height(), 132);
  EXPECT_LT(compact.height(), 280);
  EXPECT_LT(compact.buttons()->shown().front()->minimumHeight(), SetBanner::formOf(false).downloadHeight);
  EXPECT_EQ(compact.title()->textFormat(), Qt::PlainText);
  EXPECT_TRUE(compact.title()->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(SetBannerTest, OpenIsOfferedOnlyWhereAsked) {
  build(pageSet(1), false, false);
  EXPECT_EQ(titles(), (std::vector<QString>{"Download", "Preview", QStringLiteral("Save NZB\u2026")}));
  build(pageSet(1), true, false);
  EXPECT_EQ(titles(), (std::vector<QString>{"Download", "Open", "Preview", QStringLiteral("Save NZB\u2026")}));
  EXPECT_EQ(banner->buttons()->button("Download")->toolTip(), "Download this set (Return)");
  EXPECT_EQ(banner->buttons()->button(BannerButtons::saveTitle)->toolTip(),
            "Save an NZB file of this set for another program");
}

TEST_F(SetBannerTest, NarrowColumnsTakeTheNextArrangementThatFits) {
  build(pageSet(1), true, false, 1400);
  auto* facts = banner->factRow();
  EXPECT_EQ(facts->arrangement(), 0);
  EXPECT_FALSE(banner->buttons()->twoLines());
  const int one = facts->sizeHint().width();
  EXPECT_EQ(facts->arrangementFor(one), 0);
  // The limit is exact: at the one-row width arrangement 0 still fits, one pixel less moves on to
  // arrangement 1.
  EXPECT_EQ(facts->arrangementFor(one - 1), 1) << "four and two";
  EXPECT_EQ(facts->arrangementFor(60), 2) << "two, two and two";
  EXPECT_LT(facts->heightForWidth(one), facts->heightForWidth(one - 1));
  EXPECT_LT(facts->heightForWidth(one - 1), facts->heightForWidth(60));
  const int row = banner->buttons()->sizeHint().width();
  EXPECT_FALSE(banner->buttons()->twoLinesFor(row));
  EXPECT_TRUE(banner->buttons()->twoLinesFor(row - 1)) << "Download above the others";
  banner->resize(420, banner->heightForWidth(420));
  settle();
  EXPECT_TRUE(banner->buttons()->twoLines());
  const auto shown = banner->buttons()->shown();
  // With Open offered, index 0 is Download, 1 is Open and 2 is Preview, so the first sits above a
  // line shared by the others.
  EXPECT_LT(shown[0]->geometry().bottom(), shown[1]->geometry().top());
  EXPECT_EQ(shown[1]->geometry().top(), shown[2]->geometry().top());
}

TEST_F(SetBannerTest, ItTellsTheCardPicturesWhenItIsOnScreen) {
  settings->fetchCardPictures.set(false);
  build(pageSet(9), false, false);
  EXPECT_FALSE(model->thumbnails()->isLoading(9)) << "no engine: nothing to ask";
  // There is no value to compare from here: hiding, showing and destroying the banner only have to
  // run through without an engine.
  banner->hide();
  banner->show();
  banner.reset();
  SUCCEED();
}

TEST_F(SetBannerTest, SaveNZBRunsTheFlowWithTheBannersSet) {
  build(pageSet(3, "Trip: Day"), false, false);
  QString proposed;
  SaveNZBPanel::Steps steps;
  steps.choose = [&proposed](QWidget*, QString, QString name) -> Task<std::optional<QString>> {
    proposed = name;
    // No path is given back, so the test looks at the proposed name alone.
    co_return std::nullopt;
  };
  banner->setSaveSteps(steps);
  banner->buttons()->button(BannerButtons::saveTitle)->click();
  settle();
  // A colon in the set's name becomes a dash and the ending is added: "Trip: Day" gives "Trip-
  // Day.nzb".
  EXPECT_EQ(proposed, QStringLiteral("Trip- Day.nzb"));
}

}  // namespace
}  // namespace plimsa::ui::test
