// The centre's screens: every one of the twenty states with its look, title, description,
// buttons and their enabling, drawn by the view; the sample server's button in and out of
// demo mode and while downloads run; the enabling of Update and Load older; the progress
// screens' bars and lines; text-post groups.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "ui/model/app/AppModel.h"
#include "ui/model/base/Words.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/WidgetApp.h"
#include "ui/views/center/CenterScreenView.h"
#include "ui/views/center/CenterView.h"
#include "ui/views/center/NewPostsLine.h"
#include "ui/views/center/TextPostsList.h"

namespace plimsa::ui::test {
namespace {

using Kind = CenterState::Kind;
using Look = CenterScreen::Look;

// The default arguments give a state without text or counts. What text holds depends on the kind:
// an error message for problem, the server's reply for doorRefused, the group's name for
// noSuchGroup.
CenterState screenState(Kind kind, std::string text = {}, std::int64_t done = 0, std::int64_t total = 0) {
  CenterState state;
  state.kind = kind;
  state.text = std::move(text);
  state.done = done;
  state.total = total;
  return state;
}

// Builds inputs in which every gate is open: a selected group that was refreshed and has segments,
// a fetch that may start, and the sample server on offer. A test then closes just the gate it is
// about, so a changed result can be traced to that one field. Changing a default here shifts the
// expectations of many tests below.
CenterScreen::Inputs screenInputs(CenterState state) {
  CenterScreen::Inputs in;
  in.state = std::move(state);
  GroupRow group;
  group.id = 7;
  group.name = "alt.binaries.test";
  group.refreshedAt = 1'700'000'000;
  group.segmentCount = 3;
  in.group = group;
  in.sampleOffered = true;
  in.mainIsNewsServer = true;
  // The doorDown screen shows this sentence word for word while mainIsNewsServer is true. With
  // that flag off the description is Words::doorDownHelp instead, as a later test checks.
  in.doorSentence = "The news server Main is not reachable (news.example.com:119).";
  in.canUpdate = true;
  in.fetchAmount = "the newest 10,000 posts";
  return in;
}

// One row of the table below. The payload becomes the state's text, and done and total become its
// counts. For a row with the table look, title, description and buttons are not compared, because
// the loop moves on before reaching them.
struct ScreenCase {
  Kind kind;
  std::string payload;
  std::int64_t done;
  std::int64_t total;
  Look look;
  std::string title;        // a message screen's title, or a progress screen's first line
  std::string description;  // a message screen's description; "" to skip
  std::vector<std::string> buttons;
};

// Keeps the buttons' order, so comparing the result with an expected list catches a swapped button
// as well as a missing or extra one.
std::vector<std::string> screenTitles(const CenterScreenView& view) {
  std::vector<std::string> titles;
  for (const QPushButton* b : view.buttons()) titles.push_back(b->text().toStdString());
  return titles;
}

// Checks each state twice: first the plain data from CenterScreen::of, then the widgets CenterView
// makes from it. Qt needs an application object before any widget exists, so widgetApplication()
// comes before the view.
TEST(CenterScreenTest, EveryStateHasItsScreenTitleAndButtons) {
  widgetApplication();
  const std::string busyHelp = Words::doorBusyHelp;
  const ScreenCase cases[] = {
      {Kind::problem, "The disk is full.", 0, 0, Look::message, "Veldrian cannot start yet", "The disk is full.",
       {"Open Settings\u2026", "Try again", "Try the sample server"}},
      {Kind::doorRefused, "482 Bad password", 0, 0, Look::message, "The news server has a problem",
       "The news server said: 482 Bad password", {"Try again"}},
      {Kind::listProblem, "The library could not be read.", 0, 0, Look::message, "The list could not be shown",
       "The library could not be read.", {"Try again"}},
      {Kind::preparingList, "", 5, 10, Look::progress, "Still preparing this list\u2026", "", {"Stop"}},
      {Kind::noSuchGroup, "alt.nope", 0, 0, Look::message, "The news server has no such group",
       "The news server has no group named \u201calt.nope\u201d. Check the spelling: remove it here and add the right "
       "one.",
       {"Remove this group", "Add group\u2026"}},
      {Kind::doorFailed, "Timed out.", 0, 0, Look::message, "The news server has a problem", "Timed out.",
       {"Try again"}},
      {Kind::removing, "", 1234, 0, Look::progress, "Removing the stored headers\u2026", "", {}},
      {Kind::firstRun, "", 0, 0, Look::message, "Welcome to Veldrian", "Choose where downloads go to begin.",
       {"Choose folders\u2026"}},
      {Kind::opening, "", 0, 0, Look::progress, "Opening your library\u2026", "", {}},
      {Kind::noGroups, "", 0, 0, Look::message, "No groups yet", "Add a newsgroup to see its posts.",
       {"Add group\u2026"}},
      {Kind::noSelection, "", 0, 0, Look::message, "Choose a group", "Pick a group in the list on the left.", {}},
      {Kind::table, "", 0, 0, Look::table, "", "", {}},
      {Kind::fetching, "", 0, 0, Look::progress, "Fetching the list of posts\u2026", "", {"Stop"}},
      {Kind::noMatches, "", 0, 0, Look::message, "Nothing matches",
       "No set in this group matches the search and filters.", {}},
      {Kind::doorDown, "", 0, 0, Look::message, "The news server is not reachable",
       "The news server Main is not reachable (news.example.com:119).", {"Try again"}},
      {Kind::doorBusy, "", 0, 0, Look::message, "The news server is busy", busyHelp, {"Try again"}},
      {Kind::neverUpdated, "", 0, 0, Look::message, "No headers yet",
       "Press Update to fetch the list of posts for this group. The first time, Veldrian fetches the newest 10,000 "
       "posts.",
       {"Update"}},
      {Kind::emptyOnServer, "", 0, 0, Look::message, "This group is empty",
       "The news server has no posts in this group.", {}},
      {Kind::nothingFound, "The part of this group fetched so far holds no file posts. Load older looks further back.",
       0, 0, Look::message, "No file posts found",
       "The part of this group fetched so far holds no file posts. Load older looks further back.", {"Load older"}},
      {Kind::onlyTextPosts, "This group holds only text posts.", 0, 0, Look::message, "Only text posts",
       "This group holds only text posts.", {"Load older"}},
      {Kind::listStopped, "", 0, 0, Look::message, "The list was stopped",
       "Nothing was changed. Prepare it again when you want it.", {"Prepare It Again"}},
  };
  // Stops the test when the number of rows changes, so a row added or removed has to be matched by
  // this number.
  ASSERT_EQ(std::size(cases), 21u) << "one case per state";
  // One view serves all the rows, so each present() must replace what the row before left behind.
  // The table row stands between a message and a progress row, which also tests leaving the
  // message view and making one again.
  CenterView view;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const auto screen = CenterScreen::of(screenInputs(screenState(c.kind, c.payload, c.done, c.total)));
    EXPECT_EQ(screen.kind, c.kind);
    // An assertion rather than an expectation, because the branches below choose which widgets to
    // read by the expected look.
    ASSERT_EQ(screen.look, c.look);
    CenterView::Frame frame;
    frame.screen = screen;
    view.present(frame);
    // Under the table look there is no screenView(), so the row must end here: everything after
    // this block dereferences that pointer.
    if (c.look == Look::table) {
      EXPECT_EQ(view.screen(), view.table());
      EXPECT_EQ(view.table()->objectName(), "BrowserTable") << "the stand-in until the real table is wired";
      EXPECT_EQ(view.screenView(), nullptr);
      continue;
    }
    ASSERT_NE(view.screenView(), nullptr);
    EXPECT_EQ(view.screen(), view.screenView());
    const CenterScreenView& shown = *view.screenView();
    if (c.look == Look::message) {
      EXPECT_EQ(shown.title()->text().toStdString(), c.title);
      // A QLabel left at its default guesses whether its text is rich text. Descriptions can carry
      // words from the news server, such as "482 Bad password", so the format is fixed to plain
      // and markup in them is shown as typed.
      EXPECT_EQ(shown.title()->textFormat(), Qt::PlainText);
      EXPECT_EQ(shown.description()->textFormat(), Qt::PlainText);
      if (!c.description.empty()) EXPECT_EQ(shown.description()->text().toStdString(), c.description);
    } else {
      // The line after this calls front(), which must not be used on an empty list.
      ASSERT_FALSE(shown.lines().isEmpty());
      EXPECT_EQ(shown.lines().front()->text().toStdString(), c.title);
      EXPECT_NE(shown.indicator(), nullptr);
    }
    // Rows such as opening or noSelection expect an empty list here, so a button that appears
    // where none belongs fails too.
    EXPECT_EQ(screenTitles(shown), c.buttons);
    // Holds for every row because screenInputs opens all the gates. The conditions that disable a
    // button have tests of their own.
    for (const QPushButton* b : shown.buttons()) EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
  }
}

// Takes the same inputs through three rounds: offered and free, not offered, and offered but
// blocked. Not offered removes the button, while blocked keeps it in place, disabled, with the
// reason as its tool tip.
TEST(CenterScreenTest, TheSampleServerIsOfferedOnlyOutsideTheDemoAndWaitsForDownloads) {
  widgetApplication();
  auto in = screenInputs(screenState(Kind::problem, "No folder."));
  const auto offered = CenterScreen::of(in);
  // The size is asserted first because the lines below index the third button, which is the sample
  // server's.
  ASSERT_EQ(offered.buttons.size(), 3u);
  EXPECT_TRUE(offered.buttons[2].enabled);
  EXPECT_EQ(offered.buttons[2].tip,
            "Made-up posts from a small server inside Veldrian. No account or login is needed, and your own settings "
            "stay as they are.");

  // Only the third button goes. The other two keep their places and titles.
  in.sampleOffered = false;  // demo mode, or the session is gone
  const auto demo = CenterScreen::of(in);
  ASSERT_EQ(demo.buttons.size(), 2u);
  EXPECT_EQ(demo.buttons[0].title, "Open Settings\u2026");
  EXPECT_EQ(demo.buttons[1].title, "Try again");

  // Undoes the round before, so that sampleBlocked alone decides the result below.
  in.sampleOffered = true;
  const std::string reason =
      "Downloads are running, or being checked, repaired or unpacked. Let them finish or stop them first, then try "
      "the sample server.";
  in.sampleBlocked = reason;
  CenterView view;
  CenterView::Frame frame;
  frame.screen = CenterScreen::of(in);
  view.present(frame);
  QPushButton* sample = view.screenView()->button(QStringLiteral("Try the sample server"));
  ASSERT_NE(sample, nullptr);
  EXPECT_FALSE(sample->isEnabled());
  // Qt draws a tool tip as rich text when it looks like markup. The expected value therefore goes
  // through plainToolTip as well, instead of being compared with the bare reason.
  EXPECT_EQ(sample->toolTip(), plainToolTip(QString::fromStdString(reason)));
}

// Update follows canUpdate alone. Load older needs canUpdate and also a group that was refreshed
// or has stored segments. So canUpdate with no refresh and 1 segment enables it, while a refreshed
// group with 5 segments stays disabled when no fetch may start.
TEST(CenterScreenTest, ButtonsAreEnabledByWhatTheModelAllows) {
  struct Case {
    const char* what;
    Kind kind;
    bool canUpdate;
    bool refreshed;
    std::int64_t segments;
    bool expected;
  };
  const Case cases[] = {
      {"Update while a fetch may start", Kind::neverUpdated, true, false, 0, true},
      {"Update while it may not", Kind::neverUpdated, false, false, 0, false},
      {"Load older for a refreshed group", Kind::nothingFound, true, true, 0, true},
      {"Load older for stored segments", Kind::nothingFound, true, false, 1, true},
      {"Load older for a group never refreshed, with no segments", Kind::nothingFound, true, false, 0, false},
      {"Load older while no fetch may start", Kind::nothingFound, false, true, 5, false},
  };
  for (const auto& c : cases) {
    auto in = screenInputs(screenState(c.kind));
    in.canUpdate = c.canUpdate;
    // An empty optional stands for a group that was never refreshed. It must be set explicitly,
    // since screenInputs fills in a time.
    in.group->refreshedAt = c.refreshed ? std::optional<std::int64_t>(1'700'000'000) : std::nullopt;
    in.group->segmentCount = c.segments;
    const auto screen = CenterScreen::of(in);
    // Both kinds used here have exactly one button, so index 0 is the button the row is about.
    ASSERT_EQ(screen.buttons.size(), 1u) << c.what;
    EXPECT_EQ(screen.buttons[0].enabled, c.expected) << c.what;
  }
  // These inputs would enable Load older as they stand. Only the group is taken away, which shows
  // that the button stays but is disabled without one.
  auto in = screenInputs(screenState(Kind::nothingFound));
  in.group.reset();
  EXPECT_FALSE(CenterScreen::of(in).buttons[0].enabled) << "Load older with no group selected";
}

// The page and its buttons agree: a page that says the news server has nothing older offers
// no Load older; while older posts may be there it does.
TEST(CenterScreenTest, APageThatSaysTheServerHasNothingOlderOffersNoLoadOlder) {
  for (const Kind kind : {Kind::nothingFound, Kind::onlyTextPosts}) {
    for (const bool nothingOlder : {false, true}) {
      auto in = screenInputs(screenState(kind));
      // With this and the refresh time below, every other condition for Load older holds, so
      // nothingOlder alone decides the outcome.
      in.canUpdate = true;
      in.group->refreshedAt = 1'700'000'000;
      in.nothingOlder = nothingOlder;
      std::vector<std::string> titles;
      // Titles are compared, not the enabled flag: with nothing older the button must be absent,
      // not merely disabled.
      for (const auto& button : CenterScreen::of(in).buttons) titles.push_back(button.title);
      EXPECT_EQ(titles, nothingOlder ? std::vector<std::string>{} : std::vector<std::string>{"Load older"})
          << static_cast<int>(kind) << (nothingOlder ? ", nothing older" : "");
    }
  }
}

TEST(CenterScreenTest, MessagesFollowTheModelsWords) {
  auto in = screenInputs(screenState(Kind::doorRefused, "481 No such user"));
  // With this flag on, the same state is titled "The news server has a problem" and shows only the
  // server's reply. With it off, the title speaks of the login and advice comes first, with the
  // reply kept as the last paragraph.
  in.mainIsNewsServer = false;
  const auto refused = CenterScreen::of(in);
  EXPECT_EQ(refused.title, "The news server refused the login");
  EXPECT_EQ(refused.description,
            "Check the user name and password in Settings, under Servers, then press Try again.\n\nThe news server "
            "said: 481 No such user");

  in = screenInputs(screenState(Kind::doorDown));
  // doorSentence is still filled in by screenInputs, so this also shows that the sentence is
  // passed over when the flag is off.
  in.mainIsNewsServer = false;
  EXPECT_EQ(CenterScreen::of(in).description, Words::doorDownHelp);

  in = screenInputs(screenState(Kind::noSuchGroup, "alt.nope"));
  in.group.reset();
  const auto noGroup = CenterScreen::of(in);
  ASSERT_EQ(noGroup.buttons.size(), 1u) << "nothing to remove without a selected group";
  EXPECT_EQ(noGroup.buttons[0].title, "Add group\u2026");
  in = screenInputs(screenState(Kind::noSuchGroup, "alt.nope"));
  // The 7 is the id screenInputs gives its group. The screen carries the id along with its
  // buttons.
  EXPECT_EQ(CenterScreen::of(in).group, 7) << "the group on screen is the one removed";

  in = screenInputs(screenState(Kind::listStopped));
  // Changes two things together: the description names sorting by date as a way out, and a second
  // button offers it. Without the flag there is only "Prepare It Again".
  in.byDateAtOnce = true;
  const auto stopped = CenterScreen::of(in);
  EXPECT_EQ(stopped.description,
            "Nothing was changed. Prepare it again, or sort by date, newest first: that list is there at once.");
  ASSERT_EQ(stopped.buttons.size(), 2u);
  EXPECT_EQ(stopped.buttons[1].title, "Sort by Date");

  in = screenInputs(screenState(Kind::removing, "", 1234));
  // The 1234 arrives as done with total left at 0. It is written with a thousands separator in the
  // second line, under the title line.
  const auto removing = CenterScreen::of(in);
  ASSERT_EQ(removing.lines.size(), 2u);
  EXPECT_EQ(removing.lines[1].text, "1,234 files removed so far. The other groups can be used meanwhile.");
}

// The bar's value is done divided by total, held between 0 and 1: 5 of 10 gives 0.5, and 500 of
// 400 would be 1.25 but gives 1. A searched fraction is used when present, even with a total of 0,
// and is held to the same range, so 1.3 gives 1 and -0.2 gives 0. With neither a total nor a
// fraction there is a spinner.
TEST(CenterScreenTest, ProgressScreensShowTheirIndicatorAndLines) {
  using Indicator = CenterScreen::Indicator;
  struct Case {
    const char* what;
    std::int64_t done;
    std::int64_t total;
    std::optional<double> searched;
    Indicator indicator;
    double value;
  };
  const Case cases[] = {
      {"nothing counted yet", 0, 0, std::nullopt, Indicator::spinner, 0},
      {"half read", 5, 10, std::nullopt, Indicator::bar, 0.5},
      {"more found than counted", 500, 400, std::nullopt, Indicator::bar, 1},
      {"searched past the end", 3, 0, 1.3, Indicator::bar, 1},
      {"searched below nothing", 3, 0, -0.2, Indicator::bar, 0},
  };
  for (const auto& c : cases) {
    auto in = screenInputs(screenState(Kind::preparingList, "", c.done, c.total));
    // Rows without a fraction leave preparing unset, so their bar comes from the state's own done
    // and total.
    if (c.searched) in.preparing = ListBuild{c.done, c.total, false, c.searched};
    const auto screen = CenterScreen::of(in);
    EXPECT_EQ(screen.indicator, c.indicator) << c.what;
    EXPECT_DOUBLE_EQ(screen.value, c.value) << c.what;
  }
  const auto empty = CenterScreen::of(screenInputs(screenState(Kind::preparingList)));
  ASSERT_EQ(empty.lines.size(), 3u);
  EXPECT_EQ(empty.lines[1].text, "0 sets found so far");

  auto in = screenInputs(screenState(Kind::fetching));
  EXPECT_EQ(CenterScreen::of(in).lines.size(), 1u) << "no count without a running fetch";
  HeaderProgress progress;
  // Progress is set here but its total is still 0, so the screen must stay at one line, just as
  // with no progress at all.
  in.progress = progress;
  EXPECT_EQ(CenterScreen::of(in).lines.size(), 1u) << "no count while the total is 0";
  progress.total = 2000;
  // Assigned again because the change to total above was made to the local variable, after the
  // first assignment.
  in.progress = progress;
  const auto fetching = CenterScreen::of(in);
  ASSERT_GE(fetching.lines.size(), 2u);
  // The expected text comes from the same function the model offers, so this checks that the count
  // reaches the second line, not how it is worded.
  EXPECT_EQ(fetching.lines[1].text, AppModel::progressCount(progress));
  EXPECT_EQ(fetching.buttons.back().title, "Stop");
}

// With textPosts set, the nine kinds in the loop all give the textPosts look, even listProblem and
// preparingList. Fetching is the counterexample and keeps its progress screen.
TEST(CenterScreenTest, ATextPostGroupShowsItsPostsForTheListStatesOnly) {
  widgetApplication();
  CenterView view;
  for (const Kind kind : {Kind::listProblem, Kind::preparingList, Kind::table, Kind::noMatches, Kind::neverUpdated,
                          Kind::emptyOnServer, Kind::nothingFound, Kind::onlyTextPosts, Kind::listStopped}) {
    auto in = screenInputs(screenState(kind));
    in.textPosts = true;
    CenterView::Frame frame;
    frame.screen = CenterScreen::of(in);
    EXPECT_EQ(frame.screen.look, Look::textPosts) << static_cast<int>(kind);
    view.present(frame);
    EXPECT_EQ(view.screen(), view.textPosts());
  }
  // The loop's last frame is still on, so the line is given its text while text posts are on
  // screen and must stay hidden.
  view.newPosts()->present(NewPostsLine::countText(1));
  EXPECT_FALSE(view.newPosts()->isVisibleTo(&view)) << "nothing lies over the text posts";
  auto in = screenInputs(screenState(Kind::fetching));
  in.textPosts = true;
  CenterView::Frame fetching;
  fetching.screen = CenterScreen::of(in);
  EXPECT_EQ(fetching.screen.look, Look::progress) << "fetching shows its own screen";
  view.present(fetching);
  // present() was not called on the line again, so its text has to outlast the time it was hidden
  // and show once the screen changes.
  EXPECT_TRUE(view.newPosts()->isVisibleTo(&view)) << "over other screens the line shows";
}

TEST(CenterScreenTest, OpenSettingsCallsTheWindowsHook) {
  widgetApplication();
  CenterView view;
  int opened = 0;
  // The view is never bound to a model here, so this hook is the one thing a click can reach.
  view.openSettings = [&] { ++opened; };
  CenterView::Frame frame;
  frame.screen = CenterScreen::of(screenInputs(screenState(Kind::problem, "No folder.")));
  view.present(frame);
  view.screenView()->button(QStringLiteral("Open Settings\u2026"))->click();
  EXPECT_EQ(opened, 1);
  // Clicking without a model must neither crash nor reach the settings hook, so the count stays at
  // 1.
  view.screenView()->button(QStringLiteral("Try again"))->click();
  EXPECT_EQ(opened, 1) << "without a model the other buttons do nothing";
}

}  // namespace
}  // namespace plimsa::ui::test
