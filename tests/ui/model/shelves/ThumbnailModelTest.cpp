// Card pictures: asked for a moment after a card comes into view, decoded off the main
// executor, held within the count and byte limits, asked again after "later", remembered
// as missing, and dropped when they answer a request made before a reset.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "core/article/PictureSamples.h"
#include "ui/model/HeldCalls.h"
#include "ui/model/MainLoop.h"
#include "ui/model/shelves/ThumbnailModel.h"

namespace plimsa::ui::test {
namespace {

using namespace std::chrono_literals;

// Plays the engine. A call is written down first, then waits at `held`, and looks up its answer
// only after it is let through, so `calls` counts requests that are still under way. A set without
// an entry in `answers` gets `otherwise`, which is "later".
class CardStandIn final : public CardPictureSource {
 public:
  std::map<std::int64_t, CardPicture> answers;
  CardPicture otherwise = CardPicture::later();
  HeldCalls held;
  std::vector<std::pair<std::int64_t, bool>> calls;

  Task<CardPicture> cardPicture(std::int64_t set, bool allowFetch) override {
    calls.emplace_back(set, allowFetch);
    co_await held.pass();
    const auto it = answers.find(set);
    co_return it == answers.end() ? otherwise : it->second;
  }
};

class ThumbnailModelTest : public ::testing::Test {
 protected:
  MainLoop loop;
  std::shared_ptr<CardStandIn> engine = std::make_shared<CardStandIn>();
  std::shared_ptr<ThumbnailModel> model = ThumbnailModel::make(loop.runtime());
  const CardPicture small = CardPicture::image(plimsa::test::jpegOf(16, 12));

  void SetUp() override { model->attach(engine); }

