/*
 * Borrows and returns connections through a ConnectionPool whose server is a scripted peer on the
 * loopback, with a clock the tests move by hand. A typical test builds the pool with makePool,
 * lends with take or borrow, checks that the borrower sleeps, advances the clock and releases what
 * it holds. What the pool did is read from three sides: its own state and stats, the peer's
 * counters and the activity snapshot. The clock may move only once a borrower is known to sleep,
 * since a sleep begun after the move would end later than the test expects.
 */
#include "core/net/pool/ConnectionPool.h"

#include <gtest/gtest.h>

#include "support/HeldKeyring.h"
#include "support/PoolKit.h"

namespace plimsa {
namespace {

using namespace std::chrono_literals;
using test::PoolFixture;
using test::eventually;
using Priority = ConnectionPool::Priority;
using Kind = ConnectionPool::RefusalKind;

// The refusal's words decide its kind, in upper or lower case, and the pace wins over the count: a
// text with both "too many" and "too fast" is tooFast, and so is "too many new connections"
// without any "per minute". A door closed without a greeting counts as a refusal, while a timeout
// or a foreign exception is other.
TEST(ConnectionPoolRefusals, KindsFollowTheServersWords) {
  struct Case {
    std::exception_ptr error;
    Kind kind;
  };
  const Case cases[] = {
      {std::make_exception_ptr(DoorError::refused(502, "Too many connections")), Kind::tooMany},
      {std::make_exception_ptr(DoorError::refused(400, "TOO MANY new connections per MINUTE")), Kind::tooFast},
      {std::make_exception_ptr(DoorError::refused(502, "too many, you connect too fast")), Kind::tooFast},
      {std::make_exception_ptr(DoorError::refused(502, "Too many New Connections")), Kind::tooFast},
      {std::make_exception_ptr(DoorError::refused(502, "Go away")), Kind::refusedOther},
      {std::make_exception_ptr(DoorError::closedWithoutGreeting()), Kind::refusedOther},
      {std::make_exception_ptr(DoorError::timeout("the greeting")), Kind::other},
      {std::make_exception_ptr(std::runtime_error("x")), Kind::other},
  };
  for (const auto& c : cases) EXPECT_EQ(ConnectionPool::classify(c.error), c.kind);
}

// The server appears in the activity snapshot as soon as the pool exists, before a connection is
// asked for.
TEST_F(PoolFixture, NewPoolHasZeroStatsAndRegistersItsServer) {
  makePool(loopback(4), settings());
  EXPECT_EQ(stats(), ConnectionPool::Stats{});
  const auto snap = activity->snapshot();
  ASSERT_EQ(snap.servers.size(), 1u);
  EXPECT_EQ(snap.servers[0].id, "test-server");
  EXPECT_EQ(pool->maxConnections(), 4);
}

// Three idle times give three answers: after 59 s the connection is lent without a question, from
// 60 s on the server is first asked for its date, and after 600 s it is closed and a new one
// opened.
TEST_F(PoolFixture, IdleConnectionIsReusedThenProbedThenClosed) {
  makePool(loopback(2), settings());
  auto first = take();
  wait(pool->release(first));
  clock->advance(59s);
  auto again = take();
  EXPECT_EQ(again, first);
  // No date was asked for, so 59 s is still below the limit for a probe.
  EXPECT_EQ(peer.dates(), 0);
  wait(pool->release(again));
  clock->advance(60s);
  again = take();
  EXPECT_EQ(again, first);
  EXPECT_EQ(peer.dates(), 1);
  EXPECT_EQ(stats().reused, 2);
  wait(pool->release(again));
  clock->advance(600s);
  auto fresh = take();
  EXPECT_NE(fresh, first);
  EXPECT_EQ(peer.accepted(), 2);
  EXPECT_FALSE(first->isUsable());
  const auto s = stats();
  // A connection closed for its age is not counted as found gone; it leaves the total, so one
  // connection remains although two were created.
  EXPECT_EQ(s.foundGone, 0);
  EXPECT_EQ(s.created, 2);
  EXPECT_EQ(state().total, 1);
  wait(pool->release(fresh));
}

// A "too many" refusal while three connections work tells the pool the server's real limit, 3 of
// the 10 configured. The fourth borrower is not failed: it sleeps through growing waits and tries
// again after each.
TEST_F(PoolFixture, ServerFullWaitsGrowAndEndWithAWorkingProbe) {
  makePool(loopback(10), settings());
  std::vector<std::shared_ptr<NNTPClient>> working;
  for (int i = 0; i < 3; ++i) working.push_back(take());
  peer.setGreeting([](int) { return std::string("502 Too many connections"); });
  auto fourth = borrow(Priority::normal);

  // The refusal arrives on another thread, so the test polls for the full state instead of reading
  // it once.
  ASSERT_TRUE(eventually([&] { return state().serverFull; }));
  auto s = state();
  EXPECT_EQ(s.fullLimit, 3);
  ASSERT_TRUE(s.fullFor);
  EXPECT_NEAR(*s.fullFor, 30, 1e-6);
  EXPECT_EQ(stats().turnedAway, 1);
  EXPECT_EQ(activity->snapshot().servers[0].sharedLimit, 3);
  // The refusal stays inside the pool; the borrower sees no error from it.
  EXPECT_TRUE(stillWaiting(fourth));

  // Each round lets the present wait run out, has one more attempt refused and finds the wait
  // doubled: 30 becomes 60, 120, 240 and 480, where it stops growing, as the repeated 480 shows.
  for (double expected : {60.0, 120.0, 240.0, 480.0, 480.0}) {
    // The borrower must be asleep before the clock moves, or the advance would not end its wait.
    ASSERT_TRUE(waiting());
    clock->advance(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(*state().fullFor)));
    // Right after the advance the old wait stands near zero, so a value above 1 shows that the
    // next refusal has set a new one.
    ASSERT_TRUE(eventually([&] {
      auto now = state();
      return now.fullFor && *now.fullFor > 1;
    })) << expected;
    EXPECT_NEAR(*state().fullFor, expected, 1e-6);
    EXPECT_EQ(state().fullLimit, 3);
  }
  // One refusal at the start and five in the loop make 6.
  EXPECT_EQ(stats().turnedAway, 6);

