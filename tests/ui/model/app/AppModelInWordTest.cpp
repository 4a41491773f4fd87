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

TEST_F(AppModelInWordTest, WithoutAnEngineNothingChanges) {
  auto& m = make();
  run(m.setInWordSearch(true));
  run(m.loadInWordSearch());
  EXPECT_FALSE(m.inWordOn());
  EXPECT_FALSE(m.inWordReady());
}

}  // namespace
}  // namespace plimsa::ui::test
