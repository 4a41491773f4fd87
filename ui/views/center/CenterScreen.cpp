/*
 * Decides what the centre area shows by turning a snapshot of the app model into a plain screen
 * value. The work has two steps: inputsOf copies what the rule needs out of the model, then of
 * picks the look, words and buttons from that copy alone. Since the second step reads neither the
 * model nor the clock, equal inputs give equal screens and a caller can compare them. Small
 * helpers fill the fields shared by message and progress screens, and each state adds its own
 * lines and buttons.
 */
#include "ui/views/center/CenterScreen.h"

#include <algorithm>
#include <chrono>

#include "core/base/Clock.h"
#include "core/base/Brand.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/base/Words.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/settings/AppSettings.h"

namespace plimsa::ui {
namespace {

using Kind = CenterState::Kind;
using Action = CenterScreen::Action;

// Buttons, lines and indicator keep their empty defaults; a state that offers something adds it to
// the returned value.
CenterScreen screenMessage(Kind kind, std::string symbol, std::string title, std::string description) {
  CenterScreen s;
  s.kind = kind;
  s.look = CenterScreen::Look::message;
  s.symbol = std::move(symbol);
  s.title = std::move(title);
  s.description = std::move(description);
  return s;
}

// Title and description stay empty here, because a progress screen carries its words as styled
// lines that the caller sets.
CenterScreen screenProgress(Kind kind, CenterScreen::Indicator indicator) {
  CenterScreen s;
  s.kind = kind;
  s.look = CenterScreen::Look::progress;
  s.indicator = indicator;
  return s;
}

CenterScreen::Button screenButton(std::string title, Action action, bool enabled = true, std::string tip = {}) {
  return {std::move(title), action, enabled, std::move(tip)};
}

// The list states a text-post group shows as its text posts.
bool screenShowsTextPosts(Kind kind) {
  // States that fall to the default, such as fetching, a door state or removing, keep their own
  // screen even for a text-post group.
  switch (kind) {
    case Kind::listProblem:
    case Kind::preparingList:
    case Kind::table:
    case Kind::noMatches:
    case Kind::neverUpdated:
    case Kind::emptyOnServer:
    case Kind::nothingFound:
    case Kind::onlyTextPosts:
    case Kind::listStopped:
      return true;
    default:
      return false;
  }
}

}  // namespace

CenterScreen::Inputs CenterScreen::inputsOf(const AppModel& model) {
  Inputs in;
  in.state = model.centerState();
  in.group = model.selectedGroup();
  // The group is tested before its id is read, so this line must come after the group has been
  // copied in.
  in.textPosts = model.showsList() && in.group && model.textPostGroups().count(in.group->id) > 0;
  in.sampleOffered = !model.session.expired() && !model.demo();
  in.sampleBlocked = model.sampleBlockedReason();
  in.mainIsNewsServer = model.mainIsNewsServer();
  in.doorSentence = model.doorSentence();
  in.canUpdate = model.canUpdate();
  in.nothingOlder = in.group && model.nothingOlder(in.group->id);
  // With no group selected, the words come from the default amount in the settings.
  in.fetchAmount = fetchAmountText(in.group ? model.fetchAmount(*in.group) : model.settings().defaultFetch());
  if (in.group) {
    // Progress is kept per group; only the selected group's entry is copied, and a group without
    // one leaves the field empty.
    const auto& progress = model.progress();
    if (const auto it = progress.find(in.group->id); it != progress.end()) in.progress = it->second;
  }
  // The time is taken here, once, so that the rule itself never reads a clock.
  in.now = unixSeconds();
  // The model must have a browser by now, as the pointer is followed without a test.
  const auto& browser = *model.browser();
  in.preparing = browser.preparing();
  in.byDateAtOnce = browser.byDateAtOnce();
  return in;
}

CenterScreen CenterScreen::of(const Inputs& in) {
  const std::string app = Brand::appName;
  const Kind kind = in.state.kind;
  // Tested ahead of the switch, so that a text-post group shows its posts instead of the table or
  // a message about the list.
  if (in.textPosts && screenShowsTextPosts(kind)) {
    CenterScreen s;
    s.kind = kind;
    s.look = Look::textPosts;
    return s;
  }
  const auto tryDoor = [] { return screenButton("Try again", Action::checkDoor); };
  switch (kind) {
    case Kind::table: {
      CenterScreen s;
      s.kind = kind;
      s.look = Look::table;
      return s;
    }
    case Kind::firstRun: {
      auto s = screenMessage(kind, "tray.and.arrow.down", "Welcome to " + app, "Choose where downloads go to begin.");
      s.buttons = {screenButton("Choose folders\u2026", Action::chooseFolders)};
      return s;
    }
    case Kind::opening: {
      auto s = screenProgress(kind, Indicator::spinner);
      s.lines = {{Words::openingTitle, Style::title3}, {Words::openingHelp(), Style::secondary}};
      return s;
    }
    case Kind::problem: {
      auto s = screenMessage(kind, "exclamationmark.triangle", app + " cannot start yet", in.state.text);
      s.buttons = {screenButton("Open Settings\u2026", Action::openSettings),
                   screenButton("Try again", Action::buildEngine)};
      // A blocked sample still gets its button, greyed out with the reason as its tip. What blocks
      // it is the presence of a reason, so even an empty text would disable the button.
      if (in.sampleOffered) {
        s.buttons.push_back(screenButton(
            "Try the sample server", Action::trySample, !in.sampleBlocked,
            in.sampleBlocked.value_or("Made-up posts from a small server inside " + app +
                                      ". No account or login is needed, and your own settings stay as they are.")));
      }
      return s;
    }
    case Kind::noGroups: {
      auto s = screenMessage(kind, "tray", "No groups yet", "Add a newsgroup to see its posts.");
      s.buttons = {screenButton("Add group\u2026", Action::addGroup)};
      return s;
    }
    case Kind::noSelection:
      return screenMessage(kind, "sidebar.left", "Choose a group", "Pick a group in the list on the left.");
    case Kind::fetching: {
      auto s = screenProgress(kind, Indicator::spinner);
      s.lines = {{"Fetching the list of posts\u2026", Style::body}};
      // Until a total is known there is nothing to count against, and only the title line shows.
      // The third line appears only when progressLine has something to say.
      if (in.progress && in.progress->total > 0) {
        s.lines.push_back({AppModel::progressCount(*in.progress), Style::countLine});
        if (auto line = AppModel::progressLine(*in.progress, in.now)) s.lines.push_back({*line, Style::callout});
      }
      s.buttons = {screenButton("Stop", Action::stopFetch)};
      return s;
    }
    case Kind::noMatches:
      return screenMessage(kind, "magnifyingglass", Words::noMatchesTitle, Words::noMatchesHelp);
    case Kind::doorDown: {
      // With a news server as the main one, the model's own sentence explains the trouble;
      // otherwise the fixed help does.
      auto s = screenMessage(kind, "bolt.horizontal.circle", Words::doorDownTitle,
                             in.mainIsNewsServer ? in.doorSentence : std::string(Words::doorDownHelp));
      s.buttons = {tryDoor()};
      return s;
    }
    case Kind::doorBusy: {
      auto s = screenMessage(kind, "hourglass", Words::doorBusyTitle, Words::doorBusyHelp);
      s.buttons = {tryDoor()};
      return s;
    }
    case Kind::doorRefused: {
      // Both wordings end with the text that came with the state, so the reason given for the
      // refusal is on screen either way.
      auto s = in.mainIsNewsServer
                   ? screenMessage(kind, "person.crop.circle.badge.xmark", Words::doorFailedTitle,
                                   "The news server said: " + in.state.text)
                   : screenMessage(kind, "person.crop.circle.badge.xmark", Words::doorRefusedTitle,
                                   std::string(Words::doorRefusedHelp) + Words::doorRefusedSaid + in.state.text);
      s.buttons = {tryDoor()};
      return s;
    }
    case Kind::doorFailed: {
      auto s = screenMessage(kind, "bolt.horizontal.circle", Words::doorFailedTitle, in.state.text);
      s.buttons = {tryDoor()};
      return s;
    }
    case Kind::neverUpdated: {
      auto s = screenMessage(kind, "arrow.clockwise.circle", Words::neverUpdatedTitle,
                             std::string(Words::neverUpdatedHelp) + " The first time, " + app + " fetches " +
                                 in.fetchAmount + ".");
      // The button is drawn even when updating is not possible now, but greyed out.
      s.buttons = {screenButton("Update", Action::update, in.canUpdate)};
      return s;
    }
    case Kind::emptyOnServer:
      return screenMessage(kind, "tray", Words::emptyOnServerTitle, Words::emptyOnServerHelp);
    case Kind::nothingFound:
    case Kind::onlyTextPosts: {
      // The model words the help: whether older posts may still be there, and what to read.
      auto s = kind == Kind::nothingFound
                   ? screenMessage(kind, "calendar", Words::nothingFoundTitle, in.state.text)
                   : screenMessage(kind, "text.bubble", Words::onlyTextPostsTitle, in.state.text);
      // The page that says the server has nothing older offers no Load older.
      const bool stored = in.group && (in.group->refreshedAt || in.group->segmentCount >= 1);
      // Two separate rules: nothing older removes the button, while a group never refreshed and
      // with no segments, or one that can't update now, keeps it greyed out. With no group, stored
      // is false and the button is greyed out too.
      if (!in.nothingOlder) s.buttons = {screenButton("Load older", Action::loadOlder, in.canUpdate && stored)};
      return s;
    }
    case Kind::listProblem: {
      auto s = screenMessage(kind, "exclamationmark.triangle", Words::listProblemTitle, in.state.text);
      s.buttons = {screenButton("Try again", Action::rebuildList)};
      return s;
    }
    case Kind::preparingList: {
      const auto& build = in.preparing;
      // Tests the build before its share, so the share is read below only when both are there.
      const bool searched = build && build->searched;
      CenterScreen s;
      // A known search share wins over the counts. Without it, a total below 1 gives a spinner,
      // which also keeps the division below from dividing by zero.
      if (searched) {
        s = screenProgress(kind, Indicator::bar);
        // A share outside the bar's range is pulled in: 1.2 shows as 1 and -0.1 as 0.
        s.value = std::clamp(*build->searched, 0.0, 1.0);
      } else if (in.state.total < 1) {
        s = screenProgress(kind, Indicator::spinner);
      } else {
        s = screenProgress(kind, Indicator::bar);
        // 150 of 200 gives 0.75. The casts come first because whole-number division would give 0,
        // and the cap keeps 210 of 200 at a full bar.
        s.value = std::min(static_cast<double>(in.state.done) / static_cast<double>(in.state.total), 1.0);
      }
      // Set after the branches above, since each of them replaces the whole screen value and would
      // discard earlier lines.
      s.lines = {{Words::preparingTitle, Style::title3},
                 {searched ? Words::searchLine(in.state.done, *build->searched)
                           : Words::preparingLine(in.state.done, in.state.total),
                  Style::countLine},
                 {Words::preparingHelp(in.byDateAtOnce), Style::secondary}};
      s.buttons = {screenButton("Stop", Action::stopOpening)};
      return s;
    }
    case Kind::listStopped: {
      auto s = screenMessage(kind, "stop.circle", Words::listStoppedTitle, Words::listStoppedHelp(in.byDateAtOnce));
      s.buttons = {screenButton(Words::prepareAgain, Action::rebuildList)};
      // The second way out is offered only when the list was to be ordered by date at once;
      // otherwise preparing again is the one choice.
      if (in.byDateAtOnce) s.buttons.push_back(screenButton(Words::newestFirst, Action::newestFirst));
      return s;
    }
    case Kind::noSuchGroup: {
      auto s = screenMessage(kind, "questionmark.folder", Words::noSuchGroupTitle,
                             "The news server has no group named \u201c" + in.state.text +
                                 "\u201d. Check the spelling: remove it here and add the right one.");
      // The remove button and the id it acts on are set together, so the button never appears
      // without a group to remove. With no group, only adding one is left.
      if (in.group) {
        s.buttons.push_back(screenButton("Remove this group", Action::removeGroup));
        s.group = in.group->id;
      }
      s.buttons.push_back(screenButton("Add group\u2026", Action::addGroup));
      return s;
    }
    case Kind::removing: {
      // Shows a spinner because only the number of files done so far is used here, with no total
      // to measure it against.
      auto s = screenProgress(kind, Indicator::spinner);
      s.lines = {{Words::removingTitle, Style::body},
                 {groupedNumber(in.state.done) +
                      " files removed so far. The other groups can be used meanwhile.",
                  Style::countLine}};
      return s;
    }
  }
  // Every case above returns, so this blank message is reached only by a value outside the handled
  // states. As the switch has no default, a compiler that checks enums can point out a newly added
  // state.
  return screenMessage(kind, "", "", "");
}

}  // namespace plimsa::ui
