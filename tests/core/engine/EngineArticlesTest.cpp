// The engine's article operations, NZB import, title posts and newest complete set reach
// their parts: articles of library sets and of archived posts are read from the built-in
// server through the engine's cache, an imported NZB starts as asked, and the newest
// complete set is chosen across library and archived groups.
#include <gtest/gtest.h>

#include <fstream>

#include "core/archive/read/ArchiveListRow.h"
#include "core/download/EngineFixture.h"
#include "core/queue/NZBError.h"
#include "core/queue/NZBImporter.h"
#include "support/FileText.h"
#include "testsupport/NZBFixtures.h"
#include "tests/core/engine/EngineArchiveKit.h"
#include "tests/core/engine/StoredHeadersKit.h"

namespace plimsa {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace NZB = testsupport::NZBFixtures;

Bytes articleSource(const std::string& id) {
  const std::string text = "Message-ID: <" + id + ">\r\n\r\nbody of " + id + "\r\n";
  return Bytes(text.begin(), text.end());
}

class EngineArticlesTest : public test::StoredHeadersTest {
 protected:
  // The newest complete set's name over these groups, or "none".
  std::string newestName(std::vector<std::int64_t> groups) {
    const auto set = run(engine->newestCompleteSet(std::move(groups)));
    return set ? set->name : "none";
  }
};

TEST_F(EngineArticlesTest, ALibrarySetsArticleIsReadOnceAndThenServedFromTheCache) {
  start();
  const std::int64_t g = libraryGroup("alt.binaries.articles", 3, 2);
  const auto sets = run(engine->shelf(g, ShelfKind::newest, 0, 10));
  ASSERT_FALSE(sets.empty());
  const auto ref = run(engine->articleRef(sets.front().id));
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->groupName, "alt.binaries.articles");
  ASSERT_FALSE(ref->messageID.empty());
  EXPECT_FALSE(engine->cachedArticle(*ref));

  news.addArticleSource(ref->messageID, articleSource(ref->messageID));
  EXPECT_EQ(run(engine->readArticle(*ref)), articleSource(ref->messageID));
  const auto cached = engine->cachedArticle(*ref);
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, articleSource(ref->messageID));
  EXPECT_EQ(engine->articleCacheUse().count, 1);
  EXPECT_EQ(engine->articleCacheUse().bytes, static_cast<std::int64_t>(cached->size()));

  // A file's reference names the file; an article the server lacks is its error, and
  // nothing more is cached.
  const auto files = run(engine->files(sets.front().id, 0, 10));
  ASSERT_FALSE(files.empty());
  const auto fileRef = run(engine->articleRef(files.front()));
  ASSERT_TRUE(fileRef);
  EXPECT_EQ(fileRef->messageID, ref->messageID);
  const auto second = run(engine->articleRef(files.back()));
  ASSERT_TRUE(second);
  EXPECT_THROW(run(engine->readArticle(*second)), DoorError);
  EXPECT_EQ(engine->articleCacheUse().count, 1);
}

TEST_F(EngineArticlesTest, TheNewestCompleteSetOfTheFirstEightGroups) {
  start();
  // Groups of 3 sets end with a complete set 120 seconds in; of 4 sets, 180 seconds in.
  const std::int64_t three = libraryGroup("alt.binaries.three", 3, 1);
  const std::int64_t same = libraryGroup("alt.binaries.same", 3, 1);
  const std::int64_t four = libraryGroup("alt.binaries.four", 4, 1);
  const std::int64_t none = libraryGroup("alt.binaries.none", 2, 1);  // no complete set

  EXPECT_EQ(newestName({}), "none");
  EXPECT_EQ(newestName({none}), "none");
  EXPECT_EQ(newestName({three, four}), "alt.binaries.four 3");
  EXPECT_EQ(newestName({none, four, three}), "alt.binaries.four 3");
  // A tie goes to the earlier group.
  EXPECT_EQ(newestName({three, same}), "alt.binaries.three 2");
  EXPECT_EQ(newestName({same, three}), "alt.binaries.same 2");
  // A ninth group is not looked at.
  std::vector<std::int64_t> nine(8, none);
  nine[7] = three;
  nine.push_back(four);
  EXPECT_EQ(newestName(nine), "alt.binaries.three 2");
}

