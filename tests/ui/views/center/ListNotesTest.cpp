// The notes above the list and the new-posts line: the capped-matches note by sort and
// direction, the partial-file-list note with its grouped number, the note bar's items, and
// the new-posts line's words, hiding and one-line capsule.
#include <gtest/gtest.h>

#include <QFontMetrics>

#include <ctime>

#include "testsupport/SyntheticStream.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/views/ViewTest.h"
#include "ui/views/center/ClippedText.h"
#include "ui/views/center/ListNoteBar.h"
#include "ui/views/center/NewPostsLine.h"

namespace plimsa::ui::test {
namespace {

// The direction alone does not choose the word: name and completeness ascending still say
// "newest", as does date descending.
TEST(ListNotesTest, TheCappedNoteSaysOldestOnlyForDateAscending) {
  const std::string oldest = "Showing the oldest 2,000,000 matches. Add a word or a date.";
  const std::string newest = "Showing the newest 2,000,000 matches. Add a word or a date.";
  struct Case {
    SetSort sort;
    bool ascending;
    std::string expected;
  };
  const Case cases[] = {
      {SetSort::date, true, oldest},   {SetSort::date, false, newest},
      {SetSort::name, true, newest},   {SetSort::size, false, newest},
      {SetSort::completeness, true, newest},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ListNotes::capped(c.sort, c.ascending), c.expected) << static_cast<int>(c.sort) << c.ascending;
  }
}

TEST(ListNotesTest, ThePartialNoteNamesTheSetAndGroupsTheNumber) {
  // The comma in 2,000 depends on the locale, so English is set before the text is made.
  LocaleScope english("en_US");
  EXPECT_EQ(ListNotes::partial("Holiday Pictures"),
            "Only the first 2,000 files of \u201cHoliday Pictures\u201d are listed. Downloading the set fetches all "
            "of them.");
}

TEST(ListNotesTest, TheNoteBarShowsTheTextsItHas) {
  widgetApplication();
  ListNoteBar bar;
  struct Case {
    std::optional<std::string> order;
    std::optional<std::string> notApplied;
  };
  // One bar takes all three rows in turn, so presenting a row must also put away what the row
  // before left: the second has to hide the order text of the first.
  const Case cases[] = {{"Sorting by size\u2026", std::nullopt},
                        {std::nullopt, "The filters apply once the list is ready."},
                        {"Sorting by size\u2026", "The filters apply once the list is ready."}};
  for (const auto& c : cases) {
    const ListNoteBar::Content content{c.order, c.notApplied};
    EXPECT_FALSE(content.empty());
    bar.present(content);
    // The bar itself is never shown, so isVisible() would be false throughout. isVisibleTo() tells
    // whether the part would appear if the bar did.
    EXPECT_EQ(bar.orderSymbol()->isVisibleTo(&bar), c.order.has_value());
    EXPECT_EQ(bar.orderText()->isVisibleTo(&bar), c.order.has_value());
    EXPECT_EQ(bar.notAppliedSymbol()->isVisibleTo(&bar), c.notApplied.has_value());
    // A missing note must leave its label empty, whereas the order's text is compared only when
    // there is one.
    EXPECT_EQ(bar.notAppliedText()->text().toStdString(), c.notApplied.value_or(""));
    if (c.order) EXPECT_EQ(bar.orderText()->text().toStdString(), *c.order);
  }
  EXPECT_TRUE(ListNoteBar::Content{}.empty()) << "the centre does not place an empty bar";
}

TEST(ListNotesTest, TheNewPostsLineCountsAndHides) {
  LocaleScope english("en_US");
  widgetApplication();
  // One post is "it" and more are "them"; the count is grouped by the locale set above.
  EXPECT_EQ(NewPostsLine::countText(1), "1 new, show it");
  EXPECT_EQ(NewPostsLine::countText(1500), "1,500 new, show them");

  QWidget area;
  // The area is the line's Qt parent and deletes it, so the test does not.
  auto* line = new NewPostsLine(&area);
  EXPECT_FALSE(line->isVisibleTo(&area)) << "nothing new: nothing drawn";
  line->present(NewPostsLine::countText(1500));
  EXPECT_TRUE(line->isVisibleTo(&area));
  EXPECT_EQ(line->text(), "1,500 new, show them");
  EXPECT_EQ(line->toolTip(), "New posts arrived. The list stays as it is until you show them.");
  // Suppressing hides the line but keeps its text: lifting it shows the line again without another
  // present().
  line->setSuppressed(true);
  EXPECT_FALSE(line->isVisibleTo(&area));
  line->setSuppressed(false);
  EXPECT_TRUE(line->isVisibleTo(&area));

  line->present(std::string(400, 'x'));
  // The limit is two text heights and not one, which leaves room for what the line adds around its
  // text.
  const int oneLine = QFontMetrics(line->font()).height();
  EXPECT_LT(line->sizeHint().height(), 2 * oneLine) << "a long text stays on one line";
  line->present(std::nullopt);
  EXPECT_FALSE(line->isVisibleTo(&area));
}

class NewPostsLineTest : public ViewTest {};

TEST_F(NewPostsLineTest, NothingWaitsOutsideAGroupsTableOrTheHomePage) {
  make();
  EXPECT_EQ(model->newPostsLine(), std::nullopt) << "no sidebar selection";
  NewPostsLine line;
  line.bind(model);
  settle();
  EXPECT_TRUE(line.isHidden());
}

// The line's press is the model's command: on the home page it reads the home shelves again,
// and the line goes once nothing waits.
TEST_F(NewPostsLineTest, PressedOnTheHomePageItReadsTheHomeShelvesAgain) {
  LocaleScope english("en_US");
  auto& m = started();
  const std::string name = "alt.binaries.homeline";
  // Taken from the clock, two hours back, so the posts are recent on whatever day the test runs.
  // The same value serves both streams below, which keeps the dates of the first posts unchanged.
  const auto firstDate = static_cast<std::int64_t>(std::time(nullptr)) - 7200;
  news.addGroup(testsupport::SyntheticStream{name, 1, 40, 1, 1, firstDate}.group());
  const GroupRow row = run(engine().addGroup(name, false));
  run(engine().setSubscribed(row.id, true));
  m.startRefresh(row.id, RefreshMode::newest());
  // The first refresh has to end before the home page is selected. Its 40 posts are then already
  // there when the page opens, and the line has nothing to present.
  run(m.waitForAllRefreshes());
  run(m.reloadGroups());
  run(m.select(SidebarItem::home(), false));
  NewPostsLine line;
  line.bind(model);
  settle();
  EXPECT_EQ(line.presented(), std::nullopt);

  // The same stream grows from 40 to 55 with all else equal, so the second refresh brings 55 - 40
  // = 15 new posts.
  news.addGroup(testsupport::SyntheticStream{name, 1, 55, 1, 1, firstDate}.group());
  m.startRefresh(row.id, RefreshMode::newest());
  run(m.waitForAllRefreshes());
  settle();
  ASSERT_EQ(line.presented(), "15 new, show them");
  line.click();
  // The click only starts the reading. The loop runs until nothing waits, and the line is looked
  // at after that.
  ASSERT_TRUE(loop.until([&] { return m.home()->waiting() == 0; }, "the home shelves to be read again"));
  settle();
  EXPECT_EQ(line.presented(), std::nullopt);
  EXPECT_TRUE(line.isHidden());
}

}  // namespace
}  // namespace plimsa::ui::test
