// A caching news server files a post's article again under a new number once it holds the
// body, its Message-ID kept. Through the application model over a real engine and the
// built-in server, on either road: the Update that meets the new numbers says "Nothing new.",
// the list keeps its one post, the text posts their one row, and downloading the post again
// asks first, as for any post downloaded before.
#include <gtest/gtest.h>

#include "ui/model/app/fetch/BeachFixture.h"
#include "ui/model/downloads/DownloadsModel.h"

namespace plimsa::ui::test {
namespace {

class AppRenumberTest : public AppBeachTest {
 protected:
  // The note of an Update that met only numbers without posts.
  std::string emptyOnce;
  // `movedTo`: the picture's first part's new number (the first text post's follows it);
  // `noteAt`: where the first text post is stored after the server moved it.
  void renumberedPostsAreTheSamePosts(std::int64_t movedTo, std::int64_t noteAt) {
    beach.serve(news, BeachGroup::allPosts);
    auto& m = started();
    addBeach(m);
    EXPECT_EQ(update(m), "5 new headers, 1 new set.") << "the text posts are new headers too";
    const auto before = listedText();
    ASSERT_EQ(before.size(), 1u);
    const auto id = run(m.download({listed().front().id}, {}, true));
    ASSERT_TRUE(id) << m.alert.peek().value_or("");
    ASSERT_TRUE(downloadEndsDone(loop, m, *id));

    if (movedTo > 6) {
      // The group's numbers first run far on without a post, the stored rows left behind.
      news.renumber(BeachGroup::name, 10 * movedTo, movedTo - 1);
      EXPECT_EQ(update(m), emptyOnce);
      EXPECT_EQ(listedText(), before);
    }
    // The picture's first part and the first text post come back under new numbers.
    news.renumber(BeachGroup::name, 1, movedTo);
    news.renumber(BeachGroup::name, 3, movedTo + 1);
    EXPECT_EQ(update(m), "Nothing new.");
    EXPECT_EQ(listedText(), before);
    const std::string note1 = "<" + BeachGroup::noteID(1) + ">", note2 = "<" + BeachGroup::noteID(2) + ">";
    auto texts = TextPostRows{{noteAt, note1}, {5, note2}};
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(textPosts(), texts);
    EXPECT_EQ(update(m), "Nothing new.");

    // The one post is the one downloaded: downloading it again asks first.
    const auto again = listed().front().id;
    EXPECT_EQ(run(m.download({again}, {}, true)), std::nullopt);
    EXPECT_EQ(m.pendingRedownload.peek(), (std::optional<PendingDownload>(PendingDownload{"Beach", {again}, {}})));
  }
};

TEST_F(AppRenumberTest, OnTheArchiveRoad) {
  renumberedPostsAreTheSamePosts(6, 3);
  EXPECT_TRUE(run(engine().archiveLocation(group)).has_value());
}

// Farther above the stored rows than the fetch looks around its windows.
TEST_F(AppRenumberTest, FarAboveOnTheArchiveRoad) {
  emptyOnce = "Nothing new. The server sent nothing for 36 stretches; the next Update asks again. "
              "36 stretches were empty again and are taken as having no posts.";
  renumberedPostsAreTheSamePosts(300000, 3);
  EXPECT_TRUE(run(engine().archiveLocation(group)).has_value());
}

TEST_F(AppRenumberTest, OnTheLibraryRoad) {
  const LibraryRoad road;
  renumberedPostsAreTheSamePosts(6, 7);
  EXPECT_FALSE(run(engine().archiveLocation(group)).has_value());
}

}  // namespace
}  // namespace plimsa::ui::test