// Imports through the engine: with a start the download is fetched whole; without, it
// stays queued; the same NZB again is refused unless a duplicate is allowed.
class EngineImportTest : public test::EngineTest {};

TEST_F(EngineImportTest, AnImportedNZBStartsWhenAskedAndStaysQueuedOtherwise) {
  Bytes data(30000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
  const auto posted = test::postFile("clip.bin", data, 10000, "clip");
  std::map<std::int64_t, std::string> parts;
  for (std::size_t i = 0; i < posted.ids.size(); ++i) {
    news.addArticle(posted.ids[i], posted.bodies[i]);
    parts[static_cast<std::int64_t>(i + 1)] = posted.ids[i];
  }
  const std::string nzb = scratch.file("Clip{{secret}}.nzb");
  std::ofstream(nzb, std::ios::binary) << NZB::xml(
      "Clip", std::nullopt, {NZB::file("clip.bin", parts, std::nullopt, 10000, "alt.binaries.test")}, true, false);
  start();

  const auto started = run(engine->importNZB(nzb, downloadsFolder + "/", PostOptions{}, false, true));
  EXPECT_EQ(started.title, "Clip");
  EXPECT_TRUE(started.hasPassword);
  EXPECT_EQ(started.files, 1);
  EXPECT_EQ(started.segments, static_cast<std::int64_t>(posted.ids.size()));
  EXPECT_EQ(started.gone.parts, 0);
  EXPECT_EQ(run(engine->waitForDownload(started.downloadID)).state, DownloadState::done);
  const auto files = run(engine->downloadFiles(started.downloadID));
  ASSERT_EQ(files.size(), 1u);
  ASSERT_TRUE(files[0].finalPath);
  EXPECT_EQ(test::readBytes(*files[0].finalPath), data);

  EXPECT_THROW(run(engine->importNZB(nzb, downloadsFolder, PostOptions{}, false, false)), NZBError);
  const auto queued = run(engine->importNZB(nzb, downloadsFolder, PostOptions{}, true, false));
  EXPECT_NE(queued.downloadID, started.downloadID);
  EXPECT_EQ(run(engine->waitForDownload(queued.downloadID)).state, DownloadState::queued);
}

TEST_F(EngineImportTest, AnImportWithPartsKnownGoneIsLeftPausedInsteadOfStarted) {
  Bytes data(20000, 7);
  const auto posted = test::postFile("lost.bin", data, 10000, "lost");
  news.addArticle(posted.ids[0], posted.bodies[0]);  // the second part is not on the server
  std::map<std::int64_t, std::string> parts{{1, posted.ids[0]}, {2, posted.ids[1]}};
  const std::string nzb = scratch.file("Lost.nzb");
  std::ofstream(nzb, std::ios::binary) << NZB::xml(
      "Lost", std::nullopt, {NZB::file("lost.bin", parts, std::nullopt, 10000, "alt.binaries.test")}, true, false);
  start();

  const auto first = run(engine->importNZB(nzb, downloadsFolder, PostOptions{}, false, true));
  EXPECT_EQ(first.gone.parts, 0) << "nothing was known gone yet";
  EXPECT_NE(run(engine->waitForDownload(first.downloadID)).state, DownloadState::done);

  // The server said the part is gone: the same NZB again is not started but paused.
  const auto again = run(engine->importNZB(nzb, downloadsFolder, PostOptions{}, true, true));
  EXPECT_EQ(again.gone.parts, 1);
  EXPECT_EQ(again.gone.files, 1);
  const auto row = run(engine->download(again.downloadID));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, DownloadState::paused);
}

// Archived posts: their articles are found through the group's archive.
class EngineArchivedArticlesTest : public test::EngineArchiveTest {};

