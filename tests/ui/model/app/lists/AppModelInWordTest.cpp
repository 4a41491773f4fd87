// The in-word search switch of the settings through the application model: what the model
// shows is what the engine holds, read back after each change, and nothing happens without
// an engine.
#include <gtest/gtest.h>

#include "ui/model/app/AppKit.h"

namespace plimsa::ui::test {
namespace {

class AppModelInWordTest : public AppModelTest {};

TEST_F(AppModelInWordTest, TheSwitchShowsWhatTheEngineHolds) {
  auto& m = started();
  run(m.loadInWordSearch());
  EXPECT_FALSE(m.inWordOn());
  run(m.setInWordSearch(true));
  EXPECT_TRUE(m.inWordOn());
  EXPECT_TRUE(run(engine().inWordSearch())) << "kept in the library";
  run(m.setInWordSearch(false));
  EXPECT_FALSE(m.inWordOn());
  EXPECT_FALSE(run(engine().inWordSearch()));
}

// Switched on, the index is filling (searches still match whole words) until the library's
// upkeep has put the stored headers in; then it is ready. Off is neither.
TEST_F(AppModelInWordTest, ReadyFollowsTheFillOfTheIndex) {
  auto& m = started();
  // The start's own upkeep over first.
  run(m.waitForRegroup());
  run(m.waitForUpkeep());
  run(m.setInWordSearch(true));
  EXPECT_TRUE(m.inWordOn());
  EXPECT_FALSE(m.inWordReady()) << "the stored headers are still being added";
  run(m.waitForUpkeep());
  EXPECT_TRUE(run(engine().inWordSearchReady()));
  EXPECT_TRUE(m.inWordReady()) << "read back once the fill ended";
  run(m.setInWordSearch(false));
  EXPECT_FALSE(m.inWordOn());
  EXPECT_FALSE(m.inWordReady());
}

TEST_F(AppModelInWordTest, WithoutAnEngineNothingChanges) {
  auto& m = make();
  run(m.setInWordSearch(true));
  run(m.loadInWordSearch());
  EXPECT_FALSE(m.inWordOn());
  EXPECT_FALSE(m.inWordReady());
}

}  // namespace
}  // namespace plimsa::ui::test
