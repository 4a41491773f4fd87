// The activity texts of the status bar and the activity panel.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/net/activity/ActivityRecords.h"
#include "ui/model/activity/ActivityWords.h"
#include "ui/model/LocaleScope.h"

namespace plimsa::ui {
namespace {

// Pins the exact wording ActivityWords gives for activity snapshots: connection counts, shares,
// rates, warnings, time left and what a single connection does. The tests build snapshots by hand,
// without an engine or a network, and mostly change one field at a time, so later expectations in
// a test depend on what earlier lines left set. The two constants are the ends of the 64-bit
// range, used in the last test to show that extreme figures still give a text.
constexpr auto kMost = std::numeric_limits<std::int64_t>::max();
constexpr auto kLeast = std::numeric_limits<std::int64_t>::min();

ServerActivity server(std::string name, std::int64_t inUse, std::int64_t limit) {
  ServerActivity s;
  // Copied before the next line moves the name away; the other way round the id could end up
  // empty.
  s.id = name;
  s.name = std::move(name);
  s.inUse = inUse;
  s.limit = limit;
  return s;
}

// Sets both counts, which is what makes a share appear. The server comes in by value, so the one
// passed by a test stays without a split unless the result is assigned back.
ServerActivity split(ServerActivity s, std::int64_t downloads, std::int64_t headers, bool waiting = false) {
  s.downloadsInUse = downloads;
  s.headersInUse = headers;
  s.headersWaiting = waiting;
  return s;
}

class ActivityWordsTest : public ::testing::Test {
 protected:
  // The expected texts group digits with commas, as in 1,235, so the locale is fixed here. As a
  // fixture member it is set anew for each test and put back when that test ends.
  LocaleScope locale{"en_US"};
};

TEST_F(ActivityWordsTest, ConnectionCounts) {
  ActivitySnapshot snapshot;
  EXPECT_EQ(ActivityWords::connections(snapshot), "0 connections");
  EXPECT_EQ(ActivityWords::connectionsShort(snapshot), "0 of 0 connections");
  // With no share to show, the narrow form falls back to the counts.
  EXPECT_EQ(ActivityWords::connectionsNarrow(snapshot), "0 of 0 connections");

  auto full = server("Main", 2, 8);
  // The server's own limit is 8, but the shared limit of 2 is already used up by the 2 connections
  // in use, and that makes it full.
  full.sharedLimit = 2;
  snapshot.servers = {full};
  EXPECT_EQ(ActivityWords::connections(snapshot), "2 of 8 connections (the server is full)");
  full.inUse = 0;
  snapshot.servers = {full};
  EXPECT_EQ(ActivityWords::connections(snapshot), "0 of 8 connections") << "full only with a connection in use";

  // A lone server goes without its name, and its share follows the counts. The narrow form keeps
  // just the share, the short one just the counts.
  snapshot.servers = {split(server("Main", 20, 20), 18, 2)};
  EXPECT_EQ(ActivityWords::connections(snapshot), "20 of 20 connections \u00B7 Downloads 18, headers 2");
  EXPECT_EQ(ActivityWords::connectionsNarrow(snapshot), "Downloads 18, headers 2");
  EXPECT_EQ(ActivityWords::connectionsShort(snapshot), "20 of 20 connections");

  // With two servers each part starts with the server's name. The second has no split, so it shows
  // its counts alone.
  snapshot.servers = {split(server("Main", 6, 8), 6, 0, true), server("Backup", 1, 4)};
  EXPECT_EQ(ActivityWords::connections(snapshot),
            "Main: 6 of 8, header fetch waits for downloads \u00B7 Backup: 1 of 4 connections")
      << "the share is lower-cased after a comma, and the line ends once";
  // The short form adds up the servers: 6 + 1 in use of 8 + 4.
  EXPECT_EQ(ActivityWords::connectionsShort(snapshot), "7 of 12 connections");
  snapshot.servers = {split(server("A", 3, 4), 2, 1), split(server("B", 1, 2), 1, 0)};
  EXPECT_EQ(ActivityWords::connections(snapshot), "A: 3 of 4, downloads 2, headers 1 \u00B7 B: 1 of 2, downloads 1, headers 0 connections");
}

TEST_F(ActivityWordsTest, SharesNeedBothCounts) {
  auto s = server("Main", 2, 8);
  EXPECT_EQ(ActivityWords::share(s), std::nullopt);
  s.downloadsInUse = 2;
  EXPECT_EQ(ActivityWords::share(s), std::nullopt) << "either count missing: no share";
  // Now the headers' count is set and the downloads' is missing, the reverse of the case above.
  s.downloadsInUse.reset();
  s.headersInUse = 0;
  EXPECT_EQ(ActivityWords::share(s), std::nullopt);
  // The wait is named only while headers hold no connection: with 2 of them in use, as in the last
  // case, the same flag changes nothing.
  EXPECT_EQ(ActivityWords::share(split(s, 8, 0, true)), "Header fetch waits for downloads");
  EXPECT_EQ(ActivityWords::share(split(s, 8, 0, false)), "Downloads 8, headers 0");
  EXPECT_EQ(ActivityWords::share(split(s, 6, 2, true)), "Downloads 6, headers 2");
}

TEST_F(ActivityWordsTest, RatesShowOnlyWhileBusy) {
  ActivitySnapshot idle;
  // No connection in use, no header job and none waiting to open: that is what idle means here,
  // and a leftover rate does not count against it.
  idle.headersPerSecond = 500;
  EXPECT_EQ(ActivityWords::rate(idle), std::nullopt) << "idle, whatever the rates still say";
  ActivitySnapshot busy;
  busy.servers = {server("Main", 1, 4)};
  EXPECT_EQ(ActivityWords::rate(busy), std::nullopt) << "busy, but every rate below 1";
  busy.headersPerSecond = 1234.5;
  EXPECT_EQ(ActivityWords::rate(busy), "1,235 headers/s");
  // Each rate is rounded by itself: 2.4 groups become 2, and 2048 bytes become 2 KB, at 1024 to
  // the KB. A rate below 1 is left out, as groups and bytes were one step earlier.
  busy.groupsPerSecond = 2.4;
  busy.bytesPerSecond = 2048;
  EXPECT_EQ(ActivityWords::rate(busy), "1,235 headers/s \u00B7 2 groups/s \u00B7 2 KB/s");
  ActivitySnapshot jobOnly;
  // A job with no field filled in is enough.
  jobOnly.headerJobs = {HeaderJobActivity{}};
  jobOnly.groupsPerSecond = 7;
  EXPECT_EQ(ActivityWords::rate(jobOnly), "7 groups/s") << "a header job is work";
  ActivitySnapshot opening;
  auto waiting = server("Main", 0, 4);
  // No connection is in use here, so the pending one alone makes the snapshot busy.
  waiting.opensIn = 3;
  opening.servers = {waiting};
  opening.bytesPerSecond = 1;
  EXPECT_EQ(ActivityWords::rate(opening), "1 B/s") << "so is a connection waiting to open";
}

TEST_F(ActivityWordsTest, WarningsPreferTheStallThenTheHeldBackConnectionThenTheEvent) {
  ActivitySnapshot snapshot;
  EXPECT_EQ(ActivityWords::warning(snapshot), std::nullopt);
  // The facts are added from the weakest to the strongest and none is taken away, so each new
  // warning has to win over those still in the snapshot.
  snapshot.event = "Switched to uncompressed overview";
  EXPECT_EQ(ActivityWords::warning(snapshot),
            (ActivityWords::Warning{"Switched to uncompressed overview", "arrow.triangle.2.circlepath"}));
  auto held = server("Main", 1, 4);
  // A wait of 0 s is shown as 1 s. The server listed before this one holds nothing back, so the
  // search has to go past it.
  held.opensIn = 0;
  snapshot.servers = {server("Other", 0, 2), held};
  EXPECT_EQ(ActivityWords::opening(snapshot), "Waiting 1 s before opening another connection");
  held.opensIn = 12;
  // The limit per minute adds the bracketed reason; without it, as above, the sentence ends after
  // "connection".
  held.newPerMinute = 6;
  snapshot.servers = {held};
  EXPECT_EQ(ActivityWords::warning(snapshot),
            (ActivityWords::Warning{
                "Waiting 12 s before opening another connection (Veldrian opens at most 6 a minute)", "hourglass"}));
  snapshot.silentFor = 20;
  EXPECT_EQ(ActivityWords::stall(snapshot), "No answer for 20 s, still waiting");
  EXPECT_EQ(ActivityWords::warning(snapshot),
            (ActivityWords::Warning{"No answer for 20 s, still waiting", "exclamationmark.triangle.fill"}));
}

// Nothing moves while the desktop's keyring keeps the login back: that wait is named before
// anything else, and from its first moment.
TEST_F(ActivityWordsTest, AWaitForTheKeyringIsNamedBeforeEveryOtherWarning) {
  ActivitySnapshot snapshot;
  ConnectionActivity waiting;
  waiting.doing = ConnectionDoing::of(ConnectionDoing::Kind::keyring);
  // The waiting connection comes second, so looking at the first one alone would miss it.
  snapshot.connections = {ConnectionActivity{}, waiting};
  EXPECT_EQ(ActivityWords::keyring(snapshot), "Waiting for the desktop's keyring\u2026");
  EXPECT_EQ(ActivityWords::warning(snapshot),
            (ActivityWords::Warning{"Waiting for the desktop's keyring\u2026", "key.fill"}));
  snapshot.silentFor = 20;
  snapshot.event = "Switched to uncompressed overview";
  EXPECT_EQ(ActivityWords::warning(snapshot),
            (ActivityWords::Warning{"Waiting for the desktop's keyring\u2026", "key.fill"}));
  // The silence and the event are still set, so once the keyring's wait is gone the stall shows,
  // ahead of the event.
  snapshot.connections = {ConnectionActivity{}};
  EXPECT_EQ(ActivityWords::keyring(snapshot), std::nullopt);
  EXPECT_EQ(ActivityWords::warning(snapshot),
            (ActivityWords::Warning{"No answer for 20 s, still waiting", "exclamationmark.triangle.fill"}));
}

TEST_F(ActivityWordsTest, TimeLeftOfAHeaderJobOrOfTheDownload) {
  HeaderJobActivity other;
  other.group = "alt.other";
  other.secondsLeft = 90;
  ActivitySnapshot snapshot;
  snapshot.headerJobs = {other};
  // The download alone would need 5000 / 1000 = 5 s; the header job's 90 s are used instead.
  snapshot.bytesPerSecond = 1000;
  EXPECT_EQ(ActivityWords::timeLeft(snapshot, std::string("alt.test"), 5000), "about 2 min left")
      << "the only job runs for another group and is still used";
  HeaderJobActivity mine;
  mine.group = "alt.test";
  // An estimate given as a range; both of its ends lie below a minute.
  mine.leftRange = std::pair<std::int64_t, std::int64_t>{30, 50};
  snapshot.headerJobs = {other, mine};
  EXPECT_EQ(ActivityWords::timeLeft(snapshot, std::string("alt.test"), 5000), "less than a minute left");
  EXPECT_EQ(ActivityWords::timeLeft(snapshot, std::string("alt.none"), 5000), "about 5 s left")
      << "two jobs, none of the group: the download's estimate";
  // No group picks one of the two jobs, and with 0 bytes left the download has no estimate to
  // offer either.
  EXPECT_EQ(ActivityWords::timeLeft(snapshot, std::nullopt, 0), std::nullopt);
  ActivitySnapshot idle;
  idle.bytesPerSecond = 1000;
  EXPECT_EQ(ActivityWords::timeLeft(idle, std::nullopt, 5000), std::nullopt) << "idle: no estimate";
  // The note takes the place of the estimate, although the range is still set.
  mine.note = "Waiting for the server to answer";
  EXPECT_EQ(ActivityWords::headerTimeLeft(mine), "Waiting for the server to answer");
  EXPECT_EQ(ActivityWords::headerTimeLeft(HeaderJobActivity{}), std::nullopt);
  // As the only job it is chosen even with no group asked for, so the 5 s the download would give
  // are not shown.
  snapshot.headerJobs = {HeaderJobActivity{}};
  EXPECT_EQ(ActivityWords::timeLeft(snapshot, std::nullopt, 5000), std::nullopt)
      << "a chosen job without an estimate leaves the download's estimate unused";
}

TEST_F(ActivityWordsTest, WhatEachConnectionDoes) {
  // Article numbers are grouped by the locale. An article further down shows its bare file name,
  // while a card picture gets a label in front.
  EXPECT_EQ(ActivityWords::doing(ConnectionDoing::headers("alt.test", 1000, 1234567)),
            "Headers of alt.test, 1,000 to 1,234,567");
  EXPECT_EQ(ActivityWords::doing(ConnectionDoing::headersAgain("alt.test", 1, 2)),
            "Asking again: headers of alt.test, 1 to 2");
  EXPECT_EQ(ActivityWords::doing(ConnectionDoing::article("movie.part01.rar")), "movie.part01.rar");
  EXPECT_EQ(ActivityWords::doing(ConnectionDoing::cardPicture("cover.jpg")), "Card picture: cover.jpg");
  using Kind = ConnectionDoing::Kind;
  EXPECT_EQ(ActivityWords::doing(ConnectionDoing::of(Kind::connecting)), "Connecting\u2026");
  EXPECT_EQ(ActivityWords::doing(ConnectionDoing::of(Kind::idle)), "Idle");
  EXPECT_EQ(ActivityWords::doing(ConnectionDoing::of(Kind::groupList)), "Group list");
  EXPECT_EQ(ActivityWords::doing(ConnectionDoing::of(Kind::waitingTurn)), "Waiting while the headers fetched are saved");
  EXPECT_EQ(ActivityWords::doing(ConnectionDoing::of(Kind::asking)), "Asking the server\u2026");
  EXPECT_EQ(ActivityWords::doing(ConnectionDoing::of(Kind::finishing)), "Finishing its last answer after Stop");
  EXPECT_EQ(ActivityWords::doing(ConnectionDoing::of(Kind::keyring)), "Waiting for the desktop's keyring\u2026");

  ConnectionActivity c;
  // What the connection does decides which figure counts: bytes for an article, lines for headers
  // and for the group list. The dash stands for no rate worth showing.
  c.doing = ConnectionDoing::article("x");
  EXPECT_EQ(ActivityWords::rate(c), "\u2014");
  c.bytesPerSecond = 2047.9;
  EXPECT_EQ(ActivityWords::rate(c), "2 KB/s");
  c.doing = ConnectionDoing::headers("g", 1, 2);
  // Below 1 a rate gives the dash. The byte rate set above is still there but does not step in for
  // headers.
  c.linesPerSecond = 0.5;
  EXPECT_EQ(ActivityWords::rate(c), "\u2014");
  c.linesPerSecond = 1500;
  EXPECT_EQ(ActivityWords::rate(c), "1,500 headers/s");
  // The same 1500 lines now read as groups, since each line of this answer is a group.
  c.doing = ConnectionDoing::of(Kind::groupList);
  EXPECT_EQ(ActivityWords::rate(c), "1,500 groups/s");
  // Both rates are still set, yet an idle connection shows neither.
  c.doing = ConnectionDoing::of(Kind::idle);
  EXPECT_EQ(ActivityWords::rate(c), "\u2014");

  // No time since the last data is known yet, which is not the same as 0 s, shown as "now".
  EXPECT_EQ(ActivityWords::lastData(c), "\u2014");
  c.secondsSinceData = 0;
  EXPECT_EQ(ActivityWords::lastData(c), "now");
  c.secondsSinceData = 1;
  EXPECT_EQ(ActivityWords::lastData(c), "1 s ago");
}

// Snapshots carry whatever figures the pools report: none of them overflows a text.
TEST_F(ActivityWordsTest, FiguresAtTheEndsOfTheRange) {
  ActivitySnapshot snapshot;
  // Two servers at the top of the range: a plain sum of their counts would overflow, so the short
  // form below has to stop at the largest value. These counts come without digit grouping, unlike
  // the header rate.
  snapshot.servers = {split(server("A", kMost, kMost), kMost, kLeast), server("B", kMost, kMost)};
  // A negative wait gives the same 1 s as a wait of 0.
  snapshot.servers[1].opensIn = kLeast;
  snapshot.servers[1].newPerMinute = kMost;
  snapshot.silentFor = kMost;
  snapshot.bytesPerSecond = 1e300;
  snapshot.headersPerSecond = std::numeric_limits<double>::infinity();
  EXPECT_EQ(ActivityWords::connectionsShort(snapshot),
            "9223372036854775807 of 9223372036854775807 connections");
  EXPECT_EQ(ActivityWords::connections(snapshot),
            "A: 9223372036854775807 of 9223372036854775807, downloads 9223372036854775807, headers "
            "-9223372036854775808 \u00B7 B: 9223372036854775807 of 9223372036854775807 connections");
  EXPECT_EQ(ActivityWords::opening(snapshot),
            "Waiting 1 s before opening another connection (Veldrian opens at most 9223372036854775807 a minute)");
  EXPECT_EQ(ActivityWords::stall(snapshot), "No answer for 9223372036854775807 s, still waiting");
  // Infinity and 1e300 are both held to the largest 64-bit value. For bytes that is 2^63 / 2^30 =
  // 8589934592 GB.
  EXPECT_EQ(ActivityWords::rate(snapshot),
            "9,223,372,036,854,775,807 headers/s \u00B7 8589934592.00 GB/s");
  // At 1e300 bytes a second the time left is practically nothing; the text does not go below 5 s.
  EXPECT_EQ(ActivityWords::timeLeft(snapshot, std::nullopt, kMost), "about 5 s left");
  snapshot.bytesPerSecond = 1;
  // At one byte a second the bytes are seconds: 9223372036854775807 / 3600 is 2562047788015215 h
  // with 1807 s over, which gives the 30 min.
  EXPECT_EQ(ActivityWords::timeLeft(snapshot, std::nullopt, kMost), "about 2562047788015215 h 30 min left");
  HeaderJobActivity job;
  job.secondsLeft = kLeast;
  EXPECT_EQ(ActivityWords::headerTimeLeft(job), "about 5 s left");
  job.leftRange = std::pair<std::int64_t, std::int64_t>{kLeast, kMost};
  // The width of this range does not fit 64 bits, so subtracting its ends would overflow. The test
  // asks only that a text comes out, not which one.
  EXPECT_FALSE(ActivityWords::headerTimeLeft(job)->empty());
  ConnectionActivity c;
  c.doing = ConnectionDoing::headers("g", kLeast, kMost);
  // A time before zero reads as "now".
  c.secondsSinceData = kLeast;
  EXPECT_EQ(ActivityWords::doing(c.doing), "Headers of g, -9,223,372,036,854,775,808 to 9,223,372,036,854,775,807");
  EXPECT_EQ(ActivityWords::lastData(c), "now");
  c.doing = ConnectionDoing::article("x");
  // Every ordering comparison with NaN is false, so a check for "below 1" alone would let it
  // through to the formatting.
  c.bytesPerSecond = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(ActivityWords::rate(c), "\u2014");
}

}  // namespace
}  // namespace plimsa::ui
