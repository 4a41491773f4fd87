// The cards pages: the home header's parts for each state (message, spinner, featured set,
// notices, downloads under way), the download cards and their taps, and the group page's
// message and title.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/shelves/ShelfStandIn.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/cards/ShelvesPage.h"
#include "ui/views/pages/DownloadCard.h"
#include "ui/views/pages/HomeView.h"
#include "ui/views/pages/PageEmptyState.h"
#include "ui/views/pages/PagesViewTest.h"
#include "ui/views/pages/SetBanner.h"

namespace plimsa::ui::test {
namespace {

DownloadRow homeDownload(std::int64_t id, DownloadState state, std::string title = "") {
  DownloadRow row;
  row.id = id;
  row.title = title.empty() ? "Download " + std::to_string(id) : std::move(title);
  row.state = state;
  // A quarter is done: 1048576 of 4194304 bytes, which the card's caption below gives as "1.0 MB
  // of 4.0 MB".
  row.bytesTotal = 4 * 1048576;
  row.bytesDone = 1048576;
  return row;
}

class HomeViewTest : public PagesViewTest {
 protected:
  std::shared_ptr<ShelfStandIn> engine = std::make_shared<ShelfStandIn>();
  std::unique_ptr<HomeView> home;

  void TearDown() override {
    // The view goes before the model it was built on, and the loop runs once more in between, so
    // that work left over from the view's end is done before the base class tears down.
    home.reset();
    settle();
    PagesViewTest::TearDown();
  }

  HomeView& build() {
    // A model that the test has already made is kept; only a test without one gets it here.
    if (!model) make();
    home = std::make_unique<HomeView>(model, nullptr, 0);
    home->resize(1000, 700);
    home->show();
    settle();
    return *home;
  }

  static std::vector<GroupRow> groups() {
    GroupRow group;
    // The id has to be the one in the tests' shelf keys, {1, ShelfKind::newest}; with another id
    // the page would ask for shelves the tests never filled.
    group.id = 1;
    group.name = "alt.binaries.test";
    return {group};
  }

