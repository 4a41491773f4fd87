// A post of a group whose headers sit in its archive, reached only by the id its list shows
// (below zero): downloaded from that id, its state shown under it, its gone count and its
// card picture made; and every thread and descriptor the engine started ends with it.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>

#include <filesystem>

#include "RefreshEngineKit.h"
#include "core/archive/read/ArchiveListRow.h"
#include "core/download/EngineFixture.h"
#include "support/FileText.h"
#include "testsupport/Synthetic.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;

constexpr char kGroup[] = "alt.binaries.archived.post";
constexpr std::int64_t kPostedAt = 1790000000;

class EngineArchivedPostTest : public test::RefreshEngineTest {
 protected:
  // A noise picture large enough to be a card-picture candidate, posted in three parts.
  Bytes picture = testsupport::Synthetic::png(160, 120, 7);
  test::PostedFile posted = test::postFile("beach.png", picture, 20000, "archived");

  void SetUp() override {
    RefreshEngineTest::SetUp();
    ASSERT_EQ(posted.ids.size(), 3u);
    std::vector<std::string> subjects;
    for (std::size_t i = 0; i < posted.ids.size(); ++i) {
      news.addArticle(posted.ids[i], posted.bodies[i]);
      subjects.push_back("Beach [1/1] - \"beach.png\" yEnc (" + std::to_string(i + 1) + "/3)");
    }
    testsupport::FakeNNTPServer::Group group;
    group.name = kGroup;
    group.low = 1;
    group.high = static_cast<std::int64_t>(posted.ids.size());
    group.overview = [subjects, ids = posted.ids, bodies = posted.bodies](std::int64_t n) -> std::optional<Bytes> {
      if (n < 1 || n > static_cast<std::int64_t>(ids.size())) return std::nullopt;
      const auto i = static_cast<std::size_t>(n - 1);
      const std::string poster = "Poster <poster@example.invalid>";
      return testsupport::Synthetic::overviewLine(n, Bytes(subjects[i].begin(), subjects[i].end()),
                                                  Bytes(poster.begin(), poster.end()), kPostedAt + n, ids[i],
                                                  static_cast<std::int64_t>(bodies[i].size()), "");
    };
    news.addGroup(std::move(group));
  }

  // The group's headers fetched into its archive; the id its list shows for the one post.
  std::int64_t archivedPost() {
    const auto group = run(engine->addGroup(kGroup, false)).id;
    run(engine->setSubscribed(group, true));
    const auto refreshed = run(engine->refreshHeadersAndWait(group, RefreshMode::fetch(FetchAmount::everything())));
    EXPECT_EQ(refreshed.phase, HeaderProgress::Phase::finished());
    EXPECT_EQ(archivedRows(group), 3);
    const auto window = run(engine->openSetWindow(group, SetQuery{}));
    EXPECT_EQ(window.count, 1);
    const auto rows = run(engine->rows(window, 0, 1));
    run(engine->closeSetWindow(window));
    if (rows.size() != 1) {
      ADD_FAILURE() << "the list shows " << rows.size() << " rows";
      return 0;
    }
    return rows[0].id;
  }
};

TEST_F(EngineArchivedPostTest, ListDownloadStateAndCardPictureFromTheListID) {
  // The refresh waits between its reports on the caller's own context, whose timers bring
  // three descriptors of its own: they are the test's, so they are made before the count.
  const asio::steady_timer callerTimers(context);
  const auto threadsBefore = test::threadIDs();
  const auto descriptorsBefore = test::openDescriptors();
  start(refreshConfig(true));
  const std::int64_t post = archivedPost();
  ASSERT_LT(post, 0) << "the list shows the archived post, not a library set";

  // Nothing made yet: no state, nothing gone, and a picture only when it may be made.
  EXPECT_TRUE(run(engine->downloadStates({post})).empty());
  EXPECT_EQ(run(engine->goneCount({post})), GoneCount{});
  EXPECT_EQ(run(engine->cardPicture(post, false)).kind, CardPicture::Kind::later);

  // Downloaded from the list id: the post becomes a library set on the way.
  const auto download = run(engine->enqueue({post}, {}, downloadsFolder, true, PostOptions{}));
  const auto row = run(engine->waitForDownload(download));
  EXPECT_EQ(row.state, DownloadState::done);
  std::optional<fs::path> file;
  for (const auto& item : fs::recursive_directory_iterator(downloadsFolder)) {
    if (item.path().filename() == "beach.png") file = item.path();
  }
  ASSERT_TRUE(file) << "no beach.png below " << downloadsFolder;
  EXPECT_EQ(test::readBytes(file->string()), picture);

  // The list shows the download's state under the post's own id, and the library set made
  // from it answers the same.
  const auto made = run(engine->materializeSets({post}, false, false, false));
  ASSERT_EQ(made.size(), 1u);
  const std::int64_t set = made.at(post);
  EXPECT_GE(set, 0);
  EXPECT_EQ(run(engine->downloadStates({post, set})),
            (std::map<std::int64_t, DownloadState>{{post, DownloadState::done}, {set, DownloadState::done}}));
  EXPECT_EQ(run(engine->goneCount({post})), run(engine->goneCount({set})));

  // The card picture is made like a library set's; asked again without fetching, it comes
  // from the cache.
  const auto made1 = run(engine->cardPicture(post, true));
  ASSERT_EQ(made1.kind, CardPicture::Kind::image);
  EXPECT_FALSE(made1.jpeg.empty());
  EXPECT_EQ(run(engine->cardPicture(post, false)), made1);
  EXPECT_EQ(run(engine->cardPictureCacheUse()).first, 1);

  run(engine->shutdown(true));
  engine.reset();
  EXPECT_TRUE(test::threadsBackTo(threadsBefore)) << test::threadsAgainst(threadsBefore);
  EXPECT_EQ(test::openDescriptors(), descriptorsBefore);
}

// A post the list shows that the archive side cannot make into a set: no picture, and a
// download of it stores nothing.
TEST_F(EngineArchivedPostTest, AListIDThatNamesNoPost) {
  start(refreshConfig(true));
  const std::int64_t post = archivedPost();
  ASSERT_LT(post, 0);
  const auto ref = ArchiveListRow::archiveRef(post);
  ASSERT_TRUE(ref);
  // The same group, a number the archive does not hold.
  const std::int64_t other = ArchiveListRow::setID(ref->group, ref->number + 1000);
  EXPECT_EQ(run(engine->cardPicture(other, true)).kind, CardPicture::Kind::noPicture);
  EXPECT_EQ(run(engine->cardPicture(other, false)).kind, CardPicture::Kind::later);
  EXPECT_TRUE(run(engine->downloadStates({other})).empty());
  try {
    run(engine->enqueue({other}, {}, downloadsFolder, false, PostOptions{}));
    ADD_FAILURE() << "a download of a post that is not there was stored";
  } catch (const PlimsaError& error) {
    EXPECT_STREQ(error.what(), "Not found: set");
  }
  EXPECT_TRUE(run(engine->downloadList()).rows.empty());
}

}  // namespace
}  // namespace plimsa