  // One accepted opening ends the full state: the limit learned from the refusals is dropped, and
  // the shared limit in the snapshot goes with it.
  peer.setGreeting([](int) { return std::string("200 ready"); });
  ASSERT_TRUE(waiting());
  clock->advance(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(*state().fullFor)));
  ASSERT_TRUE(ready(fourth));
  working.push_back(fourth.get());
  s = state();
  EXPECT_FALSE(s.serverFull);
  EXPECT_EQ(s.total, 4);
  EXPECT_EQ(activity->snapshot().servers[0].sharedLimit, std::nullopt);
  for (auto& c : working) wait(pool->release(c));
}

// A new pool reads what the memory holds under the server's key. With 3 working connections noted
// until 10 s from now, it starts out full at 3 of 10 without having been refused itself.
TEST_F(PoolFixture, FullStateIsTakenOverFromTheMemory) {
  auto memory = std::make_shared<ConnectionMemory>();
  const auto server = loopback(10);
  memory->setWorks(ConnectionMemory::key(server), 3, clock->now() + 10s);
  auto s = settings();
  s.memory = memory;
  makePool(server, s);
  const auto st = state();
  EXPECT_TRUE(st.serverFull);
  EXPECT_EQ(st.fullLimit, 3);
  EXPECT_EQ(st.keptForHeaders, 0);
}

// With no working connection there is no count to take as the server's limit, so serverFull stays
// false. The pool holds for 30 s after each of the first three refusals and hands the fourth to
// the borrower.
TEST_F(PoolFixture, TooManyWhileNothingWorksHoldsAndTheFourthIsThrown) {
  makePool(loopback(4), settings());
  peer.setGreeting([](int) { return std::string("502 Too many connections"); });
  auto first = borrow(Priority::normal);
  for (int i = 1; i <= 3; ++i) {
    // Both conditions are needed: the accepted count shows that this round's opening took place,
    // the sleeper that its refusal has been handled and the hold has begun. Advancing between the
    // two would leave the borrower asleep.
    ASSERT_TRUE(eventually([&] { return peer.accepted() == i && state().sleepers == 1; })) << i;
    EXPECT_FALSE(state().serverFull);
    clock->advance(30s);
  }
  ASSERT_TRUE(ready(first));
  try {
    first.get();
    FAIL() << "no error";
  } catch (const DoorError& e) {
    EXPECT_EQ(e.kind(), DoorError::Kind::refused);
  }
  EXPECT_EQ(peer.accepted(), 4);
  // The refusals also bring the number of openings allowed side by side down to 1.
  EXPECT_EQ(state().openTogether, 1);
}