TEST_F(EngineArchivedArticlesTest, AnArchivedPostsArticleAndItsFilesAreReadThroughTheArchive) {
  startArchived(3000);
  fetch();
  const auto window = run(engine->openSetWindow(group, SetQuery{}));
  const auto rows = run(engine->rows(window, 0, 1));
  ASSERT_EQ(rows.size(), 1u);
  const SetRow post = rows.front();
  ASSERT_LT(post.id, 0) << "an archived post, not a library set";

  const auto ref = run(engine->articleRef(post.id));
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->groupName, kGroup);
  ASSERT_FALSE(ref->messageID.empty());
  const auto stored = storedRows();
  ASSERT_TRUE(stored.count(ref->number));
  EXPECT_EQ(stored.at(ref->number).messageID, "<" + ref->messageID + ">");  // stored as sent

  news.addArticleSource(ref->messageID, articleSource(ref->messageID), std::string(kGroup), ref->number);
  EXPECT_EQ(run(engine->readArticle(*ref)), articleSource(ref->messageID));
  EXPECT_TRUE(engine->cachedArticle(*ref));

  // The post's second file, named by its index among the post's files.
  FileRow file;
  file.id = -2;
  file.setID = post.id;
  const auto fileRef = run(engine->articleRef(file));
  ASSERT_TRUE(fileRef);
  EXPECT_NE(fileRef->messageID, ref->messageID);
  ASSERT_TRUE(stored.count(fileRef->number));
  EXPECT_EQ(stored.at(fileRef->number).messageID, "<" + fileRef->messageID + ">");
  file.id = -1000;
  EXPECT_FALSE(run(engine->articleRef(file)));
  run(engine->closeSetWindow(window));
}

TEST_F(EngineArchivedArticlesTest, TheNewestCompleteSetAndTitlePostsOfAnArchivedGroup) {
  startArchived(3000);
  fetch();
  // The newest complete post is the first row of a list of complete posts, newest first.
  const auto complete = run(engine->openSetWindow(group, SetQuery{.completeOnly = true}));
  const auto first = run(engine->rows(complete, 0, 1));
  run(engine->closeSetWindow(complete));
  ASSERT_EQ(first.size(), 1u);
  const auto newest = run(engine->newestCompleteSet({group}));
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->id, first.front().id);
  EXPECT_LT(newest->id, 0);

  // Beside a library group: the later set wins, whichever side it is on.
  const std::int64_t library = run(engine->db()->perform([](Database& d) {
    test::LibraryFixture lib(d);
    const std::int64_t g = lib.group("alt.binaries.library");
    test::SetToMake s;
    s.group = g;
    s.name = "library set";
    s.fileTotal = s.filesSeen = s.filesComplete = 1;
    s.partsSeen = s.partsTotal = 1;
    s.dateMin = s.dateMax = 1'600'000'000;
    lib.set(s);
    return g;
  }));
  EXPECT_EQ(run(engine->newestCompleteSet({library, group}))->id, newest->id);
  libraryRun("UPDATE sets SET date_max = ? WHERE group_id = ?", {newest->dateMax + 1, library});
  EXPECT_EQ(run(engine->newestCompleteSet({group, library}))->name, "library set");

  // A list of posts has no title posts; a list by title gives a title's posts and count.
  const auto plain = run(engine->openSetWindow(group, SetQuery{}));
  EXPECT_EQ(run(engine->titlePosts(plain, 0, 10)), std::nullopt);
  run(engine->closeSetWindow(plain));
  const auto titled = run(engine->openSetWindow(group, SetQuery{.byTitle = true}));
  ASSERT_TRUE(titled.band);
  ASSERT_TRUE(titled.band->titles) << "a small archive's titles are built as its list opens";
  const auto posts = run(engine->titlePosts(titled, 0, 1000));
  ASSERT_TRUE(posts);
  EXPECT_GT(posts->count, 0);
  EXPECT_EQ(static_cast<std::int64_t>(posts->rows.size()), posts->count);
  for (const auto& row : posts->rows) EXPECT_LT(row.id, 0);
  const auto one = run(engine->titlePosts(titled, 0, 1));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->count, posts->count);
  ASSERT_EQ(one->rows.size(), 1u);
  EXPECT_EQ(one->rows.front().id, posts->rows.front().id);
  run(engine->closeSetWindow(titled));
}

}  // namespace
}  // namespace plimsa
