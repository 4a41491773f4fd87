// The large-group tools offscreen: the amount menu's marks and last entry, the large-group
// menu's entries and limits, gap titles, the question before a large fetch and its answers,
// and the coverage bar's marks.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>

#include <algorithm>
#include <limits>
#include <optional>

#include "ui/model/LocaleScope.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/sheets/CoverageLine.h"
#include "ui/views/sheets/LargeGroupViews.h"
#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/sheets/Questions.h"
#include "ui/views/drawing/SnapshotDrawing.h"
#include "ui/views/ViewTest.h"

namespace plimsa::ui::test {
namespace {

// Puts state into a model through settings, a shown group or the held fetch, then reads back what
// the large-group menus, the question and the coverage line make of it. The menu tests fill a
// plain QMenu and compare its entries as strings, so one list checks titles, order, marks and
// enabled state together. Widgets bound to the model follow it through the event loop, so the
// tests call settle() or wait on the loop before they read a widget. Gap titles and bar marks come
// from plain functions and are checked by tables, without a model.
class LargeGroupViewsTest : public ViewTest {
 protected:
  void TearDown() override {
    // The questions object is bound to the model, so it goes before the window and before the base
    // class takes its own state down. The settle() in between lets deletions still waiting in the
    // event loop run while that state stands.
    questions.reset();
    window.reset();
    settle();
    ViewTest::TearDown();
  }


  // The menu's entries as "title" with "[x]" when checked and "(off)" when disabled;
  // sections as "# title", submenus as "> title".
  static std::vector<std::string> entries(QMenu& menu) {
    std::vector<std::string> list;
    for (QAction* action : menu.actions()) {
      if (!action->isVisible()) continue;
      std::string text = action->text().toStdString();
      // A section is a separator with a text. It is listed and left here, so a section never gets
      // a mark or "(off)", whatever its action's state.
      if (action->isSeparator()) {
        list.push_back("# " + text);
        continue;
      }
      if (action->menu<QMenu*>()) text = "> " + text;
      // The order of the suffixes is fixed: an entry both checked and disabled would read "title
      // [x] (off)".
      if (action->isChecked()) text += " [x]";
      if (!action->isEnabled()) text += " (off)";
      list.push_back(text);
    }
    return list;
  }