// A refusal that speaks of neither count nor pace is not tried again: the peer sees one
// connection. The failed opening must give its slot back, or total and inUse would stay above 0
// and shrink the pool.
TEST_F(PoolFixture, RefusalWithoutTooManyIsThrownAtOnce) {
  makePool(loopback(4), settings());
  peer.setGreeting([](int) { return std::string("502 Go away"); });
  EXPECT_THROW(take(), DoorError);
  EXPECT_EQ(peer.accepted(), 1);
  const auto s = state();
  EXPECT_EQ(s.total, 0);
  EXPECT_EQ(s.inUse, 0);
}

// Being told "too fast" halves the allowance, here from 24 to 12 a minute, and holds openings for
// 60 s. Two refusals that belong to the same burst must halve it once, not down to 6, and post one
// message.
TEST_F(PoolFixture, TooFastPostsOnceAndHoldsForTheSlowDown) {
  makePool(loopback(12), settings(24));
  // Both openings are refused together: the second refusal comes within the first's hold.
  peer.setGreeting([this](int) {
    // This deadline runs on real time, not on the test clock, so a pool that opens just one
    // connection fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (peer.accepted() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return std::string("400 Too many new connections per minute");
  });
  auto a = borrow(Priority::normal);
  auto b = borrow(Priority::normal);
  // Two sleepers prove that the second refusal has been handled too, so a count of 1 is final and
  // not merely early.
  ASSERT_TRUE(eventually([&] { return stats().toldTooFast == 1 && state().sleepers == 2; }));
  const std::string sentence =
      "The news server said Veldrian opened connections too fast. Veldrian waits 60 s and then opens at most 12 a minute.";
  auto snap = activity->snapshot();
  EXPECT_EQ(snap.event, sentence);
  EXPECT_EQ(snap.servers[0].opensIn, 60);
  EXPECT_EQ(snap.servers[0].newPerMinute, 12);
  EXPECT_EQ(stats().toldTooFast, 1);
  // Clearing the message here lets the later check for an empty event prove that it is not posted
  // a second time.
  activity->clearEvent(sentence);

  peer.setGreeting([](int) { return std::string("200 ready"); });
  // Halfway through the hold neither borrower may open, although the server would now accept: the
  // peer's count stays at 2.
  clock->advance(30s);
  EXPECT_TRUE(stillWaiting(a));
  EXPECT_EQ(peer.accepted(), 2);
  EXPECT_EQ(activity->snapshot().event, std::nullopt);
  clock->advance(30s);
  ASSERT_TRUE(ready(a));
  ASSERT_TRUE(ready(b));
  EXPECT_EQ(stats().toldTooFast, 1);
  EXPECT_EQ(activity->snapshot().servers[0].opensIn, std::nullopt);
  wait(pool->release(a.get()));
  wait(pool->release(b.get()));
}

// The number of openings allowed together starts at 2 and rises by one with each success, so three
// connections bring it to 5. A single "too fast" throws it back to 1, whatever it had reached.
TEST_F(PoolFixture, OpeningsTogetherGrowWithEachSuccessAndFallBackWhenTooFast) {
  const auto server = loopback(8, "me");
  store->save("secret", server);
  makePool(server, settings());
  EXPECT_EQ(state().openTogether, 2);
  std::vector<std::shared_ptr<NNTPClient>> held{take()};
  EXPECT_EQ(state().openTogether, 3);
  held.push_back(take());
  held.push_back(take());
  EXPECT_EQ(state().openTogether, 5);
  peer.setGreeting([](int) { return std::string("400 too many connections too fast"); });
  auto refused = borrow(Priority::normal);
  ASSERT_TRUE(eventually([&] { return stats().toldTooFast == 1; }));
  EXPECT_EQ(state().openTogether, 1);
  // The clock has not moved, so the hold on openings still stands; the waiting borrower can be
  // served only by a connection that is given back.
  for (auto& c : held) wait(pool->release(c));
  ASSERT_TRUE(ready(refused));  // an idle connection came back
  wait(pool->release(refused.get()));
}

