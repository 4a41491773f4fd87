// The status bar offscreen: what each line shows for every door state and for a running
// fetch at each level, and the bar itself over a started model: one line at the widths a
// window gives it, and the activity popover that follows the model's flag both ways.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>

#include "core/base/text/Decimal.h"
#include "testsupport/FakeNNTPServer.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/base/Formatting.h"
#include "ui/views/status/ActivityViews.h"
#include "ui/views/status/StatusBar.h"
#include "ui/views/ViewTest.h"
#include "ui/views/window/ViewThatFits.h"
#include "ui/views/WidgetApp.h"

namespace plimsa::ui::test {
namespace {

using Kind = DoorState::Kind;
using Dot = StatusLine::Dot;

TEST(StatusLineTest, EachDoorStateHasItsDotSentenceAndTryAgain) {
  struct Case {
    Kind door;
    Dot dot;
    bool tryAgain;
  };
  const Case cases[] = {
      {Kind::ready, Dot::green, false},     {Kind::refused, Dot::red, true},   {Kind::failed, Dot::red, true},
      {Kind::notRunning, Dot::red, true},   {Kind::unknown, Dot::orange, true}, {Kind::checking, Dot::orange, false},
      {Kind::busy, Dot::orange, true},
  };
  for (const auto& c : cases) {
    StatusLine::Inputs in;
    in.door = c.door;
    in.doorSentence = "the door's sentence";
    in.engine = true;
    for (int level = 0; level < 3; ++level) {
      const auto line = StatusLine::contentOf(in, level);
      const auto why = "door " + std::to_string(static_cast<int>(c.door)) + " level " + std::to_string(level);
      EXPECT_EQ(line.dot, c.dot) << why;
      EXPECT_EQ(line.dotHelp, "the door's sentence") << why;
      // Every line says where the server stands; a narrower one cuts the sentence short.
      EXPECT_EQ(line.sentence, "the door's sentence") << why;
      EXPECT_EQ(line.tryAgain, c.tryAgain) << why;
      EXPECT_TRUE(line.activity) << why;
    }
    // Before the engine exists there is nothing to try again and no activity.
    in.engine = false;
    const auto before = StatusLine::contentOf(in, 0);
    EXPECT_FALSE(before.tryAgain);
    EXPECT_FALSE(before.activity);
  }
}

// The inputs of a ready door with a group selected: its note and its list's count.
StatusLine::Inputs readyWithGroup(std::string doorSentence, std::string note, std::int64_t listCount) {
  StatusLine::Inputs in;
  in.door = Kind::ready;
  in.doorSentence = std::move(doorSentence);
  in.engine = true;
  in.group = true;
  in.note = std::move(note);
  in.listCount = listCount;
  return in;
}

// The room of `line`, `width` wide, that none of its parts shown takes.
int emptyRoom(const StatusLine& line, int width) {
  int used = 0;
  int parts = 0;
  for (QWidget* part : line.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (part->isHidden()) continue;
    used += part->width();
    ++parts;
  }
  return width - used - line.layout()->spacing() * (parts - 1);
}

// The line's room goes to its texts before either is cut: at every width from the narrowest
// the line can be to more than it wants, the door sentence and the note show whole while
// they fit; once one of them is cut, no room of the line is left empty.
TEST(StatusLineTest, RoomGoesToTheTextsBeforeEitherIsCut) {
  widgetApplication();
  LocaleScope english("en_US");
  const StatusLine::Inputs in =
      readyWithGroup("News server Stand-in News ready (127.0.0.1:11121)", "Fetched 22,030 numbers in 3 seconds.", 1200);
  StatusLine line(0);
  line.setContent(StatusLine::contentOf(in, 0), ActivitySnapshot{}, std::string("alt.binaries.veldrian"), 0);
  line.ensurePolished();
  const int wanted = line.sizeHint().width();
  const int least = line.minimumSizeHint().width();
  ASSERT_LT(least, wanted);
  int cutWidths = 0;
  for (int width = least; width <= wanted + 40; width += 4) {
    line.resize(width, line.sizeHint().height());
    // A line never shown lays out when told to, at the size it was given.
    line.layout()->setGeometry(line.rect());
    const int empty = emptyRoom(line, width);
    const bool sentenceCut = line.sentence()->shownText() != line.sentence()->text();
    const bool noteCut = line.note()->shownText() != line.note()->text();
    if (width >= wanted) {
      EXPECT_FALSE(sentenceCut || noteCut) << width << ": the whole line fits";
    }
    if (sentenceCut || noteCut) {
      ++cutWidths;
      EXPECT_EQ(empty, 0) << width << ": " << line.sentence()->shownText().toStdString() << " | "
                          << line.note()->shownText().toStdString();
    }
  }
  EXPECT_GT(cutWidths, 0) << "the widths tried include ones where a text must be cut";
}

// The bar's choice of line with a long door sentence and a long note: where both fit, both
// show whole; where they do not, the full line stays as long as the sentence can give way,
// the note whole and the sentence cut in the room the note leaves, none of it empty; below
// that the narrower line leaves the set count out and keeps the sentence, cut.
TEST(StatusBarAllotmentTest, TheDoorSentenceTakesTheRoomTheNoteLeavesBeforeItIsLeftOut) {
  widgetApplication();
  LocaleScope english("en_US");
  const StatusLine::Inputs in =
      readyWithGroup("News server Local INN on the machine in the corner ready (news.corner.example.invalid:11121)",
                     "Fetched 22,030 numbers in 3 seconds; 1,204 of them were new and 18 were left out as too old.", 1200);
  StatusBar bar;
  for (int level = 0; level < StatusLine::levels; ++level)
    bar.line(level)->setContent(StatusLine::contentOf(in, level), ActivitySnapshot{}, std::string("alt.binaries.x"), 0);
  bar.ensurePolished();
  StatusLine* full = bar.line(0);
  const int wanted = full->sizeHint().width();
  const int enough = full->enoughWidth();
  ASSERT_LT(enough, wanted);
  const QString sentence = QString::fromUtf8(in.doorSentence.c_str());
  const QString note = QString::fromUtf8(in.note->c_str());
  struct Case {
    int width;
    int level;
    bool sentenceWhole;
  };
  const Case cases[] = {
      {wanted + 200, 0, true}, {wanted, 0, true},         {(wanted + enough) / 2, 0, false},
      {enough + 8, 0, false},  {enough, 0, false},         {enough - 40, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + " (wanted " + std::to_string(wanted) + ", enough " +
                 std::to_string(enough) + ")");
    bar.resize(c.width + 2 * StatusBar::padX, bar.sizeHint().height());
    bar.show();
    QApplication::processEvents();
    ASSERT_EQ(bar.levels()->width(), c.width);
    ASSERT_EQ(bar.levels()->chosen(), c.level);
    StatusLine* shown = bar.shown();
    EXPECT_EQ(shown->note()->shownText(), note) << "the note is a sentence, always whole";
    if (c.sentenceWhole) {
      EXPECT_EQ(shown->sentence()->shownText(), sentence);
    } else {
      const QString cut = shown->sentence()->shownText();
      EXPECT_TRUE(cut.endsWith(QChar(0x2026)) && sentence.startsWith(cut.chopped(1))) << cut.toStdString();
      EXPECT_EQ(emptyRoom(*shown, c.width), 0) << "no room left empty while the sentence is cut";
    }
    EXPECT_EQ(shown->setCount()->isHidden(), c.level != 0);
  }
}

// The bar keeps the door sentence at every width and level, cut short only where no room of
// the line is left empty; a note stays whole, and is left out only where the line that shows
// it does not fit. A finished download's long note, a running fetch, and a door that failed
// with a note.
TEST(StatusBarAllotmentTest, ASentenceIsCutBeforeItIsLeftOutAndNoRoomStaysEmptyMeanwhile) {
  widgetApplication();
  LocaleScope english("en_US");
  const auto base = [] {
    StatusLine::Inputs in;
    in.door = Kind::ready;
    in.doorSentence = "News server Local INN ready (127.0.0.1:11107)";
    in.engine = true;
    in.group = true;
    in.listCount = 8067;
    return in;
  };
  auto noted = base();
  noted.note = "\u201CHoliday pictures from the lake in autumn\u201D is downloaded and unpacked into "
               "\u201CHoliday pictures from the lake in autumn (2)\u201D.";
  auto fetching = base();
  HeaderProgress progress;
  progress.scanned = 4100;
  progress.total = 19250;
  progress.rows = 4100;
  progress.fetchRate = 222;
  fetching.progress = progress;
  auto failed = base();
  failed.door = Kind::failed;
  failed.doorSentence = "The news server Local INN did not answer in time.";
  failed.upkeepNote = "Checked 12 downloads; 2 were missing files and were paused.";
  struct State {
    const char* what;
    StatusLine::Inputs in;
  };
  for (const State& state : {State{"a long note", noted}, State{"a fetch", fetching}, State{"a failed door", failed}}) {
    StatusBar bar;
    for (int level = 0; level < StatusLine::levels; ++level) {
      bar.line(level)->setContent(StatusLine::contentOf(state.in, level), ActivitySnapshot{}, std::string("alt.x"), 0);
    }
    bar.ensurePolished();
    bar.show();
    for (int width = 320; width <= 1400; width += 20) {
      SCOPED_TRACE(std::string(state.what) + ", width " + std::to_string(width));
      bar.resize(width + 2 * StatusBar::padX, bar.sizeHint().height());
      QApplication::processEvents();
      StatusLine* shown = bar.shown();
      ASSERT_NE(shown, nullptr);
      const QString sentence = QString::fromStdString(state.in.doorSentence);
      EXPECT_TRUE(shown->sentence()->isVisible()) << "level " << shown->level() << ": the door sentence is left out";
      EXPECT_EQ(shown->sentence()->text(), sentence);
      // A note is a sentence, whole or left out; left out only where the line that shows it
      // whole does not fit.
      const bool hasNote = !state.in.progress && (state.in.note || state.in.upkeepNote);
      if (hasNote && !shown->note()->isVisible()) {
        EXPECT_GT(bar.line(1)->enoughWidth(), bar.levels()->width()) << "level " << shown->level() << ": the note is left out";
      }
      if (shown->note()->isVisible()) EXPECT_EQ(shown->note()->shownText(), shown->note()->text());
      const bool cut = shown->sentence()->shownText() != sentence;
      if (cut) {
        EXPECT_LE(emptyRoom(*shown, bar.levels()->width()), 0)
            << "level " << shown->level() << ": " << shown->sentence()->shownText().toStdString() << " | "
            << shown->note()->shownText().toStdString();
      }
    }
  }
}

// A failed unpack's line is a sentence too, and the activity's warning gives way only after
// the door sentence: at every width the full line is chosen for, the warning shows whole and
// the door sentence takes what is left; on the narrowest line at the bar's least width the
// warning is cut, and a long one does not make that least width wider.
TEST(StatusBarAllotmentTest, TheActivityWarningKeepsItsRoomBeforeTheDoorSentence) {
  widgetApplication();
  LocaleScope english("en_US");
  StatusLine::Inputs in =
      readyWithGroup("News server Stand-in News ready (127.0.0.1:11121)", "29 new headers, 2 new sets.", 2);
  in.warning = true;
  const auto barWith = [&in](const std::string& event) {
    auto bar = std::make_unique<StatusBar>();
    ActivitySnapshot snapshot;
    snapshot.event = event;
    for (int level = 0; level < StatusLine::levels; ++level)
      bar->line(level)->setContent(StatusLine::contentOf(in, level), snapshot, std::string("alt.binaries.x"), 0);
    bar->ensurePolished();
    return bar;
  };
  const std::string event = "Unpack: \u201Choliday.zip.001\u201D does not start like an archive";
  const auto bar = barWith(event);
  // Measured as shown, in the bar's own font.
  bar->show();
  QApplication::processEvents();
  StatusLine* full = bar->line(0);
  const int wanted = full->sizeHint().width();
  const int enough = full->enoughWidth();
  ASSERT_LT(enough, wanted);
  const QString warning = QString::fromUtf8(event.c_str());
  const QString sentence = QString::fromUtf8(in.doorSentence.c_str());
  for (const int width : {wanted + 100, wanted, (wanted + enough) / 2, enough + 8, enough}) {
    SCOPED_TRACE("width " + std::to_string(width) + " (wanted " + std::to_string(wanted) + ", enough " +
                 std::to_string(enough) + ")");
    bar->resize(width + 2 * StatusBar::padX, bar->sizeHint().height());
    bar->show();
    QApplication::processEvents();
    ASSERT_EQ(bar->levels()->chosen(), 0);
    StatusLine* shown = bar->shown();
    EXPECT_EQ(shown->activity()->line()->warning()->shownText().toStdString(), event);
    const QString cut = shown->sentence()->shownText();
    if (width >= wanted) {
      EXPECT_EQ(cut, sentence);
    } else {
      EXPECT_TRUE(cut.endsWith(QChar(0x2026)) && sentence.startsWith(cut.chopped(1))) << cut.toStdString();
      EXPECT_EQ(emptyRoom(*shown, width), 0) << "no room left empty while the sentence is cut";
    }
  }
  // No room at all: the narrowest line at its least width cuts the warning, with the whole in
  // the activity panel; a warning of 300 letters asks for no more width than one of 20.
  StatusLine narrowest(StatusLine::levels - 1);
  ActivitySnapshot failed;
  failed.event = event;
  narrowest.setContent(StatusLine::contentOf(in, StatusLine::levels - 1), failed, std::string("alt.binaries.x"), 0);
  narrowest.ensurePolished();
  narrowest.resize(narrowest.minimumSizeHint().width(), narrowest.sizeHint().height());
  narrowest.layout()->setGeometry(narrowest.rect());
  const QString cut = narrowest.activity()->line()->warning()->shownText();
  EXPECT_TRUE(cut.isEmpty() || (cut.endsWith(QChar(0x2026)) && warning.startsWith(cut.chopped(1)))) << cut.toStdString();
  std::string longEvent = "Unpack:";
  while (longEvent.size() < 300) longEvent += " it does not start like an archive";
  EXPECT_EQ(barWith(longEvent)->minimumSizeHint().width(), barWith("Unpack: no rar here")->minimumSizeHint().width());
}

TEST(StatusLineTest, ARunningFetchShowsItsBarAndCountInsteadOfTheNotes) {
  LocaleScope english("en_US");
  const auto fetching = [](std::int64_t scanned, std::int64_t total) {
    StatusLine::Inputs in;
    in.door = Kind::ready;
    in.engine = true;
    in.group = true;
    in.flash = "a flash";
    in.note = "a note";
    HeaderProgress p;
    p.scanned = scanned;
    p.total = total;
    in.progress = p;
    return in;
  };
  struct Case {
    const char* why;
    StatusLine::Inputs in;
    int level;
    std::optional<double> bar;
    int barWidth;
    bool count;
  };
  auto warned = fetching(50, 100);
  warned.warning = true;
  const Case cases[] = {
      {"half way", fetching(50, 100), 0, 0.5, 120, true},
      {"a total of 0 is an empty bar, and the count stays even when narrow", fetching(10, 0), 2, 0.0, 60, true},
      {"more scanned than the total is a full bar, never more", fetching(300, 100), 1, 1.0, 120, true},
      {"narrow with a known total drops the count", fetching(50, 100), 2, 0.5, 60, false},
      {"narrow with a warning drops the bar", warned, 2, std::nullopt, 0, false},
      {"a warning at level 1 keeps the bar", warned, 1, 0.5, 120, true},
      {"numbers near the largest do not wrap", fetching(std::numeric_limits<std::int64_t>::max(), 3), 0, 1.0, 120, true},
  };
  for (const auto& c : cases) {
    const auto line = StatusLine::contentOf(c.in, c.level);
    EXPECT_EQ(line.bar, c.bar) << c.why;
    EXPECT_EQ(line.barWidth, c.barWidth) << c.why;
    EXPECT_EQ(line.count.has_value(), c.count) << c.why;
    if (line.count) EXPECT_EQ(*line.count, AppModel::progressCount(*c.in.progress)) << c.why;
    EXPECT_EQ(line.note, std::nullopt) << c.why << ": no note while the fetch runs";
  }

  // The fetch gone, the flash comes back first, then the group's note, then the upkeep's.
  auto idle = fetching(0, 0);
  idle.progress.reset();
  EXPECT_EQ(StatusLine::contentOf(idle, 1).note, (StatusLine::Note{"a flash", true}));
  idle.flash.reset();
  EXPECT_EQ(StatusLine::contentOf(idle, 1).note, (StatusLine::Note{"a note", false}));
  idle.note.reset();
  idle.upkeepNote = "upkeep";
  EXPECT_EQ(StatusLine::contentOf(idle, 1).note, (StatusLine::Note{"upkeep", false}));
  // Without a group there is no group part at all.
  idle.group = false;
  idle.listCount = 12;
  EXPECT_EQ(StatusLine::contentOf(idle, 0).note, std::nullopt);
  EXPECT_EQ(StatusLine::contentOf(idle, 0).setCount, std::nullopt);
}

TEST(StatusLineTest, TheSetCountShowsOnlyWhenFullAndNotEmpty) {
  LocaleScope english("en_US");
  StatusLine::Inputs in;
  in.group = true;
  in.listCount = 12345;
  EXPECT_EQ(StatusLine::contentOf(in, 0).setCount, groupedNumber(12345) + " sets");
  EXPECT_EQ(StatusLine::contentOf(in, 0).setCount, "12,345 sets");
  EXPECT_EQ(StatusLine::contentOf(in, 1).setCount, std::nullopt);
  in.listCount = 0;
  EXPECT_EQ(StatusLine::contentOf(in, 0).setCount, std::nullopt);
}

// A list grouped by title counts its titles, and says so: the sidebar's number counts sets.
TEST(StatusLineTest, AListGroupedByTitleCountsTitles) {
  LocaleScope english("en_US");
  StatusLine::Inputs in;
  in.group = true;
  in.titles = true;
  in.listCount = 28;
  EXPECT_EQ(StatusLine::contentOf(in, 0).setCount, "28 titles");
  in.listCount = 8104;
  EXPECT_EQ(StatusLine::contentOf(in, 0).setCount, "8,104 titles");
  EXPECT_EQ(StatusLine::contentOf(in, 1).setCount, std::nullopt);
  in.listCount = 0;
  EXPECT_EQ(StatusLine::contentOf(in, 0).setCount, std::nullopt);
}

class StatusBarTest : public ViewTest {
 protected:
  void TearDown() override {
    bar.reset();
    settle();
    ViewTest::TearDown();
  }
  // The bar bound to a started model with `group` shown.
  AppModel& boundOver(const std::string& group) {
    auto& m = started();
    shownGroup(group);
    bar = std::make_unique<StatusBar>();
    bar->bind(model);
    settle();
    return m;
  }

