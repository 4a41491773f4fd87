// New posts that arrive while a list, the group cards or the home page hold still: the offer
// the line over them and the View menu share, and what showing them does on each page, over
// a real engine on the built-in server. Every case asks both ways the user can: the line
// (the model's command) and the View menu's "Show New Posts".
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "testsupport/SyntheticStream.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/menu/MenuMap.h"
#include "ui/model/shelves/ShelvesModel.h"

namespace plimsa::ui::test {
namespace {

constexpr std::int64_t firstPostCount = 40;

// How the user asks to see the new posts.
enum class ShowAsked { line, menu };

const char* askedName(ShowAsked asked) { return asked == ShowAsked::line ? "the line" : "the View menu"; }

class AppNewPostsTest : public AppModelTest {
 protected:
  std::string name;
  std::int64_t group = 0;
  std::int64_t posts = 0;
  // The date of the first post; post n is 2 n seconds later.
  std::int64_t firstDate = static_cast<std::int64_t>(std::time(nullptr)) - 7200;

  // The group `groupName` with 40 posts fetched, to be shown as `mode`.
  void fetchedGroup(const std::string& groupName, GroupViewMode mode) {
    started();
    name = groupName;
    posts = firstPostCount;
    news.addGroup(testsupport::SyntheticStream{name, 1, posts, 1, 1, firstDate}.group());
    const GroupRow row = run(engine().addGroup(name, false));
    run(engine().setSubscribed(row.id, true));
    group = row.id;
    settings->setViewMode(mode, name);
    fetch();
    run(model->reloadGroups());
  }

  void fetch() {
    model->startRefresh(group, RefreshMode::newest());
    run(model->waitForAllRefreshes());
  }

  // `count` more posts on the server, dated after every post before them, fetched.
  void postsArrive(std::int64_t count) {
    posts += count;
    // Post n is dated start + 2 (n - 1); the start stays, so the old posts keep their dates.
    news.addGroup(testsupport::SyntheticStream{name, 1, posts, 1, 1, firstDate}.group());
    fetch();
  }

  // The set list as the table shows it, from row `top` to its end.
  void tableShowsFrom(std::int64_t top) {
    auto& browser = *model->browser();
    (void)browser.takeTopRequest();
    browser.noteTop(top, 0, browser.setCount() - 1);
  }

  MenuCommand::State menuState() const {
    const auto command = MenuMap::command("view.newPosts", *model);
    if (!command) throw std::runtime_error("the View menu has no new-posts command");
    return command->state(*model);
  }

  std::optional<std::string> line() const { return model->newPostsLine(); }

  void showNew(ShowAsked asked) {
    if (asked == ShowAsked::line) {
      run(model->showNew());
      return;
    }
    run(MenuCommand::perform(*MenuMap::command("view.newPosts", *model), model));
  }

  // The names of the cards on a shelves page, shelf by shelf.
  static std::vector<std::string> cardNames(const ShelvesModel& shelves) {
    std::vector<std::string> names;
    for (const auto& shelf : shelves.shelves())
      for (const auto& row : shelf.rows) names.push_back(row.name);
    return names;
  }
  static std::int64_t cardsNamed(const ShelvesModel& shelves, const std::string& wanted) {
    const auto names = cardNames(shelves);
    return std::count(names.begin(), names.end(), wanted);
  }
};

TEST_F(AppNewPostsTest, TheHomePageOffersItsNewSetsAndShowingThemReloadsItsShelves) {
  LocaleScope english("en_US");
  fetchedGroup("alt.binaries.homenews", GroupViewMode::cards);
  auto& m = *model;
  run(m.select(SidebarItem::home(), false));
  ASSERT_TRUE(m.showsHome());
  const auto home = m.home();
  ASSERT_EQ(home->waiting(), 0);
  EXPECT_EQ(line(), std::nullopt);
  EXPECT_FALSE(menuState().enabled);

  struct Case {
    ShowAsked asked;
    std::int64_t arrive;
    const char* line;
  };
  for (const Case& c : {Case{ShowAsked::line, 15, "15 new, show them"}, Case{ShowAsked::menu, 1, "1 new, show it"},
                        Case{ShowAsked::line, 1200, "1,200 new, show them"}}) {
    SCOPED_TRACE(askedName(c.asked));
    postsArrive(c.arrive);
    ASSERT_EQ(home->waiting(), c.arrive) << "the home page held still and counted";
    EXPECT_EQ(line(), c.line);
    EXPECT_TRUE(menuState().enabled) << "the menu offers what the line offers";
    const auto newest = "Big post " + std::to_string(posts - 1);
    EXPECT_EQ(cardsNamed(*home, newest), 0) << "not shown yet";

    showNew(c.asked);
    EXPECT_EQ(home->waiting(), 0) << "the shelves were read again";
    EXPECT_EQ(line(), std::nullopt);
    EXPECT_FALSE(menuState().enabled);
    const auto names = cardNames(*home);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), newest) << "the newest shelf starts with the newest set";
    EXPECT_EQ(m.flash(), std::nullopt) << "the home page says nothing";
    EXPECT_EQ(m.sidebar(), SidebarItem::home());
  }
}