// After a rejected login the pool fails later borrowers by itself, without reaching the server, so
// a wrong password is not sent again and again.
TEST_F(PoolFixture, RefusedLoginIsRememberedUntilTheLoginIsSavedAgain) {
  const auto server = loopback(2, "me");
  store->save("wrong", server);
  makePool(server, settings());
  try {
    take();
    FAIL() << "no error";
  } catch (const DoorError& e) {
    EXPECT_EQ(e.kind(), DoorError::Kind::loginRejected);
    EXPECT_EQ(activity->snapshot().servers[0].loginProblem, e.sentence(server));
  }
  EXPECT_EQ(peer.accepted(), 1);
  EXPECT_THROW(take(), DoorError);
  // The count still at 1 shows that the second error came from the pool's own memory of the
  // refusal.
  EXPECT_EQ(peer.accepted(), 1);
  EXPECT_TRUE(state().loginRefused);

  // Saving to the store is enough to lift the refusal; the test makes no call to the pool. The
  // next borrower opens a second connection, which logs in and clears the problem from the
  // snapshot.
  store->save("secret", server);
  auto client = take();
  EXPECT_EQ(peer.accepted(), 2);
  EXPECT_EQ(peer.logins(), 1);
  EXPECT_EQ(activity->snapshot().servers[0].loginProblem, std::nullopt);
  wait(pool->release(client));
}

// A keyring that keeps the login back (locked, or no Secret Service running) holds up the
// desktop, not the news server: the connection says so from the first moment, and however
// long it lasts it never reads as the server's silence.
TEST_F(PoolFixture, AConnectionWaitingForTheKeyringSaysSoAndIsNoSilenceOfTheServer) {
  const auto server = loopback(2, "me");
  store->save("secret", server);
  // The held keyring wraps the real store: it keeps the answer back until released, and the saved
  // login then comes through.
  const auto keyring = std::make_shared<test::HeldKeyring>(store);
  auto s = settings();
  s.credentials = keyring;
  makePool(server, std::move(s));
  auto borrowed = borrow(Priority::normal);
  // The snapshot is read only after the keyring has been asked; before that the connection might
  // not be listed yet.
  ASSERT_TRUE(keyring->waitUntilAsked());

  auto snap = activity->snapshot();
  ASSERT_EQ(snap.connections.size(), 1u);
  EXPECT_EQ(snap.connections[0].doing, ConnectionDoing::of(ConnectionDoing::Kind::keyring));
  EXPECT_TRUE(snap.waitsForKeyring());
  // If this wait were counted against the server, 40 s without data would show up as silentFor,
  // secondsSinceData or a stalled mark.
  clock->advance(40s);
  snap = activity->snapshot();
  EXPECT_TRUE(snap.waitsForKeyring());
  EXPECT_EQ(snap.silentFor, std::nullopt);
  EXPECT_EQ(snap.connections[0].secondsSinceData, std::nullopt);
  EXPECT_FALSE(snap.connections[0].stalled);
  EXPECT_EQ(peer.accepted(), 0) << "nothing is opened before the login is known";

  keyring->release();
  ASSERT_TRUE(ready(borrowed));
  auto client = borrowed.get();
  EXPECT_EQ(peer.logins(), 1);
  snap = activity->snapshot();
  EXPECT_FALSE(snap.waitsForKeyring());
  EXPECT_EQ(snap.silentFor, std::nullopt);
  wait(pool->release(client));
}

// resetLogin lifts the refusal though the saved login is unchanged, so the next borrower really
// reaches the server and the peer counts a second connection.
TEST_F(PoolFixture, ResetLoginForgetsTheRefusal) {
  const auto server = loopback(2, "me");
  store->save("wrong", server);
  makePool(server, settings());
  EXPECT_THROW(take(), DoorError);
  wait(pool->resetLogin());
  EXPECT_FALSE(state().loginRefused);
  EXPECT_THROW(take(), DoorError);  // tries again, and is refused again
  EXPECT_EQ(peer.accepted(), 2);
}

