// The text-post list: on an engine whose library holds the posts, pages of a thousand,
// newest first, the load ahead near the end and the selection stepped past both ends; on a
// stand-in, what a failed page and a replaced open leave.
#include <gtest/gtest.h>

#include "core/base/PlimsaError.h"
#include "core/db/Database.h"
#include "core/engine/EngineKit.h"
#include "ui/model/HeldCalls.h"
#include "ui/model/MainLoop.h"
#include "ui/model/engine/EngineLink.h"
#include "ui/model/reader/TextPostsModel.h"

namespace plimsa::ui::test {
namespace {

class TextPostsEngineTest : public plimsa::test::EngineTest {
 protected:
  MainLoop loop;
  std::shared_ptr<TextPostsModel> model = TextPostsModel::make(loop.runtime());
  std::shared_ptr<EngineLink> link;

  void SetUp() override {
    EngineTest::SetUp();
    start();
    link = EngineLink::make(engine);
  }

  // A group whose library holds `count` text posts: post n (1 ... count) is article n,
  // dated n seconds after a fixed time, so the newest is the last.
  std::int64_t groupWith(const std::string& name, std::int64_t count) {
    return run(engine->db()->perform([name, count](Database& db) {
      const std::int64_t group = db.addGroup(name).id;
      db.transaction([&] {
        for (std::int64_t n = 1; n <= count; ++n) {
          Statement& s = db.prepared(
              "INSERT INTO text_posts(group_id, artnum, date, bytes, message_id, subject, poster, msg_h, parent_h, "
              "root_h, lines, flags) VALUES(?,?,?,?,?,?,?,?,0,0,3,0)");
          // The one number n gives the article number, date, message id and subject, so order by
          // number and order by date agree: post 1501 is "Post 1501", dated 1,700,001,501.
          s.bind({group, n, std::int64_t{1'700'000'000} + n, std::int64_t{400}, "<" + std::to_string(n) + "@talk>",
                  "Post " + std::to_string(n), std::string("Robin"), n});
          s.run();
          s.reset();
        }
      });
      return group;
    }));
  }

  // Shows the row, then runs the load ahead it started, if any.
  void show(std::int64_t row) {
    model->rowShown(row);
    // The loop turns once first so that a load the row asked for has begun; without this,
    // isLoading could still be false and the wait would end before the page came.
    loop.poll();
    ASSERT_TRUE(loop.until([&] { return !model->isLoading(); }, "the page shown to arrive"));
  }
};

TEST_F(TextPostsEngineTest, PagesOfAThousandNewestFirstLoadedAheadNearTheEnd) {
  const auto group = groupWith("alt.talk.long", 2'500);
  loop.run(model->open(link, group));
  EXPECT_EQ(model->groupID(), group);
  ASSERT_EQ(model->posts().size(), 1'000u);
  EXPECT_EQ(model->posts().front().artnum, 2'500) << "newest first";
  EXPECT_EQ(model->posts().back().artnum, 1'501);
  EXPECT_FALSE(model->atEnd());
  EXPECT_EQ(model->total(), 2'500);
  const auto revision = model->revision();

  // The load starts once the loaded count less the row is down to 200: 1,000 - 799 = 201 starts
  // none, 1,000 - 800 = 200 starts one, and so does 2,000 - 1,800 further down.
  show(799);
  EXPECT_EQ(model->posts().size(), 1'000u) << "row 799 lies more than 200 rows from the end";
  EXPECT_EQ(model->revision(), revision);
  show(800);
  ASSERT_EQ(model->posts().size(), 2'000u);
  EXPECT_EQ(model->posts()[1'000].artnum, 1'500) << "the next page continues after the last post";
  EXPECT_FALSE(model->atEnd());
  EXPECT_EQ(model->revision(), revision + 1);
  show(1'800);
  ASSERT_EQ(model->posts().size(), 2'500u);
  EXPECT_EQ(model->posts().back().artnum, 1);
  EXPECT_TRUE(model->atEnd()) << "a short page ends the list";
  EXPECT_EQ(model->total(), 2'500);
  show(2'499);
  EXPECT_EQ(model->posts().size(), 2'500u);
}

TEST_F(TextPostsEngineTest, ExactlyAThousandPostsTakeASecondEmptyPage) {
  const auto group = groupWith("alt.talk.round", 1'000);
  loop.run(model->open(link, group));
  EXPECT_EQ(model->posts().size(), 1'000u);
  EXPECT_FALSE(model->atEnd()) << "a full page says nothing of the end";
  const auto revision = model->revision();
  // The page asked for here comes back empty, so the size stays at 1,000 and the end flag is the
  // change that raises the revision.
  show(800);
  EXPECT_EQ(model->posts().size(), 1'000u);
  EXPECT_TRUE(model->atEnd());
  EXPECT_EQ(model->revision(), revision + 1);

  const auto empty = groupWith("alt.talk.quiet", 0);
  loop.run(model->open(link, empty));
  EXPECT_TRUE(model->posts().empty());
  EXPECT_EQ(model->total(), 0);
  EXPECT_TRUE(model->atEnd());
}

TEST_F(TextPostsEngineTest, SteppingFromNoSelectionAndPastBothEnds) {
  const auto group = groupWith("alt.talk.steps", 1'500);
  loop.run(model->open(link, group));
  auto post = loop.run(model->step(1));
  ASSERT_TRUE(post);
  EXPECT_EQ(post->artnum, 1'500);
  EXPECT_EQ(model->selected(), 0);
  EXPECT_EQ(model->selectedPost(), post);
  EXPECT_EQ(loop.run(model->step(-1)), std::nullopt) << "nothing above the first row";
  EXPECT_EQ(model->selected(), 0);

  model->setSelected(std::nullopt);
  post = loop.run(model->step(-1));
  EXPECT_EQ(model->selected(), 999) << "up from no selection: the last loaded post";
  const auto moves = model->selectionMoves();
  const auto revision = model->revision();
  // Row 1,000 is not loaded yet: the step waits for the remaining 500 posts and then selects it,
  // which is article 1,500 - 1,000 = 500.
  post = loop.run(model->step(1));
  ASSERT_TRUE(post) << "the next page is loaded to step into it";
  EXPECT_EQ(post->artnum, 500);
  EXPECT_EQ(model->selected(), 1'000);
  EXPECT_EQ(model->posts().size(), 1'500u);
  EXPECT_TRUE(model->atEnd());
  EXPECT_EQ(model->selectionMoves(), moves + 1);
  EXPECT_EQ(model->revision(), revision + 2) << "the page and the move";

  model->setSelected(1'499);
  EXPECT_EQ(loop.run(model->step(1)), std::nullopt) << "past the last post of an ended list";
  EXPECT_EQ(model->selected(), 1'499);
  model->setSelected(5'000);
  EXPECT_EQ(model->selectedPost(), std::nullopt) << "a row outside the list";
  model->noteSelectionMoved();
  // One more than after the step into the second page: the two setSelected calls and the step that
  // found nothing did not count as moves, the explicit note did.
  EXPECT_EQ(model->selectionMoves(), moves + 2);
}

// A stand-in whose pages may fail or be held.
class PostsStandIn final : public TextPostSource {
 public:
  // How many posts a group has, numbered from 1 without gaps. Reading through operator[] adds a
  // missing group with zero, so an unknown group gives an empty page and no failure.
  std::map<std::int64_t, std::int64_t> counts;
  std::exception_ptr pageFailure;
  bool countFails = false;
  HeldCalls held;
  // Counted before the hold and the failure, so a test can tell a request that failed from one
  // that was not made.
  int pages = 0;

  Task<std::vector<TextPost>> textPostPage(std::int64_t group, std::optional<TextPost> after,
                                           std::int64_t limit) override {
    ++pages;
    co_await held.pass();
    if (pageFailure) std::rethrow_exception(pageFailure);
    std::vector<TextPost> page;
    // Continues just below the last post given: after article 1,001 it starts at 1,000, and after
    // article 1 it starts at 0, where the loop adds nothing and the page is empty.
    const std::int64_t start = after ? after->artnum - 1 : counts[group];
    for (std::int64_t n = start; n >= 1 && static_cast<std::int64_t>(page.size()) < limit; --n) {
      TextPost post;
      post.artnum = n;
      post.subject = "g" + std::to_string(group) + " post " + std::to_string(n);
      page.push_back(post);
    }
    co_return page;
  }
  Task<std::int64_t> textPostCount(std::int64_t group) override {
    if (countFails) throw PlimsaError::invalid("The library could not be read.");
    co_return counts[group];
  }
};

class TextPostsModelTest : public ::testing::Test {
 protected:
  MainLoop loop;
  std::shared_ptr<PostsStandIn> engine = std::make_shared<PostsStandIn>();
  std::shared_ptr<TextPostsModel> model = TextPostsModel::make(loop.runtime());
};

TEST_F(TextPostsModelTest, AFailedPageShowsItsSentenceAndStopsUntilOpenedAgain) {
  engine->counts[1] = 2'000;
  engine->countFails = true;
  loop.run(model->open(engine, 1));
  EXPECT_EQ(model->total(), 1'000) << "without a count the total follows the posts";
  engine->countFails = false;
  engine->pageFailure = std::make_exception_ptr(PlimsaError::invalid("The library could not be read."));
  // 1,000 - 900 = 100 lies within the last 200 rows, so this starts the second page, which fails.
  // The wait is for the end flag because a failure sets it, and that flag is what stops row 999
  // from loading again.
  model->rowShown(900);
  ASSERT_TRUE(loop.until([&] { return model->atEnd(); }, "the failed page"));
  EXPECT_EQ(model->errorText(), "The library could not be read.");
  EXPECT_EQ(model->posts().size(), 1'000u) << "the posts loaded stay";
  EXPECT_FALSE(model->isLoading());
  const auto pages = engine->pages;
  model->rowShown(999);
  loop.poll();
  EXPECT_EQ(engine->pages, pages) << "no further automatic load";

  engine->pageFailure = nullptr;
  loop.run(model->open(engine, 1));
  EXPECT_EQ(model->errorText(), std::nullopt);
  EXPECT_FALSE(model->atEnd());
  EXPECT_EQ(model->total(), 2'000);
}

TEST_F(TextPostsModelTest, OpeningBWhileAsFirstPageLoadsShowsOnlyB) {
  engine->counts[1] = 10;
  engine->counts[2] = 3;
  engine->held.holding = true;
  const auto first = loop.start(model->open(engine, 1));
  ASSERT_TRUE(loop.until([&] { return engine->held.waiting() == 1; }, "group 1's first page"));
  // Holding ends before group 2 is opened, so its page passes at once, and group 1's page is let
  // go afterwards. The outdated answer thus arrives last, when it could overwrite the newer list.
  engine->held.holding = false;
  loop.run(model->open(engine, 2));
  engine->held.releaseAll();
  ASSERT_TRUE(loop.until([&] { return *first; }, "group 1's open to end"));
  ASSERT_EQ(model->posts().size(), 3u);
  EXPECT_EQ(model->posts().front().subject, "g2 post 3");
  EXPECT_EQ(model->groupID(), 2);
  EXPECT_FALSE(model->isLoading());

  // Stepping past the loaded posts while the load ahead is still on its way finds nothing.
  engine->counts[3] = 1'500;
  loop.run(model->open(engine, 3));
  engine->held.holding = true;
  model->rowShown(999);
  ASSERT_TRUE(loop.until([&] { return engine->held.waiting() == 1; }, "the load ahead"));
  model->setSelected(999);
  // The step must give up and not wait for the load under way: its page is released further down,
  // so a waiting step would keep this run from ending.
  EXPECT_EQ(loop.run(model->step(1)), std::nullopt);
  EXPECT_EQ(model->selected(), 999);
  engine->held.releaseAll();
  ASSERT_TRUE(loop.until([&] { return !model->isLoading(); }, "the load ahead to end"));
  EXPECT_EQ(model->posts().size(), 1'500u);
}

TEST_F(TextPostsModelTest, WithoutAGroupTheListIsEmptyAndEnded) {
  loop.run(model->open(engine, std::nullopt));
  EXPECT_TRUE(model->posts().empty());
  EXPECT_TRUE(model->atEnd());
  EXPECT_EQ(engine->pages, 0);
  // A group without a source asks for no page either, but the list is not marked as ended, unlike
  // the case above.
  loop.run(model->open(nullptr, 1));
  EXPECT_FALSE(model->atEnd()) << "only a missing group ends the list";
  EXPECT_EQ(engine->pages, 0);
}

}  // namespace
}  // namespace plimsa::ui::test