  std::unique_ptr<QWidget> window;
  std::unique_ptr<Questions> questions;
};

TEST_F(LargeGroupViewsTest, TheAmountMenuMarksTheGroupsAmountOrNamesItLast) {
  LocaleScope english("en_US");
  auto& m = started();
  // Asks the model afresh at each call, so the same lambda shows the effect of each settings
  // change below.
  const auto titles = [&] {
    std::vector<std::string> list;
    for (const auto& entry : UpdateAmountMenu::entries(m)) list.push_back(entry.title + (entry.checked ? " [x]" : ""));
    return list;
  };
  const std::vector<std::string> seven{"Last day", "Last 7 days", "Last 30 days", "Last 90 days",
                                       "Newest 100,000 headers", "Newest 1,000,000 headers",
                                       "Everything the server has"};
  // No group: no mark anywhere.
  auto expected = seven;
  expected.push_back("Other amount\u2026");
  EXPECT_EQ(titles(), expected);

  shownGroup("alt.binaries.amounts");
  // Seven days is one of the fixed entries, at index 1 of the list. The mark goes there and the
  // last entry keeps its plain title.
  settings->fetchKind.set("days");
  settings->daysToFetch.set(7);
  expected = seven;
  expected[1] += " [x]";
  expected.push_back("Other amount\u2026");
  EXPECT_EQ(titles(), expected) << "a group on 7 days";

  // No fixed entry stands for 14 days, so the last one carries both the amount and the mark.
  // Exactly one entry is marked either way.
  settings->daysToFetch.set(14);
  expected = seven;
  expected.push_back("Other amount\u2026 (now: " + fetchAmountText(FetchAmount::days(14)) + ") [x]");
  EXPECT_EQ(titles(), expected) << "a group on 14 days";

  // The menu drawn: a section with the header, the entries marked as above.
  QMenu menu;
  bool other = false;
  UpdateAmountMenu::fill(&menu, nullptr, model, [&] { other = true; });
  const auto drawn = entries(menu);
  // One section, seven fixed amounts and the "Other amount" entry make nine. The ASSERT guards
  // front() and back() on the next lines.
  ASSERT_EQ(drawn.size(), 9u);
  EXPECT_EQ(drawn.front(), "# Fetch and remember for this group");
  EXPECT_EQ(drawn.back(), expected.back());
  // The last entry sets no amount itself: triggering it runs the callback given to fill(), which
  // is where a caller opens its own sheet.
  menu.actions().back()->trigger();
  EXPECT_TRUE(other);
}

// A section's title is not cut: the menu is wide enough for it beside entries that are
// shorter, in both the amount and the large-group menu, drawn in the pictures' look.
TEST_F(LargeGroupViewsTest, TheMenusAreWideEnoughForTheirSectionTitles) {
  const auto look = std::make_unique<SnapshotLook>();
  started();
  shownGroup("alt.binaries.sections");
  const std::function<void(QMenu*)> fills[] = {
      [&](QMenu* menu) { UpdateAmountMenu::fill(menu, nullptr, model, [] {}); },
      [&](QMenu* menu) { LargeGroupMenu::fill(menu, nullptr, model, [] {}); },
  };
  for (const auto& fill : fills) {
    QMenu menu;
    fill(&menu);
    // The row is measured on a menu that is up and has had its events handled, so the width
    // compared is the one it is shown with.
    menu.popup(QPoint(0, 0));
    settle();
    QAction* section = menu.actions().front();
    ASSERT_TRUE(section->isSeparator());
    // The style draws the title 5 points in from each end of its row.
    const int needed = menu.fontMetrics().horizontalAdvance(section->text()) + 2 * 5;
    EXPECT_GE(menu.actionGeometry(section).width(), needed) << section->text().toStdString();
    menu.hide();
  }
}

TEST_F(LargeGroupViewsTest, WithNoGroupTheLargeGroupMenuOffersOnlyFetchDates) {
  started();
  QMenu menu;
  bool dates = false;
  LargeGroupMenu::fill(&menu, nullptr, model, [&] { dates = true; });
  // What needs a group is listed but disabled, so the menu keeps its shape whether or not a group
  // is shown. Only the dates entry and the limit submenu stay enabled.
  EXPECT_EQ(entries(menu), (std::vector<std::string>{"# Any part of the group", "Fetch Dates\u2026",
                                                     "Go to Date\u2026 (off)", "Load Newer (off)",
                                                     "Load Older From Here (off)", "Header Counts\u2026 (off)",
                                                     "Clear Older Than\u2026 (off)", "> Header Limit"}));
  // Index 0 is the section, so the first real entry is at 1.
  menu.actions()[1]->trigger();
  EXPECT_TRUE(dates);
  QMenu* limits = menu.actions().back()->menu<QMenu*>();
  ASSERT_NE(limits, nullptr);
  // The first entry is a disabled note, which puts each limit one place further down. With no
  // group shown the mark stands on "No limit".
  EXPECT_EQ(entries(*limits),
            (std::vector<std::string>{"Stops fetching when the group holds this many; nothing is removed (off)",
                                      "No limit [x]", "5 million", "20 million", "100 million", "1 billion"}));
}

TEST_F(LargeGroupViewsTest, AGroupsLimitIsMarkedAndChoosingOneStoresIt) {
  auto& m = started();
  const auto id = shownGroup("alt.binaries.capped");
  QMenu menu;
  // The callback belongs to "Fetch Dates", which this test never triggers, so none is given.
  LargeGroupMenu::fill(&menu, nullptr, model, nullptr);
  QMenu* limits = menu.actions().back()->menu<QMenu*>();
  ASSERT_NE(limits, nullptr);
  limits->actions()[3]->trigger();  // "20 million", after the note and "No limit" and "5 million"
  // The limit is not there as soon as trigger() returns, so the loop runs until the selected
  // group's row carries it. The row is tested first because there may be no selected group at a
  // given moment.
  ASSERT_TRUE(loop.until([&] { return m.selectedGroup() && m.selectedGroup()->headerCap == 20'000'000; },
                         "the limit to be stored"));
  // A second menu is filled, so its mark can only come from the stored limit and not from the
  // click on the first menu's entry.
  QMenu again;
  LargeGroupMenu::fill(&again, nullptr, model, nullptr);
  const auto marked = entries(*again.actions().back()->menu<QMenu*>());
  EXPECT_EQ(marked[3], "20 million [x]");
  EXPECT_EQ(marked[1], "No limit");
  // Storing a limit must leave the same group selected.
  EXPECT_EQ(id, m.selectedGroup()->id);
}

TEST_F(LargeGroupViewsTest, TheGapMenuListsTheFirstTwelveGaps) {
  LocaleScope english("en_US");
  started();
  std::vector<StoredRange> gaps;
  // Twenty separate ranges: 1 to 50, 101 to 150 and so on up to 1901 to 1950. Each has its own
  // title, so the comparison below also catches a wrong order or a wrong starting point.
  for (int i = 0; i < 20; ++i) gaps.emplace_back(i * 100 + 1, i * 100 + 50);
  QMenu menu;
  LargeGroupMenu::fillGaps(&menu, gaps, model);
  ASSERT_EQ(menu.actions().size(), 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(menu.actions()[i]->text().toStdString(), gapTitle(gaps[static_cast<std::size_t>(i)]));
}

TEST(GapTitleTest, DatesOrNumbersThenAboutTheHeaderCount) {
  LocaleScope english("en_US");
  // This is a plain TEST without the fixture, so it asks for the application itself.
  widgetApplication();
  // A default-built QLocale copies the current default. It is kept so that the last line can put
  // it back, since the default is shared by the whole process.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // Formats in local time. The two moments are noon UTC, which is the same calendar day in zones
  // from UTC-12 to just short of UTC+12.
  const auto dayText = [](std::int64_t s) {
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(s), QStringLiteral("d MMM yyyy")).toStdString();
  };
  constexpr std::int64_t june = 1'717'243'200;  // 1 June 2024, 12:00 UTC
  constexpr std::int64_t july = 1'719'835'200;  // 1 July 2024, 12:00 UTC
  struct Case {
    StoredRange gap;
    std::string expected;
  };
  // The count takes in both ends: 1,000 to 2,000 is 2,000 - 1,000 + 1 = 1,001 headers, and 7 to 7
  // is one, in the singular. Dates replace the article numbers as soon as one of them is known,
  // and a single date gives "newer than" or "older than". The widest range holds more numbers than
  // 64 signed bits can count, so its amount stays at the largest value instead of wrapping round
  // to a negative one.
  const Case cases[] = {
      {StoredRange(1000, 2000), "articles 1,000\u20132,000, about 1,001 headers"},
      {StoredRange(7, 7), "articles 7\u20137, about 1 header"},
      {StoredRange(1, 12345, june, july), dayText(june) + " \u2013 " + dayText(july) + ", about 12,345 headers"},
      {StoredRange(1, 3, june, std::nullopt), "newer than " + dayText(june) + ", about 3 headers"},
      {StoredRange(1, 3, std::nullopt, july), "older than " + dayText(july) + ", about 3 headers"},
      {StoredRange(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()),
       "articles " + groupedNumber(std::numeric_limits<std::int64_t>::min()) + "\u2013" +
           groupedNumber(std::numeric_limits<std::int64_t>::max()) + ", " +
           headerAmountText(std::numeric_limits<std::int64_t>::max(), true)},
  };
  for (const auto& c : cases) EXPECT_EQ(gapTitle(c.gap), c.expected);
  // The expected titles are built with dayText too, so this pins the helper to a text written out
  // by hand.
  EXPECT_EQ(dayText(june), "1 Jun 2024");
  // A failed EXPECT does not leave the test, so the old default comes back after a wrong title as
  // well.
  QLocale::setDefault(before);
}

TEST_F(LargeGroupViewsTest, TheQuestionOffersWhatFitsAndEscapeFetchesNothing) {
  LocaleScope english("en_US");
  auto& m = started();
  // Builds an estimate on one side or the other of the free space. Fitting means 1,000 bytes
  // against 10^15 free; otherwise 50,000,000,000 bytes are needed and only a little over the log's
  // room is free.
  const auto estimate = [](std::int64_t headers, bool fits) {
    FetchEstimate e;
    e.headers = headers;
    e.bytesPerHeader = 10;
    if (fits) {
      e.bytes = 1000;
      e.free = 1'000'000'000'000'000;
    } else {
      // Room for 1,200,000 headers of 10 bytes beside the log's room.
      e.bytes = 50'000'000'000;
      // 1,200,000 headers of 10 bytes are 12,000,000 bytes, which the 13,464,001 bytes left beside
      // the log's room can take. The "does not fit" case expects that very count on its button.
      e.free = FetchEstimate::logRoom + 13'464'001;
    }
    return e;
  };
  const auto pending = [&](std::int64_t count, std::optional<FetchEstimate> e) {
    PendingFetch p;
    p.groupID = 1;
    p.groupName = "alt.binaries.large";
    p.count = count;
    p.estimate = std::move(e);
    return p;
  };
  // An empty list means that no question is asked at all, as a question always has buttons in the
  // cases below.
  const auto buttons = [&] {
    std::vector<std::string> texts;
    if (const auto q = LargeFetchQuestion::of(m)) {
      for (const auto& b : q->buttons) texts.push_back(b.text.toStdString());
    }
    return texts;
  };
  EXPECT_EQ(LargeFetchQuestion::of(m), std::nullopt) << "nothing held, nothing asked";

  struct Case {
    const char* why;
    PendingFetch held;
    std::vector<std::string> buttons;
  };
  // "Fetch newest 50,000,000" is offered only above that number: 60,000,000 brings it and exactly
  // 50,000,000 does not, since it would fetch the same as "Fetch all". Without room "Fetch all"
  // gives way to the count that fits. Without an estimate nothing is known against the fetch, so
  // "Fetch all" stays.
  const Case cases[] = {
      {"fits, more than fifty million", pending(60'000'000, estimate(60'000'000, true)),
       {"Fetch all", "Fetch newest 50,000,000", "Cancel"}},
      {"fits, fifty million", pending(50'000'000, estimate(50'000'000, true)), {"Fetch all", "Cancel"}},
      {"does not fit", pending(5'000'000, estimate(5'000'000, false)), {"Fetch what fits (1,200,000 headers)", "Cancel"}},
      {"no estimate", pending(5'000'000, std::nullopt), {"Fetch all", "Cancel"}},
  };
  for (const auto& c : cases) {
    // The held fetch is set directly, so the question is worked out from the model's value alone,
    // without a window and without a fetch having been asked for.
    m.pendingLargeFetch.set(c.held);
    EXPECT_EQ(buttons(), c.buttons) << c.why;
    const auto q = LargeFetchQuestion::of(m);
    // Has to be an ASSERT, as the optional is dereferenced on the next lines.
    ASSERT_TRUE(q) << c.why;
    EXPECT_EQ(q->title, "Fetch this many headers?");
    // The message must be the model's own sentence for the same count, name and estimate, so the
    // wording is kept in one place.
    EXPECT_EQ(q->message.toStdString(), AppModel::largeFetchQuestion(c.held.count, c.held.groupName, c.held.estimate));
  }

  // Asked in the window: Escape lets the fetch go and starts nothing.
  window = std::make_unique<QWidget>();
  questions = std::make_unique<Questions>(window.get());
  // Without a Qt parent the unique_ptr is the sole owner. A parent would also delete its children,
  // and the object would then have two owners.
  questions->setParent(nullptr);
  questions->bind(model);
  m.pendingLargeFetch.set(pending(60'000'000, estimate(60'000'000, true)));
  settle();
  QMessageBox* box = questions->box();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Fetch this many headers?");
  // The key goes straight to the box, so the test does not depend on which window has the focus
  // offscreen.
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(box, &key);
  settle();
  // Escape must both empty the held value and start no refresh. A value left in place would keep
  // the question open, and a running refresh would mean that Escape counted as consent.
  EXPECT_EQ(m.pendingLargeFetch.peek(), std::nullopt);
  EXPECT_EQ(m.runningRefreshes(), 0u);
  EXPECT_EQ(questions->box(), nullptr);
}

TEST(CoverageBarTest, MarksSitWhereTheirNumbersLie) {
  struct Case {
    const char* why;
    GroupCoverage coverage;
    std::vector<CoverageBar::Mark> marks;
  };
  const auto of = [](std::int64_t low, std::int64_t high, std::vector<StoredRange> ranges) {
    return GroupCoverage(low, high, std::move(ranges), {});
  };
  constexpr auto top = std::numeric_limits<std::int64_t>::max();
  constexpr auto bottom = std::numeric_limits<std::int64_t>::min();
  // A mark starts at (lo - low) / span of the width and is as wide as its share of the span, but
  // never under 1. For 501 to 1,000 in a group of 1 to 1,000 that is 500 / 1,000 of 120, so it
  // starts at 60 and is 60 wide. The span counts both ends and is at least 1, so 5 to 5 fills the
  // bar and high below low does not divide by zero or less. For the widest group high - low does
  // not fit in 64 signed bits, yet the mark from 0 up must still begin in the middle.
  const Case cases[] = {
      {"the newer half", of(1, 1000, {StoredRange(501, 1000)}), {{60, 60}}},
      {"one article of millions is still a point", of(1, 5'000'000, {StoredRange(7, 7)}), {{120.0 * 6 / 5'000'000, 1}}},
      {"a range beyond the group is cut to it", of(1, 100, {StoredRange(51, 400)}), {{60, 60}}},
      {"a range wholly outside is a point at the clamped place", of(1, 100, {StoredRange(500, 600)}), {{120 * 4.99, 1}}},
      {"low equal to high spans one", of(5, 5, {StoredRange(5, 5)}), {{0, 120}}},
      {"high below low spans one", of(10, 3, {StoredRange(3, 10)}), {{0, 1}}},
      {"the widest numbers do not overflow", of(bottom, top, {StoredRange(0, top)}), {{60, 60}}},
  };
  for (const auto& c : cases) {
    const auto marks = CoverageBar::marks(c.coverage, 120);
    // The sizes have to agree before the loop indexes both lists with the same i.
    ASSERT_EQ(marks.size(), c.marks.size()) << c.why;
    for (std::size_t i = 0; i < marks.size(); ++i) {
      EXPECT_NEAR(marks[i].x, c.marks[i].x, 1e-6) << c.why;
      EXPECT_NEAR(marks[i].width, c.marks[i].width, 1e-6) << c.why;
    }
  }
}

// On both roads: the library keeps its own record of the ranges it holds, an archive keeps
// its windows beside its rows.
class CoverageLineRoadsTest : public LargeGroupViewsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CoverageLineRoadsTest, TheCoverageLineShowsTheSentenceAndAGapMenuWhileGapsRemain) {
  LocaleScope english("en_US");
  // Present only for the parameter false, the library run. It is made before the model starts and
  // lives to the end of the test.
  std::optional<LibraryRoad> road;
  if (!GetParam()) road.emplace();
  auto& m = started();
  CoverageLine line;
  line.bind(model);
  // The line is bound before a group is shown, so everything it shows later has to come from
  // following the model.
  settle();
  EXPECT_TRUE(line.isHidden()) << "no group, no line";