// In local-only mode a direct server is turned down before any opening is noted: the memory's list
// of openings stays empty, so the attempt uses up none of the allowance.
TEST_F(PoolFixture, DirectServersAreNotReachedInLocalOnlyMode) {
  ServerConfig server = ServerConfig::direct("Far", "news.example.com", 119, false, "", 2, "far");
  auto s = settings();
  s.localOnly = true;
  auto memory = std::make_shared<ConnectionMemory>();
  s.memory = memory;
  makePool(server, s);
  try {
    take();
    FAIL() << "no error";
  } catch (const DoorError& e) {
    EXPECT_EQ(e.kind(), DoorError::Kind::directNotAllowed);
  }
  EXPECT_TRUE(memory->entry(ConnectionMemory::key(server)).opened.empty());
}

// Four connections, one of them kept for headers while a download runs. Header fetches go before
// downloads until that share is in use; beyond it they yield to downloads, and normal borrowers go
// before both. The waiting checks between the borrows fix the order of arrival, without which the
// results would prove nothing about priority.
TEST_F(PoolFixture, HeadersKeepTheirShareWhileDownloadsTakeTheRest) {
  makePool(loopback(4, "", 1), settings());
  wait(pool->downloadBegan());
  std::vector<std::shared_ptr<NNTPClient>> downloads;
  // The kept share is not held empty: with no header fetch waiting, downloads may borrow all four
  // and are asked to give one back later.
  for (int i = 0; i < 4; ++i) downloads.push_back(take(Priority::download, "download"));
  auto headers = borrow(Priority::headers, "archive");
  ASSERT_TRUE(waiting());
  EXPECT_TRUE(wait(pool->wouldGiveBack("download", Priority::download)));
  auto snap = activity->snapshot().servers[0];
  EXPECT_EQ(snap.downloadsInUse, 4);
  EXPECT_TRUE(snap.headersWaiting);

  // The returned connection goes to the header fetch, not to the download queued after it.
  auto moreDownload = borrow(Priority::download, "download");
  wait(pool->release(downloads.back()));
  downloads.pop_back();
  ASSERT_TRUE(ready(headers));
  auto h = headers.get();
  EXPECT_TRUE(stillWaiting(moreDownload));

  // The kept share is in use and all four connections are lent. A second header fetch
  // yields to the download queued after it, and a normal borrower between them goes first.
  wait(pool->release(downloads.back()));
  downloads.pop_back();
  ASSERT_TRUE(ready(moreDownload));
  downloads.push_back(moreDownload.get());
  auto secondHeaders = borrow(Priority::headers, "library");
  ASSERT_TRUE(waiting());
  auto normal = borrow(Priority::normal);
  ASSERT_TRUE(waiting(2));
  auto lastDownload = borrow(Priority::download, "download");
  ASSERT_TRUE(waiting(3));
  // A normal borrower waits: every holder is asked to give back.
  EXPECT_TRUE(wait(pool->wouldGiveBack("archive", Priority::headers)));
  EXPECT_TRUE(wait(pool->wouldGiveBack("download", Priority::download)));
  // Three borrowers are queued: headers first, then normal, then download. The first return goes
  // to the normal one and the next to the download, so the header fetch, though it came first, is
  // still waiting.
  wait(pool->release(downloads.back()));
  downloads.pop_back();
  ASSERT_TRUE(ready(normal));
  EXPECT_TRUE(stillWaiting(secondHeaders));
  EXPECT_TRUE(stillWaiting(lastDownload));
  wait(pool->release(downloads.back()));
  downloads.pop_back();
  ASSERT_TRUE(ready(lastDownload));
  downloads.push_back(lastDownload.get());
  EXPECT_TRUE(stillWaiting(secondHeaders));
  // The four connections are now split into one for headers, two for downloads and one for the
  // normal borrower.
  const auto st = stats();
  EXPECT_EQ(st.headersInUse, 1);
  EXPECT_EQ(st.downloadInUse, 2);
  EXPECT_EQ(st.keptForHeaders, 1);

  wait(pool->downloadEnded());
  // Only the second header fetch is still queued, so the normal borrower's connection goes to it.
  wait(pool->release(normal.get()));
  ASSERT_TRUE(ready(secondHeaders));
  wait(pool->release(secondHeaders.get()));
  wait(pool->release(h));
  for (auto& d : downloads) wait(pool->release(d));
  EXPECT_EQ(state().inUse, 0);
}

