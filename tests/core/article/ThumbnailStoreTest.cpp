// The card-picture store against a library database, the built-in news server and a cache
// folder of its own: which sets get pictures, when they are tried again, the fetch slots,
// switching off and forgetting, and the cache folder's keys, trimming and sweep.
#include "core/article/ThumbnailStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/article/ImageProbe.h"
#include "core/article/PictureSamples.h"
#include "core/article/ServerKit.h"
#include "core/db/Database.h"
#include "support/Eventually.h"
#include "support/LibraryFixture.h"
#include "support/ScratchFolder.h"
#include "testsupport/YEncEncoder.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using PictureKind = CardPicture::Kind;
using namespace std::chrono_literals;

// What a test needs to follow one set through the table, the cache folder and the server's log.
struct PictureSet {
  std::int64_t set = 0;
  std::int64_t file = 0;
  std::string messageID;  // of the first part, as the library keeps it
};

// Drops the first and last character without looking at them, so "<a@x>" becomes "a@x". The
// library keeps ids with angle brackets and the built-in server files them without, so ids have to
// pass through here on their way to the server's functions.
std::string bare(std::string id) { return id.substr(1, id.size() - 2); }

class ThumbnailStoreTest : public ::testing::Test {
 protected:
  // The server sleeps on a clock of its own. A test can thus release a delayed body without moving
  // the clock that measures the store's pause after server trouble.
  void SetUp() override { server = &kit.addServer(4, serverClock); }

  // Calling this a second time gives a new store over the same table and, by default, the same
  // folder, which is how tests play the next run of the program or a change of limits.
  std::shared_ptr<ThumbnailStore> makeStore(CardPictureSettings settings = {}, std::string directory = {}) {
    ThumbnailStore::Options options;
    options.clock = clock;
    // Read from the pool's threads while a test moves the time on, hence the atomic. This time
    // ends up in the table, whereas options.clock drives the pause after server trouble.
    options.secondsSince1970 = [this] { return wallClock.load(); };
    options.executor = kit.threads.get_executor();
    return ThumbnailStore::make(db, kit.runtimes, directory.empty() ? folder.file("card-pictures") : directory, settings,
                                options);
  }

  // A set with one picture file of `parts` parts whose articles hold `picture` in yEnc.
  PictureSet addPictureSet(const Bytes& picture, std::string name = "pic.jpg", std::int64_t parts = 1,
                           std::int64_t bytesSum = 50'000) {
    // Seen and total parts are equal, so the set counts as complete and its file can be a
    // candidate.
    const auto set = lib.set({.group = group, .name = name, .kind = 1, .partsSeen = parts, .partsTotal = parts});
    const auto file = addFile(set, picture, name, parts, bytesSum);
    return {set, file, test::LibraryFixture::messageID(file, 1)};
  }
  std::int64_t addFile(std::int64_t set, const Bytes& picture, const std::string& name, std::int64_t parts,
                       std::int64_t bytesSum) {
    const auto file = lib.file({.group = group, .set = set, .name = name, .kind = 1, .totalParts = parts, .partsSeen = parts});
    // Sets the size the choice of a candidate goes by, independently of the picture's real size.
    // Tests can so place a file on either side of the 20,000 byte minimum with any small JPEG.
    db->execute("UPDATE files SET bytes_sum=" + std::to_string(bytesSum) + " WHERE id=" + std::to_string(file));
    lib.segments(file, parts);
    // The part size is rounded up so that there are no more bodies than segment rows. For 1,001
    // bytes in 5 parts it is 201, giving four parts of 201 and one of 197; rounded down to 200 it
    // would give a sixth body without a segment.
    const auto bodies = testsupport::YEncEncoder::encode(
        picture, name, (picture.size() + static_cast<std::size_t>(parts) - 1) / static_cast<std::size_t>(parts), 128);
    for (std::size_t i = 0; i < bodies.size(); ++i)
      server->addArticle(bare(test::LibraryFixture::messageID(file, static_cast<std::int64_t>(i + 1))), bodies[i]);
    return file;
  }

