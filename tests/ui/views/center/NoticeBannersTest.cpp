// The notice banners: the news-server banner in the door's four unusable states only, the
// list's error before the shelves', both banners at once with the door's on top, an empty
// error still shown, and "OK", which clears the error it shows, the shelves' too.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QVBoxLayout>

#include "core/base/PlimsaError.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/shelves/ShelfStandIn.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/views/ViewTest.h"
#include "ui/views/center/ClippedText.h"
#include "ui/views/center/NoteRow.h"
#include "ui/views/center/NoticeBanners.h"

namespace plimsa::ui::test {
namespace {

TEST(NoticeBannersRule, TheDoorBannerShowsInTheFourUnusableStatesOnly) {
  struct Case {
    DoorState door;
    bool banner;
  };
  const Case cases[] = {
      {DoorState::ready("Main ready"), false}, {DoorState::unknown(), false},      {DoorState::checking(), false},
      {DoorState::refused("481 No"), true},    {DoorState::failed("Lost."), true}, {DoorState::notRunning(), true},
      {DoorState::busy(), true},
  };
  for (const auto& c : cases) {
    // Every state gets the same sentence, so it is the state that decides about the banner and not
    // whether there is a text.
    const auto content = NoticeBanners::contentOf(c.door, "The sentence.", std::nullopt, std::nullopt);
    EXPECT_EQ(content.door.has_value(), c.banner) << static_cast<int>(c.door.kind);
    if (c.banner) EXPECT_EQ(*content.door, "The sentence.");
    EXPECT_FALSE(content.error);
  }
  // With both errors present only the list's is given, and shelvesError stays false. The flag
  // tells whose error is on show, which "OK" needs in order to clear the right one.
  const auto both = NoticeBanners::contentOf(DoorState::unknown(), "", "list", "shelves");
  EXPECT_EQ(both.error, "list") << "the list's error comes first";
  EXPECT_FALSE(both.shelvesError);
  const auto shelves = NoticeBanners::contentOf(DoorState::unknown(), "", std::nullopt, "shelves");
  EXPECT_EQ(shelves.error, "shelves");
  EXPECT_TRUE(shelves.shelvesError);
  // An empty string and no value are different things here: the rule must ask whether there is an
  // error, not whether it has text.
  EXPECT_EQ(NoticeBanners::contentOf(DoorState::unknown(), "", "", std::nullopt).error, "")
      << "an empty error is still an error";
}

TEST(NoticeBannersRule, BusyAndAListErrorShowTwoBannersTheDoorsOnTop) {
  widgetApplication();
  NoticeBanners banners;
  banners.present(NoticeBanners::contentOf(DoorState::busy(), "The news server Main is busy.", "Disk full.",
                                           std::nullopt));
  ASSERT_TRUE(banners.doorBanner()->isVisibleTo(&banners));
  ASSERT_TRUE(banners.errorBanner()->isVisibleTo(&banners));
  // A QVBoxLayout places its items from top to bottom, so the lower index is the upper banner. The
  // static_cast is not checked at run time and holds only while the layout is a QVBoxLayout.
  const auto* column = static_cast<QVBoxLayout*>(banners.layout());
  EXPECT_LT(column->indexOf(banners.doorBanner()), column->indexOf(banners.errorBanner()));
  EXPECT_EQ(banners.doorBanner()->text(), "The news server Main is busy.");
  EXPECT_EQ(banners.doorBanner()->button()->text(), "Try again");
  EXPECT_EQ(banners.errorBanner()->text(), "Disk full.");
  EXPECT_EQ(banners.errorBanner()->button()->text(), "OK");
  EXPECT_EQ(banners.doorBanner()->symbol(), "exclamationmark.triangle.fill");

  // The same banners get content with neither part, so both that were on show must go.
  banners.present(NoticeBanners::contentOf(DoorState::checking(), "", std::nullopt, std::nullopt));
  EXPECT_FALSE(banners.doorBanner()->isVisibleTo(&banners));
  EXPECT_FALSE(banners.errorBanner()->isVisibleTo(&banners));

  // The empty error has to get through to the widget too: a visible banner without words.
  banners.present(NoticeBanners::contentOf(DoorState::unknown(), "", "", std::nullopt));
  EXPECT_TRUE(banners.errorBanner()->isVisibleTo(&banners));
  EXPECT_EQ(banners.errorBanner()->text(), "");
}

TEST(NoticeBannersRule, ALongSentenceIsCutAfterTwoLines) {
  widgetApplication();
  NoticeBanners banners;
  banners.resize(320, 200);
  QString sentence;
  for (int i = 0; i < 40; ++i) sentence += QStringLiteral("word%1 ").arg(i);
  banners.present(NoticeBanners::contentOf(DoorState::busy(), sentence.toStdString(), std::nullopt, std::nullopt));
  // linesAt() is given its own width of 200, so the lines do not hang on the 320 set above. Forty
  // words are far more than two such lines can hold.
  const QStringList lines = banners.doorBanner()->label()->linesAt(200);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << lines.back().toStdString();
}

class NoticeBannersTest : public ViewTest {};

TEST_F(NoticeBannersTest, OkClearsTheListErrorThenTheShelvesError) {
  make();
  auto standIn = std::make_shared<ShelfStandIn>();
  // The 1 in the key is the 1 passed to open() below. Each kind fails, so the error does not
  // depend on which shelf is read first.
  for (const ShelfKind kind : ShelfKinds::allCases) {
    standIn->failures[{1, kind}] = std::make_exception_ptr(PlimsaError::invalid("The shelves could not be read."));
  }
  run(model->shelves()->open(standIn, 1, std::nullopt, std::nullopt));
  ASSERT_TRUE(model->shelves()->errorText());
  // Set after the shelves' error and still shown before it: the order goes by source. Both errors
  // must stand before the first click.
  model->browser()->setErrorText("The list could not be read.");
  NoticeBanners banners;
  banners.bind(model);
  settle();
  ASSERT_TRUE(banners.errorBanner()->isVisibleTo(&banners));
  EXPECT_EQ(banners.errorBanner()->text(), "The list could not be read.");

  // One press clears only the error on show. The list's goes, the shelves' stays, and the banner
  // remains visible with the new text.
  banners.errorBanner()->button()->click();
  settle();
  EXPECT_FALSE(model->browser()->errorText());
  ASSERT_TRUE(banners.errorBanner()->isVisibleTo(&banners)) << "the shelves' error shows next";
  // Compared with the model's own text, so the test does not depend on how the model words the
  // failure.
  EXPECT_EQ(banners.errorBanner()->text().toStdString(), *model->shelves()->errorText());

  // The same button now has to reach the shelves' model. With both errors gone the banner hides.
  banners.errorBanner()->button()->click();
  settle();
  EXPECT_FALSE(model->shelves()->errorText()) << "OK clears the shelves' error it shows";
  EXPECT_FALSE(banners.errorBanner()->isVisibleTo(&banners));
}

}  // namespace
}  // namespace plimsa::ui::test