// The kept share shrinks with the number of connections that work: 2 of 10 becomes 1 when five
// work and 0 when one does, so a lone connection is not reserved for headers. Each case builds a
// new pool, which takes the figure from the memory at its start.
TEST_F(PoolFixture, KeptShareFollowsTheLimit) {
  auto memory = std::make_shared<ConnectionMemory>();
  const auto server = loopback(10, "", 2);
  auto s = settings();
  s.memory = memory;
  makePool(server, s);
  EXPECT_EQ(state().keptForHeaders, 2);
  const std::pair<int, int> cases[] = {{5, 1}, {1, 0}};
  for (auto [works, kept] : cases) {
    memory->setWorks(ConnectionMemory::key(server), works, clock->now() + 30s);
    auto p = ConnectionPool::make(server, s);
    EXPECT_EQ(wait(p->state()).keptForHeaders, kept) << works;
  }
  auto one = ConnectionPool::make(loopback(1, "", 0), settings());
  EXPECT_EQ(wait(one->state()).keptForHeaders, 0);
}

// A download place is a reservation made before the connection is borrowed. Two connections give
// two places; a patience of 0 is answered at once, and an unused place must be handed back before
// another caller can have it.
TEST_F(PoolFixture, DownloadPlaces) {
  makePool(loopback(2), settings());
  EXPECT_TRUE(wait(pool->downloadPlace(0)));
  EXPECT_TRUE(wait(pool->downloadPlace(0)));
  EXPECT_FALSE(wait(pool->downloadPlace(0)));  // no place: answered at once
  EXPECT_FALSE(wait(pool->hasDownloadPlace()));
  wait(pool->downloadPlaceUnused());
  EXPECT_TRUE(wait(pool->hasDownloadPlace()));
  EXPECT_TRUE(wait(pool->downloadPlace(0)));
  // The last argument says that the caller already holds a place, so the two borrowings use up the
  // two reservations instead of needing further room.
  auto a = wait(pool->acquire("download", Priority::download, true));
  auto b = wait(pool->acquire("download", Priority::download, true));
  EXPECT_FALSE(wait(pool->hasDownloadPlace()));
  // A waiting reservation gets the place once a connection is given back... and the room allows.
  auto later = start(pool->downloadPlace(10));
  ASSERT_TRUE(waiting());
  EXPECT_TRUE(stillWaiting(later));
  wait(pool->release(a));
  ASSERT_TRUE(ready(later));
  EXPECT_TRUE(later.get());
  wait(pool->release(b));
}

// A download that finds nothing within its patience, here 1 s on the test clock, gets NoPlace
// instead of waiting on. The pool counts the lost place and remembers the length of the wait.
TEST_F(PoolFixture, DownloadGivesUpAfterItsPatience) {
  makePool(loopback(1), settings());
  auto held = take();
  auto patient = start(pool->acquire("download", Priority::download, false, 1.0));
  ASSERT_TRUE(waiting());
  clock->advance(1s);
  ASSERT_TRUE(ready(patient));
  EXPECT_THROW(patient.get(), ConnectionPool::NoPlace);
  EXPECT_EQ(stats().placesLost, 1);
  EXPECT_GE(stats().longestDownloadWait, 1.0);
  wait(pool->release(held));
}

// Among borrowers of the same priority the order of arrival decides. The check after each borrow
// makes sure that the first is queued before the second is started.
TEST_F(PoolFixture, FirstComeFirstServed) {
  makePool(loopback(1), settings());
  auto held = take();
  auto first = borrow(Priority::normal);
  ASSERT_TRUE(waiting());
  auto second = borrow(Priority::normal);
  ASSERT_TRUE(waiting(2));
  wait(pool->release(held));
  ASSERT_TRUE(ready(first));
  EXPECT_TRUE(stillWaiting(second));
  // The released connection itself is handed on, not a new one.
  EXPECT_EQ(first.get(), held);
  wait(pool->release(held));
  ASSERT_TRUE(ready(second));
  wait(pool->release(second.get()));
}