  const auto id = shownGroup("alt.binaries.covered", 40);
  m.fetchArticles(21, 40);
  run(m.waitForAllRefreshes());
  // The order matters: first the fetch ends, then the coverage is read again, then the bound line
  // gets its turn in the event loop.
  run(m.reloadCoverage(id));
  settle();
  EXPECT_TRUE(line.isHidden()) << "one range without gaps has nothing to say";
  EXPECT_EQ(AppModel::coverageLine(m.coverage().at(id)), std::nullopt);

  // Articles 1 to 5 beside 21 to 40 leave 6 to 20 unfetched between two ranges, which is the gap
  // the line should now speak of.
  m.fetchArticles(1, 5);
  run(m.waitForAllRefreshes());
  run(m.reloadCoverage(id));
  settle();
  // A reference into the model's own map. It is used only before update() below starts another
  // fetch.
  const auto& coverage = m.coverage().at(id);
  // Only for the failure message, so that a missing gap shows at once which ranges were held.
  const auto described = [](const GroupCoverage& c) {
    std::string text = "low " + std::to_string(c.low) + " high " + std::to_string(c.high) + " ranges";
    for (const auto& r : c.ranges) text += " " + std::to_string(r.lo) + "-" + std::to_string(r.hi);
    text += " gaps";
    for (const auto& g : c.gaps) text += " " + std::to_string(g.lo) + "-" + std::to_string(g.hi);
    return text;
  };
  ASSERT_FALSE(coverage.gaps.empty()) << described(coverage);
  EXPECT_FALSE(line.isHidden());
  EXPECT_EQ(line.sentence()->text().toStdString(), AppModel::coverageLine(coverage).value_or(""));
  EXPECT_EQ(line.sentence()->toolTip(), plainToolTip(line.sentence()->text()));
  EXPECT_FALSE(line.gapButton()->isHidden());
  EXPECT_EQ(line.gapButton()->text(), "Fetch a gap");
  EXPECT_TRUE(line.gapButton()->isEnabled());
  // Emitted by hand in place of opening the menu, so the entries are read as they stand at that
  // moment without a popup on the screen.
  emit line.gapMenu()->aboutToShow();
  ASSERT_EQ(line.gapMenu()->actions().size(), static_cast<qsizetype>(std::min<std::size_t>(coverage.gaps.size(), 12)));
  EXPECT_EQ(line.gapMenu()->actions().front()->text().toStdString(), gapTitle(coverage.gaps.front()));
  EXPECT_EQ(line.bar()->coverage(), coverage);
  {
    // Narrow, the sentence takes more lines, whole, rather than being cut short.
    const auto look = std::make_unique<SnapshotLook>();
    auto* narrow = new CoverageLine;
    narrow->bind(model);
    settle();
    const auto host = SnapshotDrawing::host(narrow, QSize(560, 160), snapshotAppearances[0], true);
    SnapshotDrawing::layOut(host.get());
    // Each layout fault becomes a failure of its own, naming the widget, so one run shows them
    // all.
    for (const auto& finding : LayoutCheck::findings(host.get()))
      ADD_FAILURE() << finding.widget.toStdString() << " " << finding.fault.toStdString();
    EXPECT_EQ(narrow->sentence()->text(), line.sentence()->text());
    // A sentence on one line is about one line spacing high, so a greater height shows that it
    // wrapped.
    EXPECT_GT(narrow->sentence()->height(), narrow->sentence()->fontMetrics().lineSpacing()) << "more than one line";
  }

