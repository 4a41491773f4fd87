// Updates come with the system's packages: there is no updater and no "Updates" section.
#include <gtest/gtest.h>

#include "ui/platform/Updater.h"

namespace plimsa::ui {
namespace {

TEST(UpdaterTest, ThereIsNoUpdaterAndNoUpdateSettings) {
  EXPECT_EQ(Updater::shared(), nullptr);
  Updater::makeShared();
  Updater::makeShared();
  EXPECT_EQ(Updater::shared(), nullptr) << "making it creates nothing, however often";
  EXPECT_EQ(UpdateSettings::make(nullptr), nullptr);
}

}  // namespace
}  // namespace plimsa::ui