TEST_F(AppNewPostsTest, TheListTakesTheNewSetsInAndSaysHowManyArrived) {
  LocaleScope english("en_US");
  fetchedGroup("alt.binaries.listnews", GroupViewMode::list);
  auto& m = *model;
  run(m.select(SidebarItem::ofGroup(group), true));
  ASSERT_TRUE(m.showsList());
  auto& browser = *m.browser();
  // Oldest first, so that new sets come after the rows shown and can be told apart from a
  // list that only moves to its top.
  run(browser.setSort(SetSort::date, true));
  ASSERT_EQ(browser.setCount(), firstPostCount);
  EXPECT_EQ(line(), std::nullopt);
  EXPECT_FALSE(menuState().enabled);

  struct Case {
    ShowAsked asked;
    std::int64_t arrive;
    const char* line;
    const char* note;
  };
  for (const Case& c : {Case{ShowAsked::line, 15, "15 new, show them", "15 new posts are in the list now."},
                        Case{ShowAsked::menu, 1, "1 new, show it", "1 new post is in the list now."},
                        Case{ShowAsked::menu, 3, "3 new, show them", "3 new posts are in the list now."}}) {
    SCOPED_TRACE(askedName(c.asked));
    // The user scrolls through the list while the posts come: it holds still and offers them.
    tableShowsFrom(0);
    browser.noteScrolling(true);
    const auto shown = browser.setCount();
    postsArrive(c.arrive);
    browser.noteScrolling(false);
    ASSERT_EQ(browser.waiting(), BrowserWaiting::count(c.arrive));
    EXPECT_EQ(browser.setCount(), shown) << "the list held still";
    EXPECT_EQ(line(), c.line);
    EXPECT_TRUE(menuState().enabled);

    showNew(c.asked);
    EXPECT_EQ(m.flash(), c.note);
    EXPECT_EQ(browser.waiting(), std::nullopt);
    EXPECT_EQ(browser.setCount(), posts) << "the list holds every set now";
    EXPECT_EQ(line(), std::nullopt);
    EXPECT_FALSE(menuState().enabled);
  }
}

TEST_F(AppNewPostsTest, TheCardsReloadAndTheListBehindThemFollowsWithoutANote) {
  LocaleScope english("en_US");
  fetchedGroup("alt.binaries.cardnews", GroupViewMode::cards);
  auto& m = *model;
  run(m.select(SidebarItem::ofGroup(group), true));
  ASSERT_TRUE(m.showsCards());
  const auto shelves = m.shelves();
  auto& browser = *m.browser();

  struct Case {
    ShowAsked asked;
    std::int64_t arrive;
    const char* line;
  };
  for (const Case& c : {Case{ShowAsked::line, 15, "15 new, show them"}, Case{ShowAsked::menu, 2, "2 new, show them"}}) {
    SCOPED_TRACE(askedName(c.asked));
    postsArrive(c.arrive);
    ASSERT_EQ(browser.waiting(), BrowserWaiting::count(c.arrive)) << "the hidden list counted them";
    EXPECT_EQ(line(), c.line);
    EXPECT_TRUE(menuState().enabled);
    const auto newest = "Big post " + std::to_string(posts - 1);
    EXPECT_EQ(cardsNamed(*shelves, newest), 0) << "not shown yet";

    showNew(c.asked);
    EXPECT_EQ(browser.waiting(), std::nullopt) << "the list behind the cards followed";
    EXPECT_EQ(browser.setCount(), posts);
    EXPECT_EQ(line(), std::nullopt);
    EXPECT_FALSE(menuState().enabled);
    EXPECT_GE(cardsNamed(*shelves, newest), 1) << "the cards were read again";
    EXPECT_EQ(m.flash(), std::nullopt) << "the cards say nothing";
  }
}

TEST_F(AppNewPostsTest, NothingIsOfferedOutsideAGroupsTableAndTheHomePage) {
  LocaleScope english("en_US");
  auto& m = started();
  const auto never = subscribedGroup("alt.binaries.neverfetched", 4);
  run(m.reloadGroups());
  EXPECT_EQ(line(), std::nullopt) << "nothing waits";

  // A group that shows no table says so on its own screen, even when something waits.
  run(m.select(SidebarItem::ofGroup(never), true));
  ASSERT_EQ(m.centerState().kind, CenterState::Kind::neverUpdated);
  m.browser()->setWaiting(BrowserWaiting::count(3));
  EXPECT_EQ(line(), std::nullopt);
  EXPECT_FALSE(menuState().enabled);
  m.browser()->setWaiting(std::nullopt);

  for (const auto& item : {SidebarItem::search(), SidebarItem::downloads(), SidebarItem::saved()}) {
    run(m.select(item, false));
    m.browser()->setWaiting(BrowserWaiting::count(3));
    EXPECT_EQ(line(), std::nullopt);
    EXPECT_FALSE(menuState().enabled);
    const auto shown = m.sidebar();
    run(m.showNew());
    EXPECT_EQ(m.flash(), std::nullopt) << "showing says nothing there";
    EXPECT_EQ(m.sidebar(), shown);
    m.browser()->setWaiting(std::nullopt);
  }
}

}  // namespace
}  // namespace plimsa::ui::test