  // A store with one fetch slot, held by a fetch whose article the server holds back until
  // its clock moves on 10 s.
  std::pair<PictureSet, std::future<CardPicture>> holdTheOnlySlot() {
    CardPictureSettings one;
    one.fetches = 1;
    store = makeStore(one);
    // The delay has to be set before the picture is asked for, or the body could arrive at once
    // and free the slot.
    server->setBodyDelay(10);
    const auto running = addPictureSet(test::jpegOf(100, 100), "run.jpg");
    auto answer = askLater(running.set);
    // Returning before the body request sleeps would let a test queue its own requests first.
    // EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_TRUE(delayed());
    return {running, std::move(answer)};
  }

  CardPicture ask(std::int64_t set, bool allowFetch = true) { return kit.wait(store->picture(set, allowFetch)); }
  // Starts the request on the pool's threads and returns at once, so a test can act while it waits
  // for a slot or an article. The future's get() then blocks until there is an answer.
  std::future<CardPicture> askLater(std::int64_t set, CancelToken token = {}) {
    return asio::co_spawn(kit.threads.get_executor(), store->picture(set, true, token), asio::use_future);
  }
  std::int64_t rows() { return db->intValue("SELECT count(*) FROM thumbs"); }
  // The column name is pasted into the SQL, as a name cannot be bound; the set id is bound.
  std::int64_t column(std::int64_t set, const std::string& name) {
    return db->intValue("SELECT " + name + " FROM thumbs WHERE set_id=?", {SQLValue{set}});
  }
  // Gives an empty string when the set has no row. The text is copied out before the reset, which
  // lets go of the row the prepared statement stands on.
  std::string keyOf(std::int64_t set) {
    Statement& s = db->prepared("SELECT key FROM thumbs WHERE set_id=?");
    s.bind({SQLValue{set}});
    std::string key = s.step() ? s.columnText(0) : std::string();
    s.reset();
    return key;
  }
  // Counts requests for the first part alone, which is enough to tell whether a picture was
  // fetched again.
  int bodies(const PictureSet& p) { return server->bodyRequests(bare(p.messageID)); }
  // Polls (bounded, real time) until the store has this many requests waiting for a slot.
  bool waitingFor(std::int64_t count) {
    return test::eventually([&] { return kit.wait(store->fetchSlots()).waiting == count; });
  }
  // Polls until a body request sleeps on the server's clock (the server holds it back).
  bool delayed() {
    return test::eventually([&] { return serverClock->sleepers() > 0; });
  }
  // Keeps the order in which the commands reached the server, so the last entry is the latest
  // fetch.
  std::vector<std::string> bodiesAsked() {
    std::vector<std::string> out;
    for (const auto& line : server->commandLog())
      if (line.rfind("BODY ", 0) == 0) out.push_back(line);
    return out;
  }

