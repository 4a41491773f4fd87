// The activity line, button and panel offscreen, over made-up snapshots: what the line keeps
// at each level, the panel's lines and its connection table, plain or scrolled, and the
// tones of its rows.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>

#include <algorithm>

#include "ui/model/LocaleScope.h"
#include "ui/model/base/Formatting.h"
#include "ui/views/status/ActivityViews.h"
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/WidgetApp.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui::test {
namespace {

// Builds snapshots by hand and checks what the activity line, button and panel make of them, so no
// server, model or clock is involved. A snapshot goes through plain functions for the line's
// content, a job's sentence and a row's tone, and through setSnapshot() for the panel's widgets.
// The base snapshot has one server with 2 of 8 connections in use and one header job with a rate
// and a time left; tests add to it what they need. Tests that build widgets call
// widgetApplication() first, as Qt needs an application before any widget.
ActivitySnapshot busy() {
  ActivitySnapshot s;
  ServerActivity server;
  server.id = "main";
  server.name = "news.example.net";
  server.inUse = 2;
  server.limit = 8;
  s.servers.push_back(server);
  s.headersPerSecond = 5000;
  HeaderJobActivity job;
  job.group = "alt.binaries.test";
  job.scanned = 1000;
  job.total = 2000;
  job.rows = 950;
  job.secondsLeft = 300;
  s.headerJobs.push_back(job);
  return s;
}

// A missing "since" stands for a connection without any data time and is different from 0, which
// means data just now.
ConnectionActivity connection(ConnectionDoing doing, std::optional<std::int64_t> since, bool stalled = false) {
  ConnectionActivity c;
  c.serverName = "news.example.net";
  c.doing = std::move(doing);
  c.secondsSinceData = since;
  c.stalled = stalled;
  return c;
}

TEST(ActivityViewsTest, AWarningWhenNarrowDropsTheTimeLeftButKeepsTheRate) {
  LocaleScope english("en_US");
  auto plain = busy();
  // Differs from the plain snapshot only in its event, so any difference in the results comes from
  // the warning.
  auto warned = busy();
  warned.event = "The connection was opened again";
  const std::optional<std::string> group = "alt.binaries.test";
  struct Case {
    const char* why;
    const ActivitySnapshot* snapshot;
    int level;
    bool warning, rate, timeLeft;
  };
  // Only a warning at level 2 costs the time left. Level 2 without a warning keeps it, and so does
  // a warning at level 1.
  const Case cases[] = {
      {"no warning, full", &plain, 0, false, true, true},
      {"no warning, narrow", &plain, 2, false, true, true},
      {"a warning, full", &warned, 0, true, true, true},
      {"a warning, level 1", &warned, 1, true, true, true},
      {"a warning, narrow", &warned, 2, true, true, false},
  };
  for (const auto& c : cases) {
    const auto content = ActivityLine::contentOf(*c.snapshot, group, 0, c.level);
    EXPECT_EQ(content.warning.has_value(), c.warning) << c.why;
    EXPECT_EQ(content.rate.has_value(), c.rate) << c.why;
    EXPECT_EQ(content.timeLeft.has_value(), c.timeLeft) << c.why;
    // The short form of the connection text depends on the level alone, not on whether there is a
    // warning.
    EXPECT_EQ(content.connections, c.level == 2 ? ActivityWords::connectionsNarrow(*c.snapshot)
                                                : ActivityWords::connections(*c.snapshot))
        << c.why;
    EXPECT_FALSE(content.idle) << c.why;
  }
  // An empty snapshot has no connection in use, while the busy one above has two and must not
  // count as idle.
  EXPECT_TRUE(ActivityLine::contentOf(ActivitySnapshot{}, std::nullopt, 0, 0).idle)
      << "no connection in use dims the connection text";
}

TEST(ActivityViewsTest, TheButtonTurnsItsFlagOverAndSaysWhatItShows) {
  widgetApplication();
  bool shown = false;
  // The button holds no state of its own here: each click calls the function, and the flag belongs
  // to the caller. Two clicks therefore bring it back.
  ActivityButton button([&] { shown = !shown; });
  EXPECT_EQ(button.toolTip(), "Show what each connection is doing");
  EXPECT_EQ(button.line()->accessibleDescription(), "Shows what each connection is doing");
  button.click();
  EXPECT_TRUE(shown);
  button.click();
  EXPECT_FALSE(shown);
}

// Over the warning, however cut, the button's help is the whole warning; elsewhere it says
// what pressing does.
TEST(ActivityViewsTest, OverItsWarningTheButtonsHelpIsTheWholeWarning) {
  widgetApplication();
  ActivityButton button([] {});
  ActivitySnapshot snapshot;
  snapshot.event = "Unpack: \u201Choliday.zip.001\u201D does not start like an archive";
  button.line()->setContent(ActivityLine::contentOf(snapshot, std::nullopt, 0, 2));
  // The first width is the one the button asks for, the second only 60 above its minimum, where
  // the long warning has little room. The help must be the full text at both.
  for (const int width : {button.sizeHint().width(), button.minimumSizeHint().width() + 60}) {
    SCOPED_TRACE(width);
    button.resize(width, button.sizeHint().height());
    // The button is never shown, so its layout is worked out by hand. Without this the warning's
    // place would not match the new width.
    button.layout()->activate();
    const ElidedLabel* warning = button.line()->warning();
    // helpAt() takes points of the button, so the middle of the warning is converted from the
    // label's own coordinates.
    const QPoint onWarning = warning->mapTo(&button, warning->rect().center());
    EXPECT_EQ(button.helpAt(onWarning), plainToolTip(QString::fromUtf8(snapshot.event->c_str())));
    // Two pixels from the right edge lies beyond the warning, so the usual help applies there.
    EXPECT_EQ(button.helpAt(QPoint(width - 2, button.height() / 2)), "Show what each connection is doing");
  }
}

TEST(ActivityViewsTest, ThePanelsLinesAndOneRedLinePerLoginProblem) {
  LocaleScope english("en_US");
  widgetApplication();
  auto s = busy();
  ServerActivity refused;
  refused.id = "fill";
  refused.name = "fill.example.net";
  refused.loginProblem = "The news server refused the login.";
  s.servers.push_back(refused);
  // This job has a note and a time range but no numbers. It shows which of the two the line
  // prefers, and that missing numbers read as 0.
  HeaderJobActivity noted;
  noted.group = "alt.noted";
  noted.note = "waiting for the server";
  noted.leftRange = std::pair<std::int64_t, std::int64_t>{60, 120};
  s.headerJobs.push_back(noted);
  HeaderJobActivity bare;
  bare.group = "alt.bare";
  s.headerJobs.push_back(bare);
  ActivityPanel panel;
  panel.setSnapshot(s);
  const auto lines = panel.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Activity");
  // The rate may be absent, but busy() sets 5,000 headers a second, so it can be dereferenced
  // here.
  EXPECT_EQ(lines[1], ActivityWords::connections(s) + " \u00b7 " + *ActivityWords::rate(s));
  // Two servers are listed and only the second was refused, so one line is expected and not one
  // for each server.
  EXPECT_EQ(panel.loginProblemLines(), 1);
  // Searched for rather than indexed, so other lines may be added around it without breaking the
  // test.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "The news server refused the login."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Headers of alt.binaries.test: 1,000 of 2,000 numbers asked, 950 headers received, " +
                          timeLeftText(300)),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Headers of alt.noted: 0 of 0 numbers asked, 0 headers received, waiting for the server"),
            lines.end())
      << "the note goes before the time range";
  // Without a note, a range or a time left the sentence ends after the count, with no comma left
  // hanging.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Headers of alt.bare: 0 of 0 numbers asked, 0 headers received"),
            lines.end());
}

