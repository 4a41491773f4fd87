/*
 * Drives an ActivityCenter through reports from servers, connection slots, header jobs and event
 * lines, and checks the snapshot it builds from them. Time comes from a ManualClock shared with
 * the centre, so rates, countdowns and silences have exact values and change only when a test
 * advances the clock. Snapshots are not passive: some of them also take the samples that later
 * rates are measured from, so the order of advancing, reporting and taking a snapshot matters. The
 * last tests read the same picture through follow(), which publishes snapshots to a reader on an
 * io_context.
 */
#include "core/net/activity/ActivityCenter.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "core/base/RateMeter.h"
#include "support/RunTask.h"

namespace plimsa {
namespace {

using namespace std::chrono_literals;

// The centre counts a connection as stalled after 15 seconds without data; the silences in the
// tests below are chosen around that number.
struct CenterTest : testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ActivityCenter> center = std::make_shared<ActivityCenter>(15, clock);

  // The count is assigned after direct(), which would clamp it, so that the tests see the centre's
  // own use of the limit.
  ServerConfig server(std::string id, int connections = 4) {
    ServerConfig s = ServerConfig::direct("Name " + id, "news.example.com", 119, false, "", 4, id);
    s.connections = connections;  // unclamped, as settings read from disk may be
    return s;
  }
};

TEST_F(CenterTest, EmptyCentreIsIdle) {
  const auto snap = center->snapshot();
  EXPECT_EQ(snap, ActivitySnapshot{});
  EXPECT_TRUE(snap.isIdle());
}

// Zero and negative thresholds become 0.05 seconds, since without a floor a connection would count
// as stalled the moment it asked.
TEST(ActivityCenterStall, StallAfterHasAFloor) {
  for (double given : {0.0, -3.0}) EXPECT_EQ(ActivityCenter(given).stallAfter(), 0.05);
  EXPECT_EQ(ActivityCenter(2).stallAfter(), 2);
}

// Adding a known id again updates its entry in place: "a" keeps index 0 and its limit goes to 7.
// Counts outside 1 to 60 are shown clamped, 100 as 60 and 0 as 1.
TEST_F(CenterTest, ServersAreListedOnceWithTheirClampedLimit) {
  center->addServer(server("a", 0));
  center->addServer(server("b", 100));
  center->addServer(server("a", 7));
  const auto snap = center->snapshot();
  ASSERT_EQ(snap.servers.size(), 2u);
  EXPECT_EQ(snap.servers[0].id, "a");
  EXPECT_EQ(snap.servers[0].limit, 7);
  EXPECT_EQ(snap.servers[1].limit, 60);
  center->addServer(server("c", 0));
  EXPECT_EQ(center->snapshot().servers[2].limit, 1);
}

// The wait is shown in whole seconds, 1.2 as 2, and stops at 0 when its time has passed. Reaching
// 0 does not end it: the server still waits to open until a report without a time arrives.
TEST_F(CenterTest, OpensInRoundsUpAndStaysAtZero) {
  center->addServer(server("a"));
  center->setOpening("a", 1.2, 48);
  auto snap = center->snapshot();
  EXPECT_EQ(snap.servers[0].opensIn, 2);
  EXPECT_EQ(snap.servers[0].newPerMinute, 48);
  EXPECT_FALSE(snap.isIdle());
  clock->advance(5s);
  snap = center->snapshot();
  EXPECT_EQ(snap.servers[0].opensIn, 0);
  EXPECT_TRUE(snap.waitsToOpen());
  center->setOpening("a", std::nullopt, 12);
  EXPECT_FALSE(center->snapshot().waitsToOpen());
  center->setOpening("unknown", 3, 1);  // ignored
}

TEST_F(CenterTest, CountsAndLoginProblemsAreCopied) {
  center->addServer(server("a"));
  center->setServerCounts("a", 3, 2, 1, 1, true);
  center->setLoginProblem("a", "The login was refused.");
  const auto s = center->snapshot().servers[0];
  EXPECT_EQ(s.inUse, 3);
  EXPECT_EQ(s.sharedLimit, 2);
  EXPECT_EQ(s.downloadsInUse, 1);
  EXPECT_EQ(s.headersInUse, 1);
  EXPECT_TRUE(s.headersWaiting);
  EXPECT_EQ(s.loginProblem, "The login was refused.");
  EXPECT_EQ(center->snapshot().inUse(), 3);
}

// Follows one slot from its first sample to a steady rate, with snapshots at 0, 0.1, 0.5, 1.0 and
// on to 3.5 seconds. The one at 0.1 must not give a rate, or 1000 bytes over a tenth of a second
// would show as 10,000 per second.
TEST_F(CenterTest, RatesFollowTheSamplingCadence) {
  center->addServer(server("a"));
  auto slot = center->addSlot("a");
  slot->setDoing(ConnectionDoing::article("x"));
  auto snap = center->snapshot();  // first sample, rates 0
  EXPECT_EQ(snap.connections[0].bytesPerSecond, 0);
  clock->advance(100ms);
  slot->addBytes(1000);
  snap = center->snapshot();  // not a sampling pass, and the oldest sample is too young
  EXPECT_EQ(snap.connections[0].bytesPerSecond, 0);
  // 1,000,000 bytes evenly over 3.5 seconds, one snapshot every half second.
  for (int i = 0; i < 7; ++i) {
    // The first step is 400 ms and 1000 bytes shorter, because the snapshot above already used 100
    // ms and 1000 bytes. In all, 7 × 142,857 = 999,999 bytes pass in 3.5 seconds, which is 285,714
    // per second.
    clock->advance(i == 0 ? 400ms : 500ms);
    slot->addBytes(i == 0 ? 142857 - 1000 : 142857);
    snap = center->snapshot();
  }
  EXPECT_NEAR(snap.connections[0].bytesPerSecond, 285714, 2);
  EXPECT_NEAR(snap.bytesPerSecond, 285714, 2);
  EXPECT_EQ(snap.connections[0].serverName, "Name a");
}

// What a connection is doing decides which total its lines go to. Lines of a group list count as
// groups, while lines of an article raise the connection's own rate but not the headers' total.
TEST_F(CenterTest, LinesCountTowardsTheirActivity) {
  auto groups = center->addSlot("a");
  auto body = center->addSlot("a");
  groups->setDoing(ConnectionDoing::of(ConnectionDoing::Kind::groupList));
  body->setDoing(ConnectionDoing::article("x"));
  // Takes the sample at time zero; the rates after one second are measured from it, 100 lines in 1
  // second giving 100.
  center->snapshot();
  clock->advance(1s);
  groups->addLines(100);
  body->addLines(50);
  const auto snap = center->snapshot();
  EXPECT_EQ(snap.groupsPerSecond, 100);
  EXPECT_EQ(snap.headersPerSecond, 0);
  EXPECT_EQ(snap.connections[1].linesPerSecond, 50);
  EXPECT_EQ(snap.connections[0].serverName, "");  // server not registered
}

// A server that holds every answer back: the status bar's speed goes once no byte came for
// the whole measuring window, while the snapshots keep coming, and the first speed after the
// stall is the speed after it, whether snapshots were taken through the stall or not (a rest).
TEST_F(CenterTest, AStallEndsTheSpeedAndTheSpeedAfterItIsNotSpreadOverIt) {
  // Both passes use the same centre, so the second also shows that samples left from the first do
  // not bend its speed.
  for (const bool snapshotsInStall : {true, false}) {
    SCOPED_TRACE(snapshotsInStall ? "snapshots through the stall" : "no snapshot in it");
    auto slot = center->addSlot("a");
    slot->setDoing(ConnectionDoing::article("x"));
    center->snapshot();
    ActivitySnapshot snap;
    // Ten seconds of steady traffic, 50,000 bytes each half second, give 100,000 per second.
    for (int i = 0; i < 20; ++i) {
      clock->advance(500ms);
      slot->addBytes(50'000);
      snap = center->snapshot();
    }
    EXPECT_EQ(snap.bytesPerSecond, 100'000);
    for (int i = 0; i < 60; ++i) {
      clock->advance(500ms);
      if (!snapshotsInStall) continue;
      snap = center->snapshot();
      // The clock has moved before the check, so the silence at step i is (i + 1) half seconds. Up
      // to and including the window's length the last speed is held instead of sinking step by
      // step; after that it is 0.
      const bool withinWindow = (i + 1) * 500ms <= RateMeter::window;
      EXPECT_EQ(snap.bytesPerSecond, withinWindow ? 100'000 : 0) << "after " << (i + 1) * 0.5 << " s";
    }
    clock->advance(500ms);
    slot->addBytes(200'000);
    // With snapshots through the stall the previous sample is half a second old and 200,000 bytes
    // give 400,000 per second. Without them no recent sample exists, so this snapshot shows 0 and
    // becomes the start for the next one. Spread over the 30 silent seconds, the speed would have
    // come out far too low.
    EXPECT_EQ(center->snapshot().bytesPerSecond, snapshotsInStall ? 200'000 / 0.5 : 0)
        << "measured from the snapshot before, or not yet";
    clock->advance(500ms);
    slot->addBytes(200'000);
    EXPECT_EQ(center->snapshot().bytesPerSecond, 400'000);
    // The next pass adds a slot of its own, and this one must not stay in its snapshots.
    center->dropSlot(slot);
  }
}

// Silence is counted for a connection that waits for an answer and not for an idle one, which has
// no time since data at all. The idle slot therefore does not keep silentFor from being set.
TEST_F(CenterTest, StallsAndSilence) {
  auto asking = center->addSlot("a");
  auto idle = center->addSlot("a");
  asking->setDoing(ConnectionDoing::of(ConnectionDoing::Kind::asking));
  idle->setDoing(ConnectionDoing::of(ConnectionDoing::Kind::idle));
  clock->advance(1h);
  auto snap = center->snapshot();
  EXPECT_TRUE(snap.connections[0].stalled);
  EXPECT_EQ(snap.connections[0].secondsSinceData, 3600);
  EXPECT_FALSE(snap.connections[1].stalled);
  EXPECT_EQ(snap.connections[1].secondsSinceData, std::nullopt);
  EXPECT_EQ(snap.silentFor, 3600);

  auto other = center->addSlot("a");
  other->setDoing(ConnectionDoing::of(ConnectionDoing::Kind::asking));
  // Even zero bytes count as a sign of life. From here this slot is silent for 15 + 3 = 18 seconds
  // and stalled again, while the other had data 3 seconds ago; that one is enough to clear
  // silentFor.
  asking->addBytes(0);  // data restarts the silence clock
  clock->advance(15s);
  other->addBytes(10);
  clock->advance(3s);
  snap = center->snapshot();
  EXPECT_EQ(snap.connections[0].secondsSinceData, 18);
  EXPECT_TRUE(snap.connections[0].stalled);
  EXPECT_FALSE(snap.connections[2].stalled);
  EXPECT_EQ(snap.silentFor, std::nullopt);
}

// Reporting an equal activity leaves the clock running, so repeated reports cannot hide a stall. A
// different one restarts it, and so does returning to "two" after being idle: the last check gives
// 0, not 4.
TEST_F(CenterTest, SetDoingRestartsTheSilenceClockOnlyForANewActivity) {
  auto slot = center->addSlot("a");
  // Reads through the optional, so it may be called only while the slot has an activity whose
  // silence is counted.
  const auto since = [&] { return *center->snapshot().connections[0].secondsSinceData; };
  slot->setDoing(ConnectionDoing::article("one"));
  clock->advance(5s);
  slot->setDoing(ConnectionDoing::article("one"));
  EXPECT_EQ(since(), 5);
  slot->setDoing(ConnectionDoing::article("two"));
  EXPECT_EQ(since(), 0);
  clock->advance(4s);
  slot->setDoing(ConnectionDoing::of(ConnectionDoing::Kind::idle));
  slot->setDoing(ConnectionDoing::article("two"));
  EXPECT_EQ(since(), 0);
}

// A wait for the keyring asks the server nothing: it is not the server's silence, and the
// server's silence counts from the end of the wait.
TEST_F(CenterTest, AWaitForTheKeyringIsNoSilenceAndTheSilenceStartsAfterIt) {
  auto slot = center->addSlot("a");
  slot->setDoing(ConnectionDoing::of(ConnectionDoing::Kind::keyring));
  clock->advance(40s);
  auto snap = center->snapshot();
  EXPECT_TRUE(snap.waitsForKeyring());
  EXPECT_EQ(snap.silentFor, std::nullopt);
  EXPECT_EQ(snap.connections[0].secondsSinceData, std::nullopt);
  EXPECT_FALSE(snap.connections[0].stalled);

  slot->setDoing(ConnectionDoing::of(ConnectionDoing::Kind::connecting));
  snap = center->snapshot();
  EXPECT_FALSE(snap.waitsForKeyring());
  EXPECT_EQ(snap.connections[0].secondsSinceData, 0);
  // 16 seconds pass the threshold of 15. Had the keyring wait counted, the silence would be 40 +
  // 16 = 56.
  clock->advance(16s);
  EXPECT_EQ(center->snapshot().silentFor, 16);
}

// A connection may still report through a slot after it was dropped; this must neither fail nor
// bring the slot back. Dropping null does nothing, and ids are not used twice, so the next slot
// gets 2.
TEST_F(CenterTest, DroppedSlotsDisappear) {
  auto slot = center->addSlot("a");
  EXPECT_EQ(slot->id(), 1);
  center->dropSlot(slot);
  center->dropSlot(nullptr);
  slot->addBytes(5);
  EXPECT_TRUE(center->snapshot().connections.empty());
  EXPECT_EQ(center->addSlot("a")->id(), 2);
}

// A job's estimate comes as a range of seconds. 10.2 to 15.7 is shown as 10 to 16, with the
// middle, 12.95, as 13; a job without an estimate has no seconds left.
TEST_F(CenterTest, HeaderJobs) {
  const auto a = center->beginJob("alt.a", 100);
  const auto b = center->beginJob("alt.b", 5);
  EXPECT_EQ(a, 1);
  center->updateJob(a, 40, 100, 30, std::pair{10.2, 15.7}, "waiting");
  auto jobs = center->snapshot().headerJobs;
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].secondsLeft, 13);
  EXPECT_EQ(jobs[0].leftRange, (std::pair<std::int64_t, std::int64_t>{10, 16}));
  EXPECT_EQ(jobs[0].rows, 30);
  EXPECT_EQ(jobs[0].note, "waiting");
  EXPECT_EQ(jobs[1].secondsLeft, std::nullopt);
  center->endJob(a);
  // Updating an ended job or ending an unknown one is ignored, so a late report cannot revive a
  // job or touch another. Ids go on at 3, though only one job is left.
  center->updateJob(a, 1, 1, 1, std::nullopt, std::nullopt);
  center->endJob(99);
  jobs = center->snapshot().headerJobs;
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].id, b);
  EXPECT_EQ(center->beginJob("alt.c", 1), 3);
}

// Clearing names the text it means and does nothing if another line is shown, so a late clear of
// "A" cannot take "B" away. The line is still there at 19.9 seconds and gone at exactly 20.
TEST_F(CenterTest, EventLineIsShownForTwentySeconds) {
  center->post("A");
  center->clearEvent("B");
  EXPECT_EQ(center->snapshot().event, "A");
  center->post("B");
  center->clearEvent("A");
  EXPECT_EQ(center->snapshot().event, "B");
  clock->advance(19900ms);
  EXPECT_EQ(center->snapshot().event, "B");
  clock->advance(100ms);
  EXPECT_EQ(center->snapshot().event, std::nullopt);
  center->post("B");  // posting again restarts the display time
  EXPECT_EQ(center->snapshot().event, "B");
  center->clearEvent("B");
  EXPECT_EQ(center->snapshot().event, std::nullopt);
}

TEST_F(CenterTest, FollowPublishesSnapshotsUntilTheReaderCancels) {
  asio::io_context context;
  center->addServer(server("a"));
  CancelSource stop;
  auto feed = center->follow(context.get_executor(), stop.token(), 0.5);
  auto first = test::runTask(context, feed.next(stop.token()));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->servers.size(), 1u);
  // The change is reported before the clock moves, so the snapshot taken when the feed's
  // half-second sleep ends differs from the first and is published.
  center->setServerCounts("a", 2, std::nullopt, std::nullopt, std::nullopt, false);
  clock->advance(500ms);
  auto second = test::runTask(context, feed.next(stop.token()));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->servers[0].inUse, 2);
  stop.cancel();
  // The feed ends once the producer has seen the cancellation (a value still queued may come first).
  bool ended = false;
  // Reads without the cancelled token, so that an empty result comes from the end of the feed and
  // not from the reader's own cancellation. The limit of three reads keeps a feed that goes on
  // publishing from looping here.
  for (int i = 0; i < 3 && !ended; ++i) ended = !test::runTask(context, feed.next()).has_value();
  EXPECT_TRUE(ended);
}

// At rest the feed takes no snapshot on the clock: it waits for a report, so an idle
// program does not wake twice a second for a picture that cannot change.
TEST_F(CenterTest, AtRestTheFeedWaitsForAReportInsteadOfTheClock) {
  asio::io_context context;
  center->addServer(server("a"));
  auto slot = center->addSlot("a");
  slot->setDoing(ConnectionDoing::of(ConnectionDoing::Kind::idle));
  CancelSource stop;
  auto feed = center->follow(context.get_executor(), stop.token(), 0.5);
  auto first = test::runTask(context, feed.next(stop.token()));
  ASSERT_TRUE(first && first->atRest());
  // The second snapshot is the same: it is not published, and from then on the feed
  // sleeps on no clock (a feed still taking snapshots would be asleep on it again).
  ASSERT_EQ(clock->sleepers(), 1u);
  // Ends the feed's sleep and lets it run without a reader waiting: restart() makes a stopped
  // io_context usable again, and poll() runs what is ready without blocking.
  clock->advance(500ms);
  context.restart();
  context.poll();
  EXPECT_EQ(clock->sleepers(), 0u);
  // The clock does not move again before the next read, so only this report can wake the feed.
  slot->setDoing(ConnectionDoing::article("a post"));
  auto woken = test::runTask(context, feed.next(stop.token()));
  ASSERT_TRUE(woken.has_value());
  EXPECT_EQ(woken->connections.at(0).doing, ConnectionDoing::article("a post"));
  EXPECT_FALSE(woken->atRest());
  stop.cancel();
}

// Goes through what makes a picture move by itself: an event line, an opening countdown, a header
// job and a busy connection. Each is ended before the next begins, so that every check fails for
// its own cause alone.
TEST_F(CenterTest, ASnapshotIsAtRestOnlyWhenNothingInItMovesWithTime) {
  center->addServer(server("a"));
  auto slot = center->addSlot("a");
  slot->setDoing(ConnectionDoing::of(ConnectionDoing::Kind::idle));
  EXPECT_TRUE(center->snapshot().atRest());
  center->post("Something happened.");
  EXPECT_FALSE(center->snapshot().atRest()) << "the event line goes by itself";
  // One second past the 20 for which an event line is shown.
  clock->advance(21s);
  EXPECT_TRUE(center->snapshot().atRest());
  center->setOpening("a", 30, 12);
  EXPECT_FALSE(center->snapshot().atRest()) << "an opening counts down";
  center->setOpening("a", std::nullopt, 12);
  const auto job = center->beginJob("alt.test", 10);
  EXPECT_FALSE(center->snapshot().atRest());
  center->endJob(job);
  slot->setDoing(ConnectionDoing::article("a post"));
  EXPECT_FALSE(center->snapshot().atRest());
}

}  // namespace
}  // namespace plimsa