  void openHome() {
    // Spawned detached, so nothing here waits for the end of openHome(): a test can look at the
    // page while the engine still holds its answer back. An exception from it would be dropped,
    // and would show only in the expectations that follow.
    asio::co_spawn(model->runtime().main, model->home()->openHome(engine, groups(), std::nullopt), asio::detached);
    settle();
  }
};

TEST_F(HomeViewTest, TheHeadersPartsFollowTheState) {
  using Kind = DoorState::Kind;
  using Parts = HomeView::Parts;
  struct Case {
    const char* what;
    HomeView::Inputs in;
    Parts parts;
  };
  // The first three rows build on each other. With nothing loaded the third part, the message,
  // shows; when the fourth input turns true the fourth part, the spinner, takes its place; when
  // the first input is true as well, only the first part is left. Refused, failed, not running and
  // busy give the second part and no message, while checking gives no part at all.
  const Case cases[] = {
      {"nothing loaded", {false, Kind::ready, true, false, 0}, {false, false, true, false, false}},
      {"loading", {false, Kind::ready, true, true, 0}, {false, false, false, true, false}},
      {"a featured set hides both", {true, Kind::ready, true, true, 0}, {true, false, false, false, false}},
      {"shelves", {false, Kind::unknown, false, false, 2}, {false, false, false, false, true}},
      {"refused", {true, Kind::refused, false, false, 0}, {true, true, false, false, false}},
      {"failed", {false, Kind::failed, false, false, 0}, {false, true, false, false, false}},
      {"not running", {false, Kind::notRunning, false, false, 0}, {false, true, false, false, false}},
      {"busy", {false, Kind::busy, false, false, 0}, {false, true, false, false, false}},
      {"checking", {false, Kind::checking, false, false, 0}, {false, false, false, false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(HomeView::partsOf(c.in), c.parts) << c.what;
  struct Under {
    DownloadState state;
    bool card;
  };
  // The rows differ in nothing but their state, so the state alone decides. Waiting for the door
  // counts as under way, paused does not.
  for (const Under u : {Under{DownloadState::queued, true}, Under{DownloadState::running, true},
                        Under{DownloadState::waitingForDoor, true}, Under{DownloadState::paused, false},
                        Under{DownloadState::done, false}, Under{DownloadState::doneDamaged, false},
                        Under{DownloadState::cancelled, false}, Under{DownloadState::failed, false}}) {
    EXPECT_EQ(HomeView::underWay(homeDownload(1, u.state)), u.card) << static_cast<int>(u.state);
  }
}

TEST_F(HomeViewTest, NothingFetchedShowsTheMessageAndLoadingOnlyTheSpinner) {
  build();
  EXPECT_EQ(home->windowTitle(), "Home");
  EXPECT_TRUE(home->emptyState()->isVisible());
  EXPECT_EQ(home->emptyState()->title()->text(), "Nothing fetched yet");
  EXPECT_EQ(home->emptyState()->description()->text(),
            "Choose a group on the left and press Update. Its newest posts then show up here.");
  EXPECT_FALSE(home->spinner()->isVisible());

  // Holding is switched on before the page is opened, so the shelf's answer stays out and the
  // loading state lasts long enough to be seen.
  engine->held.holding = true;
  engine->shelves[{1, ShelfKind::newest}] = setRows(1, 5);
  openHome();
  ASSERT_TRUE(model->home()->isLoading());
  EXPECT_TRUE(home->spinner()->isVisible());
  EXPECT_FALSE(home->emptyState()->isVisible());
  engine->held.holding = false;
  engine->held.releaseAll();
  settle();
  EXPECT_FALSE(home->spinner()->isVisible());
  EXPECT_FALSE(home->emptyState()->isVisible()) << "the shelves show";
}

TEST_F(HomeViewTest, AFeaturedSetShowsItsBannerInsteadOfTheMessage) {
  build();
  engine->newest = pageSet(50, "Featured");
  // The group's shelf is empty, so it is the banner, not a row of cards, that keeps the message
  // away.
  engine->shelves[{1, ShelfKind::newest}] = {};
  openHome();
  ASSERT_TRUE(model->home()->banner().has_value());
  ASSERT_NE(home->banner(), nullptr);
  EXPECT_EQ(home->banner()->set().id, 50);
  EXPECT_TRUE(home->banner()->offersOpen());
  EXPECT_FALSE(home->banner()->compact());
  EXPECT_TRUE(home->banner()->isVisible());
  EXPECT_FALSE(home->emptyState()->isVisible());
  EXPECT_FALSE(home->spinner()->isVisible());
}

TEST_F(HomeViewTest, DownloadsUnderWayGetCardsAndACardOpensDownloads) {
  build();
  const std::string longTitle(300, 't');
  // Paused and failed rows stand between the active ones: cards must come for 2, 4 and 5 only, in
  // the order of the rows.
  model->downloads()->apply({homeDownload(1, DownloadState::paused), homeDownload(2, DownloadState::running, longTitle),
                             homeDownload(3, DownloadState::failed), homeDownload(4, DownloadState::waitingForDoor),
                             homeDownload(5, DownloadState::queued)},
                            Clock::TimePoint());
  settle();
  ASSERT_TRUE(home->downloadsSection()->isVisible());
  const auto cards = home->cards();
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0]->row().id, 2);
  EXPECT_EQ(cards[1]->row().id, 4);
  EXPECT_EQ(cards[2]->row().id, 5);
  EXPECT_EQ(cards[0]->width(), DownloadCard::cardWidth) << "a long title keeps the width";
  EXPECT_TRUE(cards[0]->title()->shownText().contains(QStringLiteral("\u2026")));
  EXPECT_EQ(DownloadCard::captionOf(cards[0]->row()), QStringLiteral("Downloading \u00B7 1.0 MB of 4.0 MB"));

  cards[1]->tapped();
  settle();
  ASSERT_TRUE(model->sidebar().has_value());
  EXPECT_EQ(*model->sidebar(), SidebarItem::downloads());
  // Back to the home page first; otherwise the sidebar would already stand on the downloads and
  // the button's click would prove nothing.
  run(model->select(SidebarItem::home(), false));
  home->showAllButton()->click();
  settle();
  EXPECT_EQ(*model->sidebar(), SidebarItem::downloads());

  // Download 2 goes from running to paused, and 3 to 5 are no longer in the list, so no row is
  // left that deserves a card.
  model->downloads()->apply({homeDownload(1, DownloadState::paused), homeDownload(2, DownloadState::paused)},
                            Clock::TimePoint());
  settle();
  EXPECT_FALSE(home->downloadsSection()->isVisible()) << "every download paused: no section";
  EXPECT_TRUE(home->cards().empty());
}

TEST_F(HomeViewTest, TheNoticesAndTheNewPostsLineHaveTheirPlaces) {
  build();
  auto* notices = new QLabel("notices");
  home->setNotices(notices);
  settle();
  EXPECT_FALSE(notices->isVisible()) << "the door is not in trouble";
  // Made without a parent; setNewPostsLine() puts it into the view, which then owns it as Qt
  // parents do.
  auto* line = new QLabel("New posts");
  home->setNewPostsLine(line);
  // Read without a settle() in between: the place is set by the call itself, not by a later layout
  // pass.
  EXPECT_EQ(line->y(), PageOverlay::topSpace);
  EXPECT_EQ(line->parentWidget(), home.get());
}

TEST_F(HomeViewTest, AGroupPageWithoutMatchesSaysSoUnderTheNotices) {
  make();
  // A local view, destroyed at the end of the test body and thus before TearDown() takes the model
  // away. The fixture's own home stays null here.
  GroupCardsView view(model, nullptr, 0);
  auto* notices = new QLabel("notices");
  view.setNotices(notices);
  view.resize(900, 600);
  view.show();
  settle();
  EXPECT_EQ(view.windowTitle(), "Veldrian") << "no group selected";
  EXPECT_TRUE(view.emptyState()->isVisible());
  EXPECT_EQ(view.emptyState()->title()->text(), "Nothing matches");
  EXPECT_EQ(view.emptyState()->description()->text(), "No set in this group matches the search and filters.");
  EXPECT_FALSE(view.spinner()->isVisible());
  EXPECT_TRUE(notices->isVisible());
  // Both positions are mapped into the view, because y() alone counts from each widget's own
  // parent and could not be compared.
  EXPECT_LT(notices->mapTo(&view, QPoint()).y(), view.emptyState()->mapTo(&view, QPoint()).y());
  EXPECT_EQ(GroupCardsView::titleOf(std::string("alt.test")), "alt.test");
}

}  // namespace
}  // namespace plimsa::ui::test