// A header job's line counts one header in the singular and thousands grouped.
TEST(ActivityViewsTest, AHeaderJobCountsItsHeadersReceived) {
  LocaleScope english("en_US");
  std::vector<std::string> read;
  // 1 is the only singular, with 0 and 2 on either side of it. 1,000 and 1,001 show the grouping.
  // The scanned and total numbers stay the same, so only the last part of the line may change.
  for (const std::int64_t rows : {0, 1, 2, 1000, 1001}) {
    HeaderJobActivity job;
    job.group = "alt.counted";
    job.scanned = 2000;
    job.total = 5000;
    job.rows = rows;
    read.push_back(ActivityPanel::jobLine(job));
  }
  EXPECT_EQ(read, (std::vector<std::string>{
                      "Headers of alt.counted: 2,000 of 5,000 numbers asked, 0 headers received",
                      "Headers of alt.counted: 2,000 of 5,000 numbers asked, 1 header received",
                      "Headers of alt.counted: 2,000 of 5,000 numbers asked, 2 headers received",
                      "Headers of alt.counted: 2,000 of 5,000 numbers asked, 1,000 headers received",
                      "Headers of alt.counted: 2,000 of 5,000 numbers asked, 1,001 headers received"}));
}

TEST(ActivityViewsTest, ConnectionTableStandsPlainUpToEighteenRowsAndScrollsFromNineteen) {
  LocaleScope english("en_US");
  widgetApplication();
  ActivityPanel panel;
  panel.setSnapshot(ActivitySnapshot{});
  // Without connections there is no table at all, not even its header row; a sentence takes its
  // place.
  EXPECT_EQ(panel.grid(), nullptr);
  const auto lines = panel.findChildren<QLabel*>();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](QLabel* l) { return l->text() == "No connection is open."; }));

  // 18 and 19 are the two sides of the limit: the last table that stands plain and the first that
  // scrolls.
  for (const int n : {1, 18, 19}) {
    ActivitySnapshot s;
    for (int i = 0; i < n; ++i) s.connections.push_back(connection(ConnectionDoing::of(ConnectionDoing::Kind::idle), i));
    panel.setSnapshot(s);
    ASSERT_NE(panel.grid(), nullptr) << n;
    EXPECT_EQ(panel.grid()->rowCount(), n + 1) << n << ": a header row and one per connection";
    if (n <= ActivityPanel::unscrolledRows) {
      EXPECT_EQ(panel.scrollArea(), nullptr) << n;
    } else {
      // An ASSERT, since the next lines use the pointer.
      ASSERT_NE(panel.scrollArea(), nullptr) << n;
      EXPECT_EQ(panel.scrollArea()->height(), 420);
      EXPECT_EQ(panel.scrollArea()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }
  }
}