// A holder is asked to give back only for someone else's sake: a waiter with the same owner name
// does not count, one with another name does.
TEST_F(PoolFixture, WouldGiveBackWithoutDownloads) {
  makePool(loopback(1), settings());
  auto held = take(Priority::normal, "reader");
  EXPECT_FALSE(wait(pool->wouldGiveBack("reader", Priority::normal)));
  auto same = borrow(Priority::normal, "reader");
  ASSERT_TRUE(waiting());
  EXPECT_FALSE(wait(pool->wouldGiveBack("reader", Priority::normal)));
  EXPECT_TRUE(wait(pool->hasWaiters()));
  EXPECT_FALSE(wait(pool->hasWaiters("reader")));
  auto other = borrow(Priority::normal, "archive");
  ASSERT_TRUE(waiting(2));
  EXPECT_TRUE(wait(pool->wouldGiveBack("reader", Priority::normal)));
  // The request was caused by "archive", yet the returned connection goes to "reader", which has
  // waited longer.
  EXPECT_TRUE(wait(pool->giveBackIfAsked(held, "reader")));
  ASSERT_TRUE(ready(same));
  wait(pool->release(same.get()));
  ASSERT_TRUE(ready(other));
  wait(pool->release(other.get()));
}

// An answer still unread on the wire would be taken by the next borrower as the reply to its own
// command, so such a connection is closed on release and not kept idle.
TEST_F(PoolFixture, ReleasingAClientWithAnUnreadAnswerClosesIt) {
  makePool(loopback(2), settings());
  auto client = take();
  wait(client->startListActive(std::nullopt));
  wait(pool->release(client));
  const auto s = state();
  EXPECT_EQ(s.total, 0);
  EXPECT_EQ(s.idle, 0);
  EXPECT_FALSE(client->isUsable());
}

// Releasing is harmless for a client that is not lent at the moment, be it one already given back
// or one the pool did not make. Counting such a release would push inUse below zero or list the
// same client as idle twice.
TEST_F(PoolFixture, ClientsNotLentNowLeaveTheCountsAlone) {
  makePool(loopback(2), settings());
  auto client = take();
  wait(pool->release(client));
  wait(pool->release(client));  // given back twice
  auto stranger = NNTPClient::make(threads.get_executor(), loopback(2));
  wait(pool->release(stranger));
  EXPECT_FALSE(wait(pool->giveBackIfAsked(stranger, std::nullopt)));
  const auto s = state();
  EXPECT_EQ(s.inUse, 0);
  EXPECT_EQ(s.idle, 1);
  EXPECT_EQ(s.total, 1);
  EXPECT_EQ(take(), client);
  wait(pool->release(client));
}

// The mark that compressed overviews failed is cleared even on a connection that is lent out at
// that moment.
TEST_F(PoolFixture, CompressedOverviewCanBeAskedAgain) {
  makePool(loopback(2), settings());
  auto client = take();
  client->traits()->turnXZVEROff("test");
  pool->retryCompressedHeaders();
  EXPECT_FALSE(client->traits()->xzverOff());
  wait(pool->release(client));
}

// closeAll(false) ends the idle connections with a proper quit but leaves the pool in service: the
// next borrower opens a third one.
TEST_F(PoolFixture, CloseAllQuitsIdleConnectionsAndTheWaitersGoOn) {
  makePool(loopback(3), settings());
  auto a = take();
  auto b = take();
  wait(pool->release(a));
  wait(pool->release(b));
  wait(pool->closeAll(false));
  // The peer counts the quits on its own side, so they may show up a little after closeAll has
  // returned.
  EXPECT_TRUE(eventually([&] { return peer.quits() == 2; }));
  EXPECT_EQ(state().total, 0);
  auto c = take();
  EXPECT_EQ(peer.accepted(), 3);
  wait(pool->release(c));
}

// closeAll(true) is final: queued borrowers get a closed error, a waiting reservation is answered
// with false, and later borrowers are refused. A connection still lent is closed when its holder
// returns it.
TEST_F(PoolFixture, CloseAllForGoodWakesEverySleeper) {
  makePool(loopback(1), settings());
  auto held = take();
  auto first = borrow(Priority::normal);
  auto second = borrow(Priority::download, "download");
  auto place = start(pool->downloadPlace(100));
  ASSERT_TRUE(waiting(3));
  wait(pool->closeAll(true));
  // No clock movement: the sleepers are woken by the shut-down itself.
  for (auto* f : {&first, &second}) {
    ASSERT_TRUE(ready(*f));
    try {
      f->get();
      FAIL() << "no error";
    } catch (const DoorError& e) {
      EXPECT_EQ(e.kind(), DoorError::Kind::closed);
    }
  }
  clock->advance(100s);
  // Woken by the shut-down, the place's waiter may take its next short nap from a time read
  // after this move: the clock steps on until the waiter has looked again.
  ASSERT_TRUE(eventually([&] {
    if (place.wait_for(0s) == std::future_status::ready) return true;
    clock->advance(100ms);
    return false;
  }));
  EXPECT_FALSE(place.get());
  wait(pool->release(held));
  EXPECT_FALSE(held->isUsable());
  EXPECT_EQ(state().total, 0);
  EXPECT_THROW(take(), DoorError);
}