  // The order of these members matters. Each is set up from those above it: the database lies in
  // the folder, the fixture writes to the database and the group comes from the fixture. They are
  // destroyed in reverse, so this reference to the store goes before the kit closes its pools and
  // joins its threads, and the database and clocks outlast both.
  test::ScratchFolder folder;
  std::shared_ptr<Database> db = std::make_shared<Database>(folder.file("plimsa.sqlite"));
  test::LibraryFixture lib{*db};
  std::int64_t group = lib.group("alt.binaries.pictures");
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ManualClock> serverClock = std::make_shared<ManualClock>();
  std::atomic<std::int64_t> wallClock{1'800'000'000};
  test::ServerKit kit;
  testsupport::FakeNNTPServer* server = nullptr;
  std::shared_ptr<ThumbnailStore> store;
};

TEST(CardPictureKey, NamesAndPattern) {
  // The name is the set id and 16 upper-case hex digits of a hash of the message-id; the subfolder
  // repeats the first two of those digits.
  EXPECT_EQ(ThumbnailStore::cardPictureKey(1, ""), "CB/1-CBF29CE484222325.plimsacard");
  EXPECT_EQ(ThumbnailStore::cardPictureKey(4711, "a"), "AF/4711-AF63DC4C8601EC8C.plimsacard");
  // Two sets with the same first message-id share the subfolder but not the name.
  EXPECT_NE(ThumbnailStore::cardPictureKey(1, "<x@y>"), ThumbnailStore::cardPictureKey(2, "<x@y>"));
  // The first three characters are the subfolder with its slash.
  EXPECT_EQ(ThumbnailStore::cardPictureKey(1, "<x@y>").substr(0, 3), ThumbnailStore::cardPictureKey(2, "<x@y>").substr(0, 3));
  // A hash below 2^60 keeps its leading zeros, so the subfolder may be "00".
  std::string zeros;
  // About one hash in 256 begins with "00", so the search normally ends long before its bound; the
  // ASSERT below catches the case that it does not.
  for (int i = 0; zeros.empty() && i < 100'000; ++i) {
    const std::string key = ThumbnailStore::cardPictureKey(4711, "<" + std::to_string(i) + "@zeros>");
    if (key.rfind("00/", 0) == 0) zeros = key;
  }
  ASSERT_FALSE(zeros.empty());
  // Equal length shows that the hash was padded to 16 digits. Unpadded, the name would be shorter
  // and isCardPictureKey() would turn down the store's own key.
  EXPECT_EQ(zeros.size(), std::string("00/4711-00C0FFEE12345678.plimsacard").size());
  EXPECT_TRUE(ThumbnailStore::isCardPictureKey(zeros));

  // The third key shows that a negative set id is allowed.
  for (const char* good : {"00/4711-00C0FFEE12345678.plimsacard", "CB/1-CBF29CE484222325.plimsacard",
                           "AB/-5-AB00000000000000.plimsacard"})
    EXPECT_TRUE(ThumbnailStore::isCardPictureKey(good)) << good;
  // Each of these departs from the one accepted spelling: folders that climb, a subfolder that
  // differs from the hash, lower-case or missing digits, a set id with a leading zero, "-0" or
  // none at all, another separator or ending, and text after the name.
  for (const char* bad : {"../../etc/passwd", "00/../../x-00C0FFEE12345678.plimsacard", "01/4711-00C0FFEE12345678.plimsacard",
                          "00/4711-00c0ffee12345678.plimsacard", "00/4711-00C0FFEE1234567.plimsacard",
                          "00/04711-00C0FFEE12345678.plimsacard", "00/-0-00C0FFEE12345678.plimsacard",
                          "00/4711-00C0FFEE12345678.plimsacard/..", "00/4711-00C0FFEE12345678.jpg", "",
                          "00/-00C0FFEE12345678.plimsacard", "00/4711_00C0FFEE12345678.plimsacard"})
    EXPECT_FALSE(ThumbnailStore::isCardPictureKey(bad)) << bad;
}

TEST(CardPictureSettings, FromTheEngineConfiguration) {
  const auto d = CardPictureSettings::from(1'572'864, 2, 268'435'456);
  EXPECT_EQ(d, CardPictureSettings{});
  // Nine tenths of the limit, dividing first: 268,435,456 / 10 = 26,843,545, times 9 =
  // 241,591,905. Multiplying first would give 241,591,910.
  EXPECT_EQ(d.trimTo, 241'591'905);
  // Values out of range are brought to usable ones instead of being refused: a limit of 0 bytes
  // becomes 1, 7 fetches become 2 and a negative cache size becomes 0, which leaves 0 to trim to.
  const auto odd = CardPictureSettings::from(0, 7, -5);
  EXPECT_EQ(odd.maxBytes, 1);
  EXPECT_EQ(odd.fetches, 2);
  EXPECT_EQ(odd.cacheBytes, 0);
  EXPECT_EQ(odd.trimTo, 0);
  EXPECT_EQ(CardPictureSettings::from(1, 1, 100).fetches, 1);
}

TEST(CardPictureFolder, UnderTheUsersCacheFolder) {
  const char* saved = std::getenv("XDG_CACHE_HOME");
  // The value is copied because setenv() may invalidate what getenv() returned. After that the
  // pointer serves only to tell whether the variable was set.
  const std::string keep = saved ? saved : "";
  ::setenv("XDG_CACHE_HOME", "/home/someone/.cache-elsewhere", 1);
  EXPECT_EQ(ThumbnailStore::defaultFolder(), "/home/someone/.cache-elsewhere/veldrian/card-pictures");
  ::setenv("XDG_CACHE_HOME", "relative/path", 1);
  // A relative path is ignored in favour of the folder under the home directory. The check covers
  // the tail of the path, as the home directory differs between machines.
  EXPECT_NE(ThumbnailStore::defaultFolder().find("/.cache/veldrian/card-pictures"), std::string::npos);
  // The environment belongs to the whole process, so later tests would otherwise inherit the
  // relative path.
  if (saved) ::setenv("XDG_CACHE_HOME", keep.c_str(), 1);
  else ::unsetenv("XDG_CACHE_HOME");
}

TEST_F(ThumbnailStoreTest, APictureIsFetchedScaledStoredAndServedAgain) {
  store = makeStore();
  const auto p = addPictureSet(test::jpegOf(4000, 3000));
  const auto first = ask(p.set);
  ASSERT_EQ(first.kind, PictureKind::image);
  // Scaled down by 6.25 on both sides, which keeps the 4:3 shape.
  EXPECT_EQ(ImageProbe::dimensions(first.jpeg), (std::pair<std::int64_t, std::int64_t>(640, 480)));
  const std::string key = keyOf(p.set);
  EXPECT_EQ(key, ThumbnailStore::cardPictureKey(p.set, p.messageID));
  EXPECT_EQ(column(p.set, "state"), ThumbnailStore::stored);
  EXPECT_EQ(column(p.set, "file_id"), p.file);
  EXPECT_EQ(column(p.set, "bytes"), static_cast<std::int64_t>(first.jpeg.size()));
  // Despite its name this column holds the set's parts_seen at the time of the try; the next test
  // sees it become 2 when that count changes.
  EXPECT_EQ(column(p.set, "files_seen"), 1);
  const fs::path file = folder.file("card-pictures/" + key);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), first.jpeg.size());
  // The folder is readable, writable and searchable for its owner and nobody else.
  EXPECT_EQ(fs::status(folder.file("card-pictures")).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(folder.file("card-pictures/CACHEDIR.TAG")));
  EXPECT_EQ(kit.wait(store->cacheUse()), (ThumbnailStore::Use{1, static_cast<std::int64_t>(first.jpeg.size())}));

  // Served from the folder; within an hour without a table write, after it with one.
  wallClock += 3599;
  // Asking without leave to fetch proves that the picture comes from the folder, since the store
  // would otherwise have to answer "later".
  EXPECT_EQ(ask(p.set, false), first);
  EXPECT_EQ(bodies(p), 1);
  EXPECT_EQ(column(p.set, "used_at"), 1'800'000'000);
  // The hour is complete at exactly 3,600 seconds, and that is when used_at moves on.
  wallClock += 1;
  EXPECT_EQ(ask(p.set, false), first);
  EXPECT_EQ(column(p.set, "used_at"), 1'800'003'600);

  // A file deleted by hand: its row goes and the picture is fetched again.
  fs::remove(file);
  // The missing file is noticed even though fetching is not allowed, and its row is dropped. The
  // next request that may fetch therefore starts afresh.
  EXPECT_EQ(ask(p.set, false).kind, PictureKind::later);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(ask(p.set).kind, PictureKind::image);
  EXPECT_EQ(bodies(p), 2);
}

TEST_F(ThumbnailStoreTest, SetsWithoutACandidate) {
  store = makeStore();
  EXPECT_EQ(ask(999).kind, PictureKind::noPicture);  // no such set
  EXPECT_EQ(rows(), 0);

  // Three reasons to turn a file down: five parts are too many, 19,999 bytes are one too few, and
  // "notes.txt" does not end like a picture although its kind says so.
  const auto fiveParts = addPictureSet(test::jpegOf(100, 100), "five.jpg", 5);
  const auto small = addPictureSet(test::jpegOf(100, 100), "small.jpg", 1, 19'999);
  const auto text = lib.set({.group = group});
  lib.file({.group = group, .set = text, .name = "notes.txt", .kind = 1});
  for (const auto set : {fiveParts.set, small.set, text}) {
    EXPECT_EQ(ask(set).kind, PictureKind::noPicture);
    EXPECT_EQ(column(set, "state"), ThumbnailStore::noCandidate);
    // No file was chosen, so file_id stays NULL, unlike in the rows of failed fetches.
    EXPECT_EQ(db->intValue("SELECT file_id IS NULL FROM thumbs WHERE set_id=?", {SQLValue{set}}), 1);
  }
  // Looked at again only when the set has seen more parts.
  db->execute("UPDATE files SET bytes_sum=20000 WHERE id=" + std::to_string(small.file));
  // The file would now qualify with 20,000 bytes, but the row written earlier still answers
  // because the set's parts_seen has not changed.
  EXPECT_EQ(ask(small.set).kind, PictureKind::noPicture);
  EXPECT_EQ(bodies(small), 0);
  // The count now differs from the 1 kept in the row, so the candidates are looked at again and
  // the file of exactly 20,000 bytes is taken.
  db->execute("UPDATE sets SET parts_seen=2 WHERE id=" + std::to_string(small.set));
  EXPECT_EQ(ask(small.set).kind, PictureKind::image);
  EXPECT_EQ(column(small.set, "files_seen"), 2);
}

TEST_F(ThumbnailStoreTest, TheSmallestCompletePictureWinsAndTheLowerIdOnATie) {
  store = makeStore();
  const auto p = addPictureSet(test::jpegOf(200, 100), "b.jpg", 1, 30'000);
  // Has the same size as the first file, a higher id and a name that sorts before it, so a choice
  // by name would pick the wrong one.
  const auto tie = addFile(p.set, test::jpegOf(300, 100), "a.png", 1, 30'000);
  addFile(p.set, test::jpegOf(400, 100), "c.gif", 1, 25'000);  // smaller, but a part is bad:
  db->execute("UPDATE files SET parts_bad=1 WHERE name='c.gif'");
  // The tie rests on the ids growing in the order the files are added.
  ASSERT_GT(tie, p.file);
  EXPECT_EQ(ask(p.set).kind, PictureKind::image);
  EXPECT_EQ(column(p.set, "file_id"), p.file);
}

TEST_F(ThumbnailStoreTest, WithoutLeaveToFetchNothingIsWritten) {
  store = makeStore();
  const auto p = addPictureSet(test::jpegOf(100, 100));
  // "Later" rather than "no picture", and no row, so the refusal does not stand in the way of a
  // request that may fetch.
  EXPECT_EQ(ask(p.set, false).kind, PictureKind::later);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(bodies(p), 0);
}

TEST_F(ThumbnailStoreTest, MissingArticlesAndUndecodablePictures) {
  store = makeStore();
  const auto missing = addPictureSet(test::jpegOf(100, 100), "gone.jpg");
  server->setFault(testsupport::FakeNNTPServer::Fault::missing(), bare(missing.messageID));
  EXPECT_EQ(ask(missing.set).kind, PictureKind::noPicture);
  EXPECT_EQ(column(missing.set, "state"), ThumbnailStore::missingArticle);
  // The second answer comes from the row: the count of bodies stays at 1.
  EXPECT_EQ(ask(missing.set).kind, PictureKind::noPicture);
  EXPECT_EQ(bodies(missing), 1);

  // Both arrive as sound yEnc and fail afterwards, one because noise is no picture and the other
  // because of the size its header claims. Such a row keeps the file that was tried.
  const auto garbage = addPictureSet(testsupport::Synthetic::bytes(30'000, 9), "noise.jpg");
  const auto hostile = addPictureSet(test::pngClaiming(100'000, 100'000), "huge.png");
  for (const auto& p : {garbage, hostile}) {
    EXPECT_EQ(ask(p.set).kind, PictureKind::noPicture);
    EXPECT_EQ(column(p.set, "state"), ThumbnailStore::failed);
    EXPECT_EQ(column(p.set, "file_id"), p.file);
  }
  // A failed set is tried again after a day.
  wallClock += 86'399;
  EXPECT_EQ(ask(garbage.set).kind, PictureKind::noPicture);
  EXPECT_EQ(bodies(garbage), 1);
  wallClock += 1;
  EXPECT_EQ(ask(garbage.set).kind, PictureKind::noPicture);
  EXPECT_EQ(bodies(garbage), 2);
}

TEST_F(ThumbnailStoreTest, ServerTroublePausesFetchingForAMinute) {
  store = makeStore();
  const auto p = addPictureSet(test::jpegOf(100, 100));
  // Greeting code 400 turns the connection away. That says nothing about this set, so the answer
  // is "later" and no row is written.
  server->setGreeting(400, "service temporarily unavailable");
  EXPECT_EQ(ask(p.set).kind, PictureKind::later);
  EXPECT_EQ(rows(), 0);
  server->setGreeting(200, "ready");
  // Taken after the failure, so an unchanged count at 59 seconds shows that the store did not even
  // connect. The pause ends at exactly 60 seconds of the store's own clock.
  const int connections = server->connectionCount();
  clock->advance(59s);
  EXPECT_EQ(ask(p.set).kind, PictureKind::later);
  EXPECT_EQ(server->connectionCount(), connections);
  clock->advance(1s);
  EXPECT_EQ(ask(p.set).kind, PictureKind::image);
}

TEST_F(ThumbnailStoreTest, TheMostRecentWaiterGetsTheFreedSlot) {
  auto [running, first] = holdTheOnlySlot();
  const auto a = addPictureSet(test::jpegOf(100, 100), "a.jpg");
  const auto b = addPictureSet(test::jpegOf(100, 100), "b.jpg");
  const auto c = addPictureSet(test::jpegOf(100, 100), "c.jpg");
  auto askedA = askLater(a.set);
  // Waiting for the count after each request fixes the order of arrival; without it the pool's
  // threads could queue the three in any order.
  ASSERT_TRUE(waitingFor(1));
  auto askedB = askLater(b.set);
  ASSERT_TRUE(waitingFor(2));
  auto askedC = askLater(c.set);
  ASSERT_TRUE(waitingFor(3));
  // Each turn releases the body being held, which frees the slot, and then waits until the next
  // request is held in its place. The order c, b, a is the reverse of the order of asking.
  for (const PictureSet* next : {&c, &b, &a}) {
    serverClock->advance(10s);
    ASSERT_TRUE(delayed());
    // The command carries the id with its angle brackets, so it is compared with the library's
    // form and not with bare().
    EXPECT_EQ(bodiesAsked().back(), "BODY " + next->messageID);
  }
  // The last fetch, that of a, is still held back until this step.
  serverClock->advance(10s);
  EXPECT_EQ(first.get().kind, PictureKind::image);
  EXPECT_EQ(askedC.get().kind, PictureKind::image);
  EXPECT_EQ(askedB.get().kind, PictureKind::image);
  EXPECT_EQ(askedA.get().kind, PictureKind::image);
  EXPECT_EQ(kit.wait(store->fetchSlots()), (ThumbnailStore::Slots{0, 0}));
}

TEST_F(ThumbnailStoreTest, ACancelledWaiterLeavesTheQueueAtOnce) {
  auto [running, first] = holdTheOnlySlot();
  const auto waiting = addPictureSet(test::jpegOf(100, 100), "wait.jpg");
  CancelSource cancel;
  auto asked = askLater(waiting.set, cancel.token());
  ASSERT_TRUE(waitingFor(1));
  // The server's clock stands still here, so the slot stays taken and the waiter's answer can come
  // from nothing but the cancelling.
  cancel.cancel();
  EXPECT_EQ(asked.get().kind, PictureKind::later);
  EXPECT_TRUE(waitingFor(0));
  EXPECT_EQ(rows(), 0);
  // A request whose task is cancelled before it asks gets nothing either.
  EXPECT_EQ(kit.wait(store->picture(waiting.set, true, cancel.token())).kind, PictureKind::later);
  // The fetch that held the slot was not touched by the cancelling and finishes normally.
  serverClock->advance(10s);
  EXPECT_EQ(first.get().kind, PictureKind::image);
}

TEST_F(ThumbnailStoreTest, SwitchingOffReleasesWaitersAndStopsRunningFetches) {
  auto [running, first] = holdTheOnlySlot();
  const auto waiting = addPictureSet(test::jpegOf(100, 100), "wait.jpg");
  auto second = askLater(waiting.set);
  ASSERT_TRUE(waitingFor(1));
  // Ends both requests while the server still holds the body: the waiter leaves the queue and the
  // running fetch is given up, leaving neither a row nor a file.
  kit.wait(store->setFetching(false));
  EXPECT_EQ(second.get().kind, PictureKind::later);
  EXPECT_EQ(first.get().kind, PictureKind::later);
  EXPECT_EQ(rows(), 0);
  EXPECT_FALSE(fs::exists(folder.file("card-pictures/" + ThumbnailStore::cardPictureKey(running.set, running.messageID))));
  EXPECT_EQ(ask(running.set).kind, PictureKind::later);
  kit.wait(store->setFetching(true));
  // Nobody moves the server's clock from here on, so a delayed body would never arrive.
  server->setBodyDelay(0);
  EXPECT_EQ(ask(running.set).kind, PictureKind::image);
}

TEST_F(ThumbnailStoreTest, ForgettingDropsTheOutcomeOfARunningFetch) {
  store = makeStore();
  server->setBodyDelay(10);
  const auto p = addPictureSet(test::jpegOf(100, 100));
  auto asked = askLater(p.set);
  ASSERT_TRUE(delayed());
  // Runs beside the fetch that is still in progress. That fetch must not write its row after the
  // table has been emptied, which is why its request gets "later" and the table stays at no rows.
  auto forgotten = asio::co_spawn(kit.threads.get_executor(), store->forgetAll(), asio::use_future);
  EXPECT_EQ(asked.get().kind, PictureKind::later);
  forgotten.get();
  EXPECT_EQ(rows(), 0);
  server->setBodyDelay(0);
  EXPECT_EQ(ask(p.set).kind, PictureKind::image);
}

TEST_F(ThumbnailStoreTest, TrimmingKeepsTheMostRecentlyUsed) {
  CardPictureSettings settings;
  store = makeStore(settings);
  std::vector<PictureSet> sets;
  for (int i = 0; i < 4; ++i) sets.push_back(addPictureSet(test::jpegOf(100 + i, 100), "p" + std::to_string(i) + ".jpg"));
  std::int64_t total = 0;
  for (const auto& p : sets) {
    total += static_cast<std::int64_t>(ask(p.set).jpeg.size());
    // Gives the four rows distinct times of use, so which one is the oldest does not depend on
    // chance.
    wallClock += 10;
  }
  EXPECT_EQ(kit.wait(store->cacheUse()).pictures, 4);

  // With a limit of two pictures' worth, the two least recently used go.
  settings.cacheBytes = total / 2;
  // Nine tenths of half the total is about 45 percent of it. The four pictures are nearly the same
  // size, so two of them, at about 50 percent, are still too much; trimming goes on until the
  // newest alone remains.
  settings.trimTo = settings.cacheBytes / 10 * 9;
  store = makeStore(settings);
  kit.wait(store->trimIfNeeded());
  EXPECT_LE(kit.wait(store->cacheUse()).bytes, settings.trimTo);
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(keyOf(sets[3].set), ThumbnailStore::cardPictureKey(sets[3].set, sets[3].messageID));
  EXPECT_FALSE(fs::exists(folder.file("card-pictures/" + ThumbnailStore::cardPictureKey(sets[0].set, sets[0].messageID))));
}

TEST_F(ThumbnailStoreTest, AZeroCacheStillShowsThePicture) {
  CardPictureSettings none;
  none.cacheBytes = 0;
  none.trimTo = 0;
  store = makeStore(none);
  const auto p = addPictureSet(test::jpegOf(100, 100));
  EXPECT_EQ(ask(p.set).kind, PictureKind::image);
  // The picture is handed to the caller, but neither a row nor a stored file remains of it.
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(kit.wait(store->cacheUse()), ThumbnailStore::Use{});
}

TEST_F(ThumbnailStoreTest, TheSweepClearsLeftoversOfEarlierRuns) {
  store = makeStore();
  const auto kept = addPictureSet(test::jpegOf(100, 100), "kept.jpg");
  const auto deleted = addPictureSet(test::jpegOf(120, 100), "deleted.jpg");
  ASSERT_EQ(ask(kept.set).kind, PictureKind::image);
  ASSERT_EQ(ask(deleted.set).kind, PictureKind::image);
  // The path is worked out while the row still exists, as the key is read from the table.
  const std::string deletedFile = folder.file("card-pictures/" + keyOf(deleted.set));
  db->execute("DELETE FROM sets WHERE id=" + std::to_string(deleted.set));

  const std::string sub = folder.file("card-pictures/" + keyOf(kept.set).substr(0, 2));
  // Sets the file's time to a given age before the store's present, so the limit can be tried
  // without waiting.
  const auto write = [](const std::string& path, std::int64_t age, std::int64_t now) {
    std::ofstream(path) << "x";
    const timespec times[2] = {{now - age, 0}, {now - age, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  };
  const std::int64_t now = 1'800'000'000;
  // The ages lie on both sides of 600 seconds: 601 and 700 are cleared and 599 stays. The
  // temporary file falls under the same rule as the stray picture.
  write(sub + "/old-stray.plimsacard", 601, now);
  write(sub + "/.tmp-old", 700, now);
  write(sub + "/young-stray.plimsacard", 599, now);
  // Old enough to go, but it lies directly in the cache folder; the sweep leaves alone what is not
  // in a subfolder.
  write(folder.file("card-pictures/not-in-a-subfolder"), 10'000, now);

  store = makeStore();  // the next run of the program
  // No call to sweep() is needed: the first request to a new store brings it about. The kept
  // picture survives because a row still names its file.
  EXPECT_EQ(ask(kept.set, false).kind, PictureKind::image);
  EXPECT_FALSE(fs::exists(sub + "/old-stray.plimsacard"));
  EXPECT_FALSE(fs::exists(sub + "/.tmp-old"));
  EXPECT_TRUE(fs::exists(sub + "/young-stray.plimsacard"));
  EXPECT_TRUE(fs::exists(folder.file("card-pictures/not-in-a-subfolder")));
  EXPECT_FALSE(fs::exists(deletedFile));
  EXPECT_EQ(rows(), 1);
}

TEST_F(ThumbnailStoreTest, KeysFromTheTableMustBeOurs) {
  store = makeStore();
  const auto p = addPictureSet(test::jpegOf(100, 100));
  const std::string outside = folder.file("outside.txt");
  std::ofstream(outside) << "precious";
  // Joined to the cache folder this key would lead to the file above, so the row shows whether a
  // key is checked before its file is read or removed.
  db->execute("INSERT INTO thumbs(set_id, state, file_id, key, bytes, files_seen, tried_at, used_at) VALUES(" +
              std::to_string(p.set) + ", 1, " + std::to_string(p.file) + ", '../outside.txt', 8, 1, 0, 0)");
  // Not read, not removed: the row goes and the picture is made again.
  EXPECT_EQ(ask(p.set, false).kind, PictureKind::later);
  EXPECT_EQ(rows(), 0);
  // Two keys that lead out of the folder and one that is well formed but has no file; the call
  // must get through all three.
  kit.wait(store->removeFiles({"../outside.txt", "/etc/passwd", "00/1-0000000000000000.plimsacard"}));
  EXPECT_TRUE(fs::exists(outside));

  db->execute("INSERT INTO thumbs(set_id, state, file_id, key, bytes, files_seen, tried_at, used_at) VALUES(424242, 1, 1, "
              "'../outside.txt', 8, 1, 0, 0)");
  CardPictureSettings tiny;
  // The row claims 8 bytes, which is over the limit of 1, so trimming has to deal with it. A
  // target of 0 leaves it no reason to stop before this row.
  tiny.cacheBytes = 1;
  tiny.trimTo = 0;
  store = makeStore(tiny);
  kit.wait(store->trimIfNeeded());
  EXPECT_TRUE(fs::exists(outside));
  kit.wait(store->sweep());
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(ThumbnailStoreTest, AFolderThatCannotBeMadeStillShowsPictures) {
  // An ordinary file stands where a folder is needed, so creating the cache folder below it must
  // fail.
  std::ofstream(folder.file("a-file")) << "in the way";
  store = makeStore({}, folder.file("a-file/card-pictures"));
  const auto p = addPictureSet(test::jpegOf(100, 100));
  EXPECT_EQ(ask(p.set).kind, PictureKind::image);
  // No row is written for a picture that could not be stored; it would point to a file that does
  // not exist. The price is a fetch for every request, as the two bodies below show.
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(ask(p.set).kind, PictureKind::image);
  EXPECT_EQ(bodies(p), 2);
}

TEST_F(ThumbnailStoreTest, KeysOfAGroupsPictures) {
  store = makeStore();
  const auto p = addPictureSet(test::jpegOf(100, 100));
  const auto archived = addPictureSet(test::jpegOf(110, 100), "arch.jpg");
  ASSERT_EQ(ask(p.set).kind, PictureKind::image);
  ASSERT_EQ(ask(archived.set).kind, PictureKind::image);
  // This entry is what makes the second set count as archived. Passing true then leaves its key
  // out, while false returns the keys of both sets.
  db->execute("INSERT INTO arch_items(group_id, set_ref, set_id) VALUES(" + std::to_string(group) + ", 77, " +
              std::to_string(archived.set) + ")");
  EXPECT_EQ(kit.wait(store->cardPictureKeys(group, false)).size(), 2u);
  EXPECT_EQ(kit.wait(store->cardPictureKeys(group, true)), std::vector<std::string>{keyOf(p.set)});
  // A group without pictures gives an empty list and no error.
  EXPECT_TRUE(kit.wait(store->cardPictureKeys(group + 1, false)).empty());
}

}  // namespace
}  // namespace plimsa