TEST(ActivityViewsTest, RowsTellWhenDataLastCameAndAStalledIdleRowIsOrange) {
  LocaleScope english("en_US");
  widgetApplication();
  ActivitySnapshot s;
  // The four connections cover the cases of the last column: data just now, none known, 75 seconds
  // ago, and idle but stalled for 12 seconds.
  s.connections = {connection(ConnectionDoing::headers("alt.test", 1, 2), 0),
                   connection(ConnectionDoing::of(ConnectionDoing::Kind::idle), std::nullopt),
                   connection(ConnectionDoing::headers("alt.test", 3, 4), 75),
                   connection(ConnectionDoing::of(ConnectionDoing::Kind::idle), 12, true)};
  ActivityPanel panel;
  panel.setSnapshot(s);
  const auto header = panel.row(0);
  ASSERT_EQ(header.size(), 4u);
  EXPECT_EQ(header[0]->text(), "Server");
  EXPECT_EQ(header[2]->text(), "Rate");
  EXPECT_EQ(header[3]->text(), "Last data");
  // 0 reads "now" and a missing time is a dash. 75 stays in seconds and is not turned into
  // minutes.
  const char* last[] = {"now", "\u2014", "75 s ago", "12 s ago"};
  // Row 0 is the header, so connection i stands in row i + 1 and its text in last[row - 1].
  for (int row = 1; row <= 4; ++row) EXPECT_EQ(panel.row(row)[3]->text().toStdString(), last[row - 1]) << row;

  using Tone = ActivityPanel::Tone;
  // The tone is worked out from the connection alone. Being stalled is weighed before being idle,
  // so the fourth is orange although it is idle too.
  EXPECT_EQ(ActivityPanel::toneOf(s.connections[0]), Tone::primary);
  EXPECT_EQ(ActivityPanel::toneOf(s.connections[1]), Tone::secondary);
  EXPECT_EQ(ActivityPanel::toneOf(s.connections[3]), Tone::orange) << "stalled beats idle";
  // Checks the colour that really reaches the label, not just the tone: row 4 is the stalled
  // connection and row 2 the idle one.
  EXPECT_EQ(panel.row(4)[0]->palette().color(QPalette::WindowText), Palette::orange(Palette::current()));
  EXPECT_EQ(panel.row(2)[0]->palette().color(QPalette::WindowText), Palette::secondaryText(Palette::current()));
}

}  // namespace
}  // namespace plimsa::ui::test