  std::unique_ptr<StatusBar> bar;
};

TEST_F(StatusBarTest, StaysOneLowLineAtEveryWindowWidth) {
  LocaleScope english("en_US");
  boundOver("alt.binaries.a.rather.long.group.name.for.the.status.bar");
  for (const int width : {530, 770, 1100}) {
    bar->resize(width, bar->sizeHint().height());
    bar->show();
    settle();
    StatusLine* shown = bar->shown();
    ASSERT_NE(shown, nullptr) << width;
    EXPECT_LE(bar->sizeHint().height(), 36) << width;
    EXPECT_LE(bar->height(), 36) << width;
    // One line: every part shown stands within the line's height, side by side.
    for (QWidget* part : shown->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (!part->isVisible()) continue;
      EXPECT_LE(part->geometry().bottom(), shown->height()) << width;
    }
    EXPECT_LE(shown->sizeHint().width(), bar->levels()->width()) << width << ": the line chosen fits, or is the narrowest";
  }
}

// The server goes away while a group is updated, and comes back: the bar says one state at a
// time. Away, its sentence once, with Try again, and no note that says it again; back, the
// ready sentence alone, nothing of the absence left beside it.
TEST_F(StatusBarTest, AServerThatWentAwayAndCameBackIsOneStateAtATime) {
  LocaleScope english("en_US");
  auto& m = boundOver("alt.binaries.away.and.back");
  const auto id = m.selectedGroup()->id;
  bar->resize(740, bar->sizeHint().height());
  bar->show();
  settle();
  const int port = news.port();
  const std::string address = "127.0.0.1:" + decimal(port);
  ASSERT_EQ(bar->shown()->sentence()->text().toStdString(), "News server Server main ready (" + address + ")");

  news.stop();
  news.dropOpenConnections();
  m.update();
  run(m.waitForAllRefreshes());
  settle();
  const std::string away = "The news server Server main is not reachable (" + address + ").";
  ASSERT_EQ(m.doorSentence(), away) << (m.notes().count(id) ? m.notes().at(id) : std::string("no note"));
  StatusLine* shown = bar->shown();
  EXPECT_EQ(shown->sentence()->text().toStdString(), away);
  EXPECT_TRUE(shown->tryAgain()->isVisible());
  EXPECT_FALSE(shown->note()->isVisible()) << "said once: " << shown->note()->text().toStdString();

  testsupport::FakeNNTPServer back{newsClock};
  back.start(std::nullopt, static_cast<std::uint16_t>(port));
  loop.poll();  // the door's own retry goes to sleep on the model's clock
  loop.clock->advance(std::chrono::seconds(5));
  ASSERT_TRUE(loop.until([&] { return m.door().kind == DoorState::Kind::ready; }, "the server to be found again"));
  settle();
  shown = bar->shown();
  EXPECT_EQ(shown->sentence()->text().toStdString(), "News server Server main ready (" + address + ")");
  EXPECT_FALSE(shown->tryAgain()->isVisible());
  EXPECT_FALSE(shown->note()->isVisible()) << "left beside it: " << shown->note()->text().toStdString();
  // Down before the server that answered it.
  bar.reset();
  run(model->shutdown(true));
  model.reset();
}

TEST_F(StatusBarTest, TheActivityPopoverFollowsTheModelsFlagBothWays) {
  auto& m = started();
  bar = std::make_unique<StatusBar>();
  bar->bind(model);
  bar->resize(900, 30);
  bar->show();
  settle();
  EXPECT_EQ(bar->popover(), nullptr);
  ASSERT_TRUE(bar->shown()->activity()->isVisible()) << "an engine shows the activity button";
  bar->shown()->activity()->click();
  settle();
  EXPECT_TRUE(m.showActivity.peek());
  ASSERT_NE(bar->popover(), nullptr);
  EXPECT_TRUE(bar->popover()->isVisible());
  ASSERT_NE(bar->panel(), nullptr);

  // Closed another way than the button: the flag goes down with it.
  bar->popover()->hide();
  settle();
  EXPECT_FALSE(m.showActivity.peek());
  EXPECT_EQ(bar->popover(), nullptr);

  // Raised and lowered by the model.
  m.showActivity.set(true);
  settle();
  ASSERT_NE(bar->popover(), nullptr);
  m.showActivity.set(false);
  settle();
  EXPECT_EQ(bar->popover(), nullptr);
}

}  // namespace
}  // namespace plimsa::ui::test