  // While a fetch of the group runs the menu is off; the bar and the sentence stay.
  news.setOverviewDelay([](std::int64_t, std::int64_t) { return 1000.0; });
  m.update();
  // The delay holds the server's answer back. Waiting until one is held makes sure that the fetch
  // is really under way when the button is checked.
  ASSERT_TRUE(loop.until([&] { return news.answersHeld() >= 1; }, "the fetch to ask for headers"));
  settle();
  EXPECT_FALSE(m.canUpdate());
  EXPECT_FALSE(line.gapButton()->isEnabled());
  EXPECT_FALSE(line.isHidden());
  // The delay goes to zero first, so that headers asked for from now on are not held. Moving the
  // clock 1,001 seconds then passes the 1,000 of the answer already waiting, and the fetch can
  // end.
  news.setOverviewDelay([](std::int64_t, std::int64_t) { return 0.0; });
  newsClock->advance(std::chrono::seconds(1001));
  run(m.waitForAllRefreshes());
  // Shows that the run took the road it is named for: the group has an archive location on the
  // archive road and none on the library road.
  EXPECT_EQ(run(m.engine()->archiveLocation(id)).has_value(), GetParam());
}

// Runs the test once for each road and names the runs "Library" and "Archive" instead of by
// number, so a failure tells which road broke.
INSTANTIATE_TEST_SUITE_P(BothRoads, CoverageLineRoadsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Archive" : "Library");
                         });

}  // namespace
}  // namespace plimsa::ui::test