// Cancelling wakes the sleeping borrower without any clock movement and removes it from both
// counts. A waiter left behind would be handed a connection that nobody returns.
TEST_F(PoolFixture, CancelledBorrowerLeavesTheQueue) {
  makePool(loopback(1), settings());
  auto held = take();
  CancelSource cancel;
  auto waitingOne = borrow(Priority::normal, std::nullopt, cancel.token());
  ASSERT_TRUE(waiting());
  cancel.cancel();
  ASSERT_TRUE(ready(waitingOne));
  EXPECT_THROW(waitingOne.get(), Cancelled);
  const auto s = state();
  EXPECT_EQ(s.waiters, 0);
  EXPECT_EQ(s.sleepers, 0);
  wait(pool->release(held));
}

// Two openings a minute, counted over a sliding 60 s: they happen at 0 s and 10 s, so the third
// waits until the first leaves the window, 50 s later.
TEST_F(PoolFixture, PaceHoldsTheOpeningBeyondTheAllowance) {
  makePool(loopback(4), settings(2));
  auto a = take();
  clock->advance(10s);
  auto b = take();
  auto c = borrow(Priority::normal);
  ASSERT_TRUE(waiting());
  EXPECT_EQ(activity->snapshot().servers[0].opensIn, 50);
  EXPECT_EQ(activity->snapshot().servers[0].newPerMinute, 2);
  clock->advance(49s);
  EXPECT_TRUE(stillWaiting(c));
  // The borrower must be asleep again after the 49 s step, or the last second could pass before it
  // looks at the clock.
  ASSERT_TRUE(waiting());
  clock->advance(1s);
  ASSERT_TRUE(ready(c));
  EXPECT_EQ(activity->snapshot().servers[0].opensIn, std::nullopt);
  for (auto& x : {a, b, c.get()}) wait(pool->release(x));
}

// Background work holds back for a while after normal use, even with an idle connection at hand.
TEST_F(PoolFixture, BackgroundWaitsForTheQuietTime) {
  makePool(loopback(2), settings());
  auto normal = take();
  wait(pool->release(normal));
  clock->advance(500ms);
  auto background = borrow(Priority::background);
  EXPECT_TRUE(stillWaiting(background));
  clock->advance(250ms);
  // The exact end of the quiet time is left open: the clock goes on in at most 40 steps of 50 ms,
  // with a short real wait in each for the borrower to react.
  for (int i = 0; i < 40 && !ready(background, 10ms); ++i) clock->advance(50ms);
  ASSERT_TRUE(ready(background));
  EXPECT_EQ(background.get(), normal);
  wait(pool->release(normal));
}

// Background borrowers may use half of the allowance, 2 of 4 a minute. The third waits although
// the pool has room for four connections and two openings are left for others.
TEST_F(PoolFixture, BackgroundOpensOnlyWithinHalfTheAllowance) {
  makePool(loopback(4), settings(4));
  auto a = take(Priority::background);
  auto b = take(Priority::background);
  auto c = borrow(Priority::background);
  ASSERT_TRUE(eventually([&] { return clock->sleepers() >= 1; }));
  clock->advance(59s);
  // After the move the borrower has to be asleep again before the last second is added.
  ASSERT_TRUE(eventually([&] { return clock->sleepers() >= 1; }));
  EXPECT_TRUE(stillWaiting(c));
  EXPECT_EQ(peer.accepted(), 2);
  clock->advance(1s);  // the first two openings leave the window
  ASSERT_TRUE(ready(c));
  EXPECT_EQ(peer.accepted(), 3);
  for (auto& x : {a, b, c.get()}) wait(pool->release(x));
}

}  // namespace
}  // namespace plimsa
