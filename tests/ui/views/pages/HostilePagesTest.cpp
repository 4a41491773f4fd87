// Hostile names and posters on the pages: the inspector's headline and facts, the preview's
// caption, a download's card and a set's banner. Each shows plain text without
// bidirectional controls; the one-line places (caption, card title, compact banner title)
// paint on one line, and the facts show the poster as written.
#include <gtest/gtest.h>

#include <QLabel>

#include <memory>

#include "ui/model/browser/BrowserModel.h"
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/HostileTexts.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/pages/DownloadCard.h"
#include "ui/views/pages/InspectorView.h"
#include "ui/views/pages/PagesViewTest.h"
#include "ui/views/pages/PreviewArea.h"
#include "ui/views/pages/SetBanner.h"

namespace plimsa::ui::test {
namespace {

// Feeds each hostile text, and one very long name, through the widgets that show names, and checks
// both the text they hold and the text they paint. The shared helpers do the judging:
// expectShownAsText() looks at a whole widget, expectShownSentence() at one label with what stands
// before and after the name, and PaintedTexts at the drawing itself. Widgets are shown and settled
// before they are examined. Each expectation carries the case's description, since one loop runs
// them all.
class HostilePagesTest : public PagesViewTest {};

TEST_F(HostilePagesTest, TheInspectorShowsNameAndPosterAsWritten) {
  make();
  InspectorView view(model);
  view.resize(320, 900);
  view.show();
  settle();
  for (const auto& hostile : hostileTextsAndALongName()) {
    SetRow set = pageSet(1, hostile.text);
    // The same text serves as name and poster, so one selection tests the headline and the
    // poster's label together.
    set.poster = hostile.text;
    model->browser()->select({BrowserModel::Item::ofPost(set, 1, 0)});
    settle();
    ASSERT_EQ(view.pane(), InspectorView::Pane::set) << hostile.what;
    expectShownAsText(view, hostile.what);
    auto* headline = view.findChild<QLabel*>(QStringLiteral("InspectorHeadline"));
    ASSERT_NE(headline, nullptr);
    expectShownSentence(headline->text(), "", hostile, "");
    auto* poster = view.findChild<QLabel*>(QStringLiteral("Poster"));
    ASSERT_NE(poster, nullptr);
    expectShownSentence(poster->text(), "", hostile, "");
    // Every round uses set id 1; clearing the selection makes the next round start from nothing
    // selected instead of from a set with the same id.
    model->browser()->select({});
    settle();
  }
}

TEST_F(HostilePagesTest, ThePreviewCaptionIsOneLine) {
  make();
  PreviewArea area(model, QStringLiteral("hint"));
  area.resize(300, 400);
  area.show();
  settle();
  for (const auto& hostile : hostileTextsAndALongName()) {
    area.captionLabel()->setText(PreviewArea::caption(hostile.text, 400, 300, 1000));
    expectShownAsText(*area.captionLabel(), hostile.what);
    // The size is "1000 B" without a thousands separator, and the name is followed by exactly this
    // tail.
    expectShownSentence(area.captionLabel()->text(), "", hostile, "  \u00B7  400 \u00D7 300  \u00B7  1000 B");
    const auto painted = PaintedTexts::of(*area.captionLabel());
    EXPECT_TRUE(onOneLine(painted)) << hostile.what;
    // Compared with shownText(), not text(): a long caption is painted in its shortened form.
    EXPECT_EQ(paintedStrings(painted).join(QString()), area.captionLabel()->shownText()) << hostile.what;
  }
}

TEST_F(HostilePagesTest, ADownloadCardAndASetBannerShowTheNameAsWritten) {
  make();
  for (const auto& hostile : hostileTextsAndALongName()) {
    DownloadRow row;
    row.id = 1;
    row.title = hostile.text;
    row.state = DownloadState::running;
    DownloadCard card(row);
    // No layout holds the card, so the test gives it the fixed width and the height it asks for.
    card.resize(DownloadCard::cardWidth, card.sizeHint().height());
    card.show();
    settle();
    expectShownAsText(card, hostile.what);
    expectShownSentence(card.title()->text(), "", hostile, "");
    EXPECT_TRUE(onOneLine(PaintedTexts::of(*card.title()))) << hostile.what;

    SetBanner banner(model, pageSet(1, hostile.text), false, true);
    // The banner's height depends on its width, so it is asked for the same 700 that it is given.
    banner.resize(700, banner.heightForWidth(700));
    banner.show();
    settle();
    expectShownAsText(banner, hostile.what);
    const QString title = banner.title()->text();
    EXPECT_FALSE(title.contains(QLatin1Char('\n'))) << hostile.what << ": the compact banner's title is one line";
    // Only the very long name must be shortened, and its end has to survive, so that the file's
    // real ending stays readable.
    if (hostile.text.size() > 1000) EXPECT_TRUE(title.endsWith(QStringLiteral(".exe"))) << "the middle gives way";
    EXPECT_TRUE(onOneLine(PaintedTexts::of(*banner.title()))) << hostile.what;
  }
}

}  // namespace
}  // namespace plimsa::ui::test