  // The tasks just started have begun sleeping and the ones cancelled have stopped; the
  // clock moves past the load tasks' delay.
  void passDelay(std::size_t sleeping) {
    loop.poll();
    // The exact count matters in both directions: too few means a load has not begun to wait, too
    // many that a cancelled one lives on. Advancing before a task sleeps would make it count its
    // delay from the later time, and no request would come.
    ASSERT_TRUE(loop.until([&] { return loop.clock->sleepers() == sleeping; }, "the load tasks to sleep"));
    loop.clock->advance(250ms);
    loop.poll();
  }
  // Every load task has ended (its picture decoded and held, or its answer taken).
  void settle() { loop.run(model->settle()); }
};

TEST_F(ThumbnailModelTest, ACardInAndOutWithinTheDelayAsksNothing) {
  model->appeared(1, true);
  ASSERT_TRUE(loop.until([&] { return loop.clock->sleepers() == 1; }, "the load task to sleep"));
  loop.clock->advance(200ms);
  loop.poll();
  model->disappeared(1);
  // 200 ms and 100 ms make 300 ms, more than the 250 ms that passDelay() relies on, so a load that
  // outlived disappeared() would have asked by now.
  loop.clock->advance(100ms);
  loop.poll();
  EXPECT_EQ(model->asked(), 0);
  EXPECT_FALSE(model->isLoading(1));

  engine->answers[2] = small;
  model->appeared(2, true);
  passDelay(1);
  settle();
  EXPECT_EQ(model->asked(), 1);
  EXPECT_EQ(engine->calls.back(), std::make_pair(std::int64_t{2}, true));
  ASSERT_TRUE(model->entry(2)->image().has_value());
  EXPECT_EQ(model->entry(2)->image()->width, 16);
  EXPECT_EQ(model->image(2), model->entry(2)->image());
  // The count goes by the rows as they lie in memory, bytesPerRow times the 12 rows, which need
  // not equal width times pixel size.
  EXPECT_EQ(model->heldBytes(), model->entry(2)->image()->bytesPerRow * 12);
  EXPECT_EQ(model->image(1), std::nullopt);
}

TEST_F(ThumbnailModelTest, TheLoadGoesOnUntilEveryViewOfTheSetHasLeft) {
  engine->answers[1] = small;
  model->appeared(1, true);
  model->appeared(1, true);
  // Views are counted per set: two came and one left, so one remains and the load must not be
  // cancelled.
  model->disappeared(1);
  passDelay(1);
  settle();
  EXPECT_EQ(model->asked(), 1) << "one view still shows the set";
  EXPECT_EQ(model->heldPictures(), 1u);

  model->appeared(2, true);
  model->appeared(2, true);
  model->disappeared(2);
  model->disappeared(2);
  // The count for set 2 went from two back to zero before any delay passed. A whole second would
  // bring out a load that was left running.
  loop.clock->advance(1s);
  loop.poll();
  settle();
  EXPECT_EQ(model->asked(), 1) << "both views left before it asked";

  // A held picture shown again costs nobody a request.
  model->appeared(1, true);
  loop.clock->advance(1s);
  settle();
  EXPECT_EQ(model->asked(), 1);
}

TEST_F(ThumbnailModelTest, TheLeastRecentlyShownPictureGoesFirst) {
  for (std::int64_t set = 1; set <= 201; ++set) engine->answers[set] = small;
  // load() asks without the wait that appeared() starts, so no clock is moved here. Loading in
  // order leaves set 1 as the least recently shown and set 200 as the newest.
  for (std::int64_t set = 1; set <= 200; ++set) ASSERT_TRUE(loop.run(model->load(set, true)));
  EXPECT_EQ(model->heldPictures(), 200u);
  // Both entries are taken before the limit is passed, to show that dropping a picture empties the
  // entry itself and not just the lookup by set.
  const auto first = model->entry(1);
  const auto second = model->entry(2);
  // Without this, set 1 would be the oldest and would go when 201 comes in. Now set 2 is the
  // oldest.
  model->appeared(1, true);  // shown again: now the most recent
  EXPECT_TRUE(loop.run(model->load(201, true)));
  EXPECT_EQ(model->heldPictures(), 200u);
  EXPECT_TRUE(first->image().has_value());
  EXPECT_FALSE(second->image().has_value()) << "set 2 was the least recently shown";
  EXPECT_EQ(model->image(2), std::nullopt);
  EXPECT_TRUE(model->image(201).has_value());
}

TEST_F(ThumbnailModelTest, HeldBitmapsStayWithinSixtyFourMebibytes) {
  // 1024 x 1024 pixels at 4 bytes each are 4 MiB, so sixteen fill 64 MiB exactly and the
  // seventeenth has to push out set 1.
  const auto large = CardPicture::image(plimsa::test::jpegOf(1024, 1024));  // 4 MiB decoded
  for (std::int64_t set = 1; set <= 17; ++set) {
    engine->answers[set] = large;
    ASSERT_TRUE(loop.run(model->load(set, true)));
    EXPECT_LE(model->heldBytes(), ThumbnailModel::maxBytes) << "after set " << set;
  }
  // Sixteen is far below the 200 pictures allowed by count, so it is the byte limit that acts
  // here. Reaching it exactly is allowed.
  EXPECT_EQ(model->heldPictures(), 16u);
  EXPECT_EQ(model->heldBytes(), ThumbnailModel::maxBytes);
  EXPECT_EQ(model->image(1), std::nullopt);
  EXPECT_TRUE(model->image(2).has_value());
}

TEST_F(ThumbnailModelTest, LaterIsAskedAgainFiveTimesOnlyWhenFetchingIsAllowed) {
  struct Case {
    bool fetching;
    bool allowFetch;
    // Six is the first request and five more after "later". With either flag off there is the
    // first request and no retry.
    std::int64_t asked;
  };
  std::int64_t set = 0;
  for (const auto& c : {Case{true, true, 6}, Case{true, false, 1}, Case{false, true, 1}}) {
    model->setFetching(c.fetching);
    const auto before = model->asked();
    // A new set for each case, so no retry count or waiting task of the case before can change the
    // result.
    model->appeared(++set, c.allowFetch);
    // Each round the clock passes the wait of the one task that sleeps, a load's or a
    // retry's; a load then asks at once.
    for (int round = 0; round < 20 && (model->isLoading(set) || model->isWaitingToRetry(set)); ++round) {
      loop.poll();
      ASSERT_TRUE(loop.until([&] { return loop.clock->sleepers() == 1; }, "a load or a retry to wait"));
      loop.clock->advance(61s);
      loop.poll();
    }
    EXPECT_EQ(model->asked() - before, c.asked) << "fetching " << c.fetching << ", allowed " << c.allowFetch;
    // The engine is told to fetch only if both the model's switch and the card allow it; the
    // request itself is made in all three cases.
    EXPECT_EQ(engine->calls.back().second, c.fetching && c.allowFetch);
    model->disappeared(set);
  }
}

TEST_F(ThumbnailModelTest, AnAnswerToARequestBeforeAResetIsIgnored) {
  std::int64_t set = 0;
  // Each answer would leave a different trace if it were taken: a held picture, a recorded miss or
  // a waiting retry. The checks below look for all three each time.
  for (const auto& answer : {small, CardPicture::noPicture(), CardPicture::later()}) {
    engine->answers[++set] = answer;
    engine->held.holding = true;
    model->appeared(set, true);
    passDelay(1);
    ASSERT_TRUE(loop.until([&] { return engine->held.waiting() == 1; }, "the request"));
    // The request is in the engine's hands at this point. Clearing before releaseAll() is what
    // makes its answer belong to the time before the reset.
    model->clearAll();
    engine->held.releaseAll();
    engine->held.holding = false;
    loop.run(model->settle());
    // The checks that follow look for things that are absent, so they prove something only after
    // the old request has run to its end.
    ASSERT_TRUE(loop.until([&] { return !model->isLoading(set); }, "the request to end"));
    EXPECT_EQ(model->image(set), std::nullopt);
    EXPECT_EQ(model->heldPictures(), 0u);
    EXPECT_FALSE(model->isMiss(set)) << "no miss recorded";
    EXPECT_FALSE(model->isWaitingToRetry(set)) << "no retry";
    model->disappeared(set);
  }
}

TEST_F(ThumbnailModelTest, ASetWithoutAPictureIsNotAskedAgainUntilForgotten) {
  engine->answers[1] = CardPicture::noPicture();
  // Each round ends with another way to drop the misses. The next round, or the lines after the
  // loop for the last one, shows that the set is then asked again.
  for (int forget = 0; forget < 3; ++forget) {
    const auto before = model->asked();
    model->appeared(1, true);
    passDelay(1);
    settle();
    EXPECT_TRUE(model->isMiss(1));
    model->disappeared(1);
    model->appeared(1, true);
    EXPECT_FALSE(model->isLoading(1)) << "a miss is not asked again";
    model->disappeared(1);
    EXPECT_EQ(model->asked(), before + 1);
    if (forget == 0) model->forgetMisses();
    if (forget == 1) model->forgetAll();
    if (forget == 2) model->attach(engine);
    EXPECT_FALSE(model->isMiss(1));
  }
  // load() asks whatever the miss set says.
  model->appeared(1, true);
  passDelay(1);
  settle();
  const auto before = model->asked();
  // False because there is still no picture, yet the request was made: the miss holds back
  // appeared(), not load().
  EXPECT_FALSE(loop.run(model->load(1, true)));
  EXPECT_EQ(model->asked(), before + 1);
}

TEST_F(ThumbnailModelTest, WhatIsNoCardPictureIsNeitherHeldNorAMiss) {
  // A good picture of 20 x 20 that is refused for its format alone, since PNG is not taken.
  engine->answers[1] = CardPicture::image(plimsa::test::encoded(plimsa::test::halves(20, 20), "png"));
  // One pixel wider than the 1024 allowed on a side.
  engine->answers[2] = CardPicture::image(plimsa::test::jpegOf(1025, 10));
  // Starts as a JPEG does and ends after five bytes, so it gets past a look at the start and fails
  // in decoding.
  engine->answers[3] = CardPicture::image({0xFF, 0xD8, 0xFF, 0xE0, 0x00});
  for (std::int64_t set = 1; set <= 3; ++set) {
    const auto before = model->asked();
    model->appeared(set, true);
    passDelay(1);
    settle();
    EXPECT_EQ(model->image(set), std::nullopt) << set;
    EXPECT_FALSE(model->isMiss(set)) << set;
    model->disappeared(set);
    model->appeared(set, true);
    passDelay(1);
    settle();
    // Two requests for two appearances: a bad answer starts no retry by itself and does not block
    // the next appearance either.
    EXPECT_EQ(model->asked(), before + 2) << "set " << set << " is asked again when it comes into view again";
    model->disappeared(set);
  }
  EXPECT_EQ(ThumbnailModel::decodeCardPicture(plimsa::test::jpegOf(1024, 10))->width, 1024);
  // The limit holds for height as well as width; 1024 passes above and 1025 does not.
  EXPECT_EQ(ThumbnailModel::decodeCardPicture(plimsa::test::jpegOf(10, 1025)), std::nullopt);
  EXPECT_EQ(ThumbnailModel::decodeCardPicture({}), std::nullopt);
  // The JPEG decoder would read on past a start that is no JPEG's; such bytes are no card
  // picture.
  auto noMarker = plimsa::test::jpegOf(64, 64);
  // A JPEG opens with FF D8 and then FF for the next marker. Index 2 is that second FF, and the
  // rest of the picture stays whole.
  noMarker[2] = 0x00;
  EXPECT_EQ(ThumbnailModel::decodeCardPicture(noMarker), std::nullopt);
}

TEST_F(ThumbnailModelTest, SwitchingFetchingRestartsOnlyTheCardsStillWithoutAPicture) {
  engine->answers[1] = small;
  model->appeared(1, true);
  passDelay(1);
  settle();
  model->appeared(2, true);  // "later" every time: waits to retry after its first answer
  passDelay(1);
  settle();
  ASSERT_TRUE(model->isWaitingToRetry(2));
  const auto before = model->asked();
  model->setFetching(true);
  EXPECT_TRUE(model->isWaitingToRetry(2)) << "the same value changes nothing";
  model->setFetching(false);
  EXPECT_FALSE(model->isWaitingToRetry(2));
  EXPECT_FALSE(model->isLoading(1)) << "set 1 has its picture";
  EXPECT_TRUE(model->isLoading(2));
  // Exactly one sleeper: the retry of set 2 was cancelled and replaced by a new load, and set 1
  // started none.
  passDelay(1);
  settle();
  EXPECT_EQ(model->asked(), before + 1);
  // The card came into view with fetching allowed, but the load started by the switch carries the
  // model's new value.
  EXPECT_EQ(engine->calls.back(), std::make_pair(std::int64_t{2}, false));
}

TEST_F(ThumbnailModelTest, TheEntryTableIsSweptOfEntriesWithoutAPicture) {
  engine->answers[1] = small;
  ASSERT_TRUE(loop.run(model->load(1, true)));
  const auto held = model->entry(1);
  const auto empty = model->entry(2);
  // With sets 1 and 2 this makes 4,001 entries. Asking for one that exists, as the next check
  // does, adds none.
  for (std::int64_t set = 3; set <= 4'001; ++set) model->entry(set);
  EXPECT_EQ(model->entry(2), empty) << "4,001 entries: not swept yet";
  // The 4,002nd entry sets off the sweep, which spares set 1 for its picture.
  model->entry(5'000);
  EXPECT_EQ(model->entry(1), held) << "an entry with a picture stays";
  EXPECT_NE(model->entry(2), empty) << "an entry without one was swept and is made anew";
}

TEST_F(ThumbnailModelTest, WithoutAnEngineNothingIsAsked) {
  model->attach(nullptr);
  model->appeared(1, true);
  EXPECT_FALSE(model->isLoading(1));
  // Without an engine the load ends at once with false instead of waiting for one.
  EXPECT_FALSE(loop.run(model->load(1, true)));
  EXPECT_EQ(model->asked(), 0);
}

}  // namespace
}  // namespace plimsa::ui::test
