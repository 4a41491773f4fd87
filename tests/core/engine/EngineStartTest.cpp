/*
 * Takes an engine from its start through its shut-down, checking what it creates, what it leaves
 * behind and what it still answers afterwards. start() makes the engine and run() waits for one of
 * its operations or for the next value of a stream. shutdown() ends the work but leaves the object
 * there to be called, while engine.reset() destroys it, after which the reference e must not be
 * used. A stream is read with pop() until that gives an empty optional, which marks its end. Tests
 * that look for leftovers note the threads, and in one case the descriptors, before start(), since
 * a later baseline would already count the engine's own.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

#include "core/archive/read/ArchiveListRow.h"
#include "core/db/LibrarySchema.h"
#include "core/net/door/DoorError.h"
#include "core/download/DownloadEngine.h"
#include "core/post/PostProcessor.h"
#include "EngineKit.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

// Looks at the library through a read-only connection of its own, so the answer comes from the
// database itself and not from the engine, which may have it open at the time.
int schemaVersion(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const int version = LibrarySchema::version(db);
  sqlite3_close(db);
  return version;
}

using EngineStartTest = test::EngineTest;

TEST_F(EngineStartTest, AFreshDataFolderGetsTmpAndALibraryAtTheCurrentSchema) {
  // The third server's port, 70000, is past 65535, the highest a TCP port can be. So three servers
  // are configured and two become active.
  auto& e = start(config({test::newsServer("main", news.port()), test::newsServer("second", news.port()),
                          ServerConfig("third", "Third", ServerKind::direct, "127.0.0.1", 70000, false, "", 2, true)}));
  EXPECT_TRUE(fs::is_directory(data + "/tmp"));
  EXPECT_TRUE(fs::exists(data + "/plimsa.sqlite"));
  EXPECT_EQ(schemaVersion(data + "/plimsa.sqlite"), LibrarySchema::kVersion);
  // A later server that cannot be used is left out without a word.
  ASSERT_EQ(e.activeServers().size(), 2u);
  EXPECT_EQ(e.mainServer().id, "main");
  ASSERT_EQ(e.servers().size(), 2u);
  // pool() is the main server's pool itself, the same one that the first entry of servers() holds,
  // not a further pool.
  EXPECT_EQ(e.pool(), e.servers().front().pool);
  const auto snapshot = e.activityNow();
  ASSERT_EQ(snapshot.servers.size(), 2u);
  EXPECT_EQ(snapshot.servers[0].id, "main");
  EXPECT_EQ(snapshot.servers[1].id, "second");
  // Nothing is started: no connection was opened.
  EXPECT_EQ(news.connectionCount(), 0);
  EXPECT_EQ(e.serverKeys().size(), 2u);
  EXPECT_TRUE(e.downloader());
  EXPECT_TRUE(e.postProcessor());
  // A door check opens the first connection.
  const auto door = run(e.doorCheck(false));
  EXPECT_EQ(door.kind, DoorStatus::Kind::ready);
  // In NNTP a greeting of 200 allows posting and 201 does not, so the door is ready for reading
  // while posting stays false.
  EXPECT_FALSE(door.posting) << "the built-in server greets with 201";
}

// The engine's shut-down ends every thread it started and closes every descriptor it
// opened (the library, the connections, the pools' and the engine's threads), counted from
// before the first engine was made; a second engine in the same process as well. The
// library's write-ahead log is folded and closed with it.
TEST_F(EngineStartTest, ShutDownLeavesNoThreadAndNoDescriptor) {
  // Both baselines are taken once, outside the loop: anything the first engine left behind would
  // also show against them in the second pass.
  const auto threadsBefore = test::threadIDs();
  const auto descriptorsBefore = test::openDescriptors();
  // The group announces articles 1 to 3, but its source gives an empty optional for each number.
  // That is enough for addGroup to report a high of 3.
  news.addGroup({"alt.test.lifetimes", 1, 3, [](std::int64_t) { return std::optional<testsupport::Bytes>(); }});

  for (int lifetime = 1; lifetime <= 2; ++lifetime) {
    SCOPED_TRACE("engine " + std::to_string(lifetime));
    auto& e = start();
    EXPECT_EQ(run(e.doorCheck(false)).kind, DoorStatus::Kind::ready);
    auto groups = e.refreshGroupList(std::nullopt);
    // Reads the group list to its end; the loop needs no body because pop() itself does the
    // waiting.
    while (run(groups.pop())) {
    }
    const auto group = run(e.addGroup("alt.test.lifetimes", true));
    EXPECT_EQ(group.high, 3);
    const auto window = run(e.openSetWindow(group.id, SetQuery{}));
    // Adding a group fetches no headers, so the window is open over an empty list.
    EXPECT_EQ(run(e.count(window)), 0);
    run(e.closeSetWindow(window));
    EXPECT_EQ(run(e.cardPicture(1, true)).kind, CardPicture::Kind::noPicture);
    // Both streams are kept open across the shut-down on purpose. Each gives one value first,
    // which proves it was live, so the empty optional after the shut-down means that it ended, not
    // that it never began.
    auto list = e.downloads();
    ASSERT_TRUE(run(list.pop()).has_value());
    auto activity = e.activity();
    ASSERT_TRUE(run(activity.pop()).has_value());
    // Without this check and the next, the comparisons after the shut-down would also pass for an
    // engine that had started no thread and opened no descriptor.
    EXPECT_FALSE(test::onlyThreadsOf(threadsBefore)) << "the engine runs no thread of its own";
    EXPECT_GT(test::openDescriptors(), descriptorsBefore);

    run(e.shutdown(true));
    EXPECT_FALSE(run(list.pop()).has_value()) << "the downloads list ends with the engine";
    EXPECT_FALSE(run(activity.pop()).has_value()) << "the activity ends with the engine";
    EXPECT_TRUE(test::threadsBackTo(threadsBefore)) << test::threadsAgainst(threadsBefore);
    EXPECT_EQ(test::openDescriptors(), descriptorsBefore);
    // SQLite removes the -wal and -shm files when the last connection to a database closes
    // cleanly, so either file still being there points to a connection left open or a log not
    // folded in.
    EXPECT_FALSE(fs::exists(data + "/plimsa.sqlite-wal")) << "the write-ahead log was left behind";
    EXPECT_FALSE(fs::exists(data + "/plimsa.sqlite-shm")) << "the log's index was left behind";
    // Afterwards an operation that can fail answers with a sentence instead of hanging.
    try {
      // The call has to throw: reaching the line after it is the failure. The handler then
      // compares the sentence, so an error of the same type with other words fails too.
      run(e.downloadList());
      ADD_FAILURE() << "answered after its shut-down";
    } catch (const PlimsaError& error) {
      EXPECT_STREQ(error.what(), EngineWords::shutDown);
    }
    // The threads are compared again after this, as destroying the engine must not bring any back.
    // The two streams are still in scope here and so outlive the engine they came from.
    engine.reset();
    EXPECT_TRUE(test::threadsBackTo(threadsBefore)) << test::threadsAgainst(threadsBefore);
  }
}

// A second shut-down returns only once the first has finished.
TEST_F(EngineStartTest, ASecondShutDownWaitsForTheFirst) {
  const auto threadsBefore = test::threadIDs();
  auto& e = start();
  EXPECT_EQ(run(e.doorCheck(false)).kind, DoorStatus::Kind::ready);
  // Shared with the completion handler, so the flag stays valid even if a failed assertion leaves
  // the test before the handler has run.
  auto first = std::make_shared<std::atomic<bool>>(false);
  // Starts the first shut-down without waiting for it, so that the second call meets it under way.
  // The handler sets the flag whether the shut-down returned or threw.
  asio::co_spawn(context, e.shutdown(true), [first](std::exception_ptr) { first->store(true); });
  run(e.shutdown(false));
  // Has to come directly after the second call: the loop below gives the first shut-down more time
  // and would hide an early return.
  EXPECT_TRUE(test::onlyThreadsOf(threadsBefore)) << "the second call returned while the first was still shutting down";
  const auto deadline = std::chrono::steady_clock::now() + test::kTaskLimit;
  // The first call's handler may still be queued when the second returns, so the context is driven
  // by hand, one handler or 50 ms at a time, up to the limit. An io_context that runs out of work
  // stops, and it runs nothing more until restart().
  while (!first->load()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first shut-down did not end";
    context.run_one_for(std::chrono::milliseconds(50));
    if (context.stopped()) context.restart();
  }
}

// After the shut-down, every operation that never fails answers its empty or unchanged
// value instead of throwing.
TEST_F(EngineStartTest, AfterTheShutDownTheOperationsThatNeverFailAnswer) {
  auto& e = start();
  // An id of the archived kind, so that cardPicture is asked for both an archived post and a set
  // of the library.
  const auto archived = ArchiveListRow::setID(1, 1);
  run(e.shutdown(true));
  // The expected door status is built from the same error and server that the engine would report,
  // so the comparison covers the whole status and not just its kind.
  const auto closedDoor = DoorStatus::from(std::make_exception_ptr(DoorError::closed()), e.mainServer());
  const auto cancelled = HeaderProgress::Phase::cancelled();
  RefreshPlan plan;
  plan.groupID = 1;
  TextPost text;
  text.artnum = 5;
  text.messageID = "post@example.invalid";
  struct Case {
    const char* operation;
    std::function<void()> check;
  };
  // Building the table runs nothing; each lambda is called in the loop below, after the shut-down.
  // They capture by reference, which holds because the loop is in the same function as the locals
  // they use.
  const Case cases[] = {
      {"cardPicture", [&] { EXPECT_EQ(run(e.cardPicture(1, true)), CardPicture::later()); }},
      {"cardPicture of an archived post", [&] { EXPECT_EQ(run(e.cardPicture(archived, true)), CardPicture::later()); }},
      {"setCardPictureFetching", [&] { run(e.setCardPictureFetching(false)); }},
      {"cardPictureCacheUse", [&] { EXPECT_EQ(run(e.cardPictureCacheUse()), (std::pair<std::int64_t, std::int64_t>{0, 0})); }},
      {"setListThresholds", [&] { run(e.setListThresholds(10, 20)); }},
      {"previewCacheUse", [&] { EXPECT_EQ(run(e.previewCacheUse()), (std::pair<std::int64_t, std::int64_t>{0, 0})); }},
      {"setKeepAwake and isHoldingAwake",
       [&] {
         // The switch and its effect are separate: keepAwake() still follows the setting after the
         // shut-down, while isHoldingAwake() stays false because no fetch is running.
         e.setKeepAwake(true);
         EXPECT_TRUE(e.keepAwake());
         EXPECT_FALSE(e.isHoldingAwake());
       }},
      {"mainServer and message", [&] { EXPECT_FALSE(e.message(DoorError::closed()).empty()); }},
      {"activityNow", [&] { EXPECT_EQ(e.activityNow().servers.size(), 1u); }},
      {"activity",
       [&] {
         // On a running engine this stream begins with a snapshot; opened after the shut-down, it
         // ends without giving one.
         auto feed = e.activity();
         EXPECT_FALSE(run(feed.pop()).has_value());
       }},
      {"connectionStats", [&] { EXPECT_EQ(run(e.connectionStats()), ConnectionPool::Stats{}); }},
      {"setKeptForHeaders", [&] { run(e.setKeptForHeaders("main", 1)); }},
      {"forgetRefusedLogins", [&] { run(e.forgetRefusedLogins()); }},
      {"doorCheck", [&] { EXPECT_EQ(run(e.doorCheck(true)), closedDoor); }},
      {"refreshGroupList",
       [&] {
         // The failure arrives as a value, not as an exception: one finished record carrying the
         // closed door's text, then the end. A reader that waits for the finished record therefore
         // still gets it.
         auto list = e.refreshGroupList(std::nullopt);
         const auto last = run(list.pop());
         ASSERT_TRUE(last);
         EXPECT_TRUE(last->finished);
         EXPECT_EQ(last->error, closedDoor.text);
         EXPECT_FALSE(run(list.pop()));
       }},
      {"runRefresh", [&] { EXPECT_EQ(run(e.runRefresh(1, RefreshMode::update(), std::nullopt, {})).phase, cancelled); }},
      {"refreshHeaders",
       [&] {
         // One cancelled record and then the end, so a caller following the fetch sees a final
         // phase instead of a stream that just stops.
         auto records = e.refreshHeaders(1, RefreshMode::update());
         const auto last = run(records.pop());
         ASSERT_TRUE(last);
         EXPECT_EQ(last->phase, cancelled);
         EXPECT_FALSE(run(records.pop()));
       }},
      {"refreshHeaders with a plan",
       [&] {
         auto records = e.refreshHeaders(1, plan);
         const auto last = run(records.pop());
         ASSERT_TRUE(last);
         EXPECT_EQ(last->phase, cancelled);
       }},
      {"refreshHeadersAndWait", [&] { EXPECT_EQ(run(e.refreshHeadersAndWait(1, RefreshMode::update())).phase, cancelled); }},
      {"fetchHeadersIntoArchive",
       [&] { EXPECT_EQ(run(e.fetchHeadersIntoArchive(1, RefreshMode::update(), std::nullopt, {})).phase, cancelled); }},
      {"estimate", [&] { EXPECT_EQ(run(e.estimate(plan)), FetchEstimate{}); }},
      {"trim", [&] { EXPECT_EQ(e.trim(plan, 10).groupID, 1); }},
      {"librarySpace", [&] { e.librarySpace(); }},
      {"libraryBytes", [&] { EXPECT_EQ(run(e.libraryBytes()), 0); }},
      {"secondsUntilHeldFetchesFree", [&] { EXPECT_EQ(run(e.secondsUntilHeldFetchesFree()), std::nullopt); }},
      {"pauseFetches", [&] { run(e.pauseFetches(1)); }},
      {"cancelFetch", [&] { run(e.cancelFetch(1)); }},
      {"abandonListOpens", [&] { e.abandonListOpens(); }},
      {"closeSetWindow", [&] { run(e.closeSetWindow(RowWindowHandle{})); }},
      {"count", [&] { EXPECT_EQ(run(e.count(RowWindowHandle{})), 0); }},
      {"bandInfo", [&] { EXPECT_EQ(run(e.bandInfo(RowWindowHandle{})), std::nullopt); }},
      {"defaultArchiveFolder", [&] { EXPECT_FALSE(e.defaultArchiveFolder(1).empty()); }},
      {"resume", [&] { run(e.resume(1)); }},
      {"pause", [&] { run(e.pause(1)); }},
      {"cancel", [&] { run(e.cancel(1)); }},
      {"downloads",
       [&] {
         auto list = e.downloads();
         EXPECT_FALSE(run(list.pop()).has_value());
       }},
      {"serverKeys", [&] { EXPECT_EQ(e.serverKeys().size(), 1u); }},
      {"matchGoneMarksToServers", [&] { EXPECT_FALSE(run(e.matchGoneMarksToServers())); }},
      {"goneMarkChanges", [&] { EXPECT_EQ(run(e.goneMarkChanges()), 0); }},
      {"tidyGoneMarks", [&] { run(e.tidyGoneMarks()); }},
      {"retryPostProcessing", [&] { run(e.retryPostProcessing(1, std::nullopt)); }},
      {"stopPostProcessing", [&] { run(e.stopPostProcessing(1)); }},
      {"removeDownloads", [&] { EXPECT_EQ(run(e.removeDownloads({1}, RemoveFiles::trash)).removed, 0); }},
      {"finishCombineJournal", [&] { run(e.finishCombineJournal()); }},
      {"clearFromList", [&] { EXPECT_EQ(run(e.clearFromList({1})), 0); }},
      {"clearFinished", [&] { EXPECT_EQ(run(e.clearFinished()), 0); }},
      {"clearFailed", [&] { EXPECT_EQ(run(e.clearFailed()).removed, 0); }},
      {"clearSavedCount", [&] { EXPECT_EQ(run(e.clearSavedCount()), 0); }},
      {"clearSaved", [&] { EXPECT_EQ(run(e.clearSaved()), 0); }},
      {"runTool", [&] { EXPECT_FALSE(run(e.runTool(DownloadTool::unpack, std::int64_t{1}))); }},
      {"combineFolderName", [&] { EXPECT_EQ(Engine::combineFolderName("Holiday"), "Holiday"); }},
      {"shelfResultsInfo", [&] { EXPECT_EQ(run(e.shelfResultsInfo()), ShelfResultsInfo{}); }},
      {"abandonShelfResults", [&] { e.abandonShelfResults(); }},
      {"articleRef of a set", [&] { EXPECT_EQ(run(e.articleRef(std::int64_t{1})), std::nullopt); }},
      {"articleRef of a file", [&] { EXPECT_EQ(run(e.articleRef(FileRow{})), std::nullopt); }},
      {"articleRef of a text post", [&] { EXPECT_EQ(run(e.articleRef(text, 3)).messageID, "post@example.invalid"); }},
      {"cachedArticle", [&] { EXPECT_EQ(e.cachedArticle(ArticleRef{}), nullptr); }},
      {"articleCacheUse", [&] { e.articleCacheUse(); }},
      {"shutdown", [&] { run(e.shutdown(false)); }},
  };
  // An ASSERT that fails inside a check leaves that lambda alone, and an exception is caught here,
  // so the remaining operations are still tried and the trace names the one that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    try {
      c.check();
    } catch (const std::exception& error) {
      ADD_FAILURE() << c.operation << " threw after the shut-down: " << error.what();
    }
  }
}

// The first snapshot comes at once; a change shows without asking again.
TEST_F(EngineStartTest, TheActivityStreamShowsChanges) {
  // Follows one stream on a running engine, from its first snapshot through a posted event to its
  // end by cancellation.
  auto& e = start();
  CancelSource stop;
  auto feed = e.activity(stop.token());
  const auto first = run(feed.pop());
  ASSERT_TRUE(first);
  ASSERT_EQ(first->servers.size(), 1u);
  EXPECT_EQ(first->event, std::nullopt);
  e.activityCenter()->post("Something happened");
  std::optional<ActivitySnapshot> next;
  // Snapshots without the posted event may come first and are passed over. The loop also stops
  // when the stream ends, which leaves next empty and makes the check below fail.
  while ((next = run(feed.pop())) && next->event != std::optional<std::string>("Something happened")) {
  }
  EXPECT_TRUE(next) << "the change arrived";
  stop.cancel();
  // Snapshots already waiting may still come out after the cancel. The loop finishes only once the
  // stream has ended, so it also shows that cancelling ends the stream while the engine runs on.
  while (run(feed.pop())) {
  }
  EXPECT_EQ(run(e.cardPictureCacheUse()), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  run(e.setListThresholds(10, std::nullopt));
}

// An engine dropped without its shut-down, its pools holding open connections, ends its
// threads and closes those connections before the threads they belong to are gone.
TEST_F(EngineStartTest, AnEngineDroppedWithOpenConnectionsEndsCleanly) {
  const auto threadsBefore = test::threadIDs();
  // The name contains the word searched for below, and the search finds it once the group list has
  // been read to its end.
  news.addGroup({"alt.binaries.dropped", 1, 3, [](std::int64_t) { return std::optional<testsupport::Bytes>(); }});
  auto& e = start();
  EXPECT_EQ(run(e.doorCheck(true)).kind, DoorStatus::Kind::ready);
  auto list = e.refreshGroupList(std::nullopt);
  while (run(list.pop())) {
  }
  EXPECT_FALSE(run(e.searchGroups("dropped", GroupListSort::name, false, 10)).empty());
  // Destroys the engine with no shutdown() before it, so the destructor alone has to end the
  // threads.
  engine.reset();
  EXPECT_TRUE(test::threadsBackTo(threadsBefore)) << test::threadsAgainst(threadsBefore);
}

// Compares the characters, not the pointers; the line ends in the single ellipsis character
// U+2026, so three full stops would not match.
TEST_F(EngineStartTest, TheWaitForTheLibrarysLogHasItsLine) {
  EXPECT_STREQ(Engine::waitingForRoomLine, "Waiting for the library to catch up\u2026");
}

// The switch starts from the configuration and can be turned on later. Turning it on holds nothing
// awake by itself, as no fetch is running.
TEST_F(EngineStartTest, KeepAwakeSwitch) {
  auto c = config({test::newsServer("main", news.port())});
  c.keepAwakeDuringFetch = false;
  auto& e = start(c);
  EXPECT_FALSE(e.keepAwake());
  e.setKeepAwake(true);
  EXPECT_TRUE(e.keepAwake());
  EXPECT_FALSE(e.isHoldingAwake());
}

}  // namespace
}  // namespace plimsa
