// Switching groups saves the place left and the group shown, over a settings file holding
// the most places kept: the model goes on at once, and the file's writes and flushes to the
// disk all run on the store's writer thread, never on the main loop's.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/model/app/AppKit.h"
#include "ui/platform/FileSettingsStore.h"
#include "ui/platform/RecordingDisk.h"

namespace plimsa::ui::test {
namespace {

class GroupSwitchSavesTest : public AppModelTest {
 protected:
  std::shared_ptr<RecordingDisk> disk = std::make_shared<RecordingDisk>();
  std::string path = scratch.file("config/veldrian/settings.json");

  void SetUp() override {
    file = std::make_shared<FileSettingsStore>(path, disk);
    settings = std::make_shared<AppSettings>(file, false);
    AppModelTest::SetUp();
  }

  std::shared_ptr<FileSettingsStore> file;
};

TEST_F(GroupSwitchSavesTest, FortySwitchesWithThreeHundredPlacesWriteNothingOnTheMainThread) {
  std::vector<std::int64_t> ids;
  started();
  for (int i = 0; i < 40; ++i) ids.push_back(subscribedGroup("alt.binaries.switch." + std::to_string(i), 5));
  run(model->reloadGroups());
  const std::string library = engine().config().dataDirectory;
  for (std::size_t i = 0; i < AppSettings::mostPlaces; ++i) {
    settings->setPlace(ListPlace{ListSpot({static_cast<std::int64_t>(i), 1}), std::nullopt},
                       "alt.binaries.kept." + std::to_string(i), library);
  }
  ASSERT_TRUE(file->flush(std::chrono::minutes(2)));
  const std::size_t before = disk->calls().size();

  for (const std::int64_t id : ids) run(model->select(SidebarItem::ofGroup(id), false));
  run(model->select(SidebarItem::ofGroup(ids.front()), false));
  ASSERT_TRUE(file->flush(std::chrono::minutes(2)));

  const auto calls = disk->calls();
  ASSERT_GT(calls.size(), before) << "the switches were saved";
  const auto main = std::this_thread::get_id();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [&](const auto& call) { return call.thread == main; }), 0)
      << "no write or sync of the settings file on the main thread";
  EXPECT_GT(std::count_if(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(),
                          [](const auto& call) { return call.what == "sync"; }),
            0);

  // What the switches saved is what the next start reads.
  const AppSettings next(std::make_shared<FileSettingsStore>(path), false);
  EXPECT_EQ(next.lastGroup.get(), "alt.binaries.switch.0");
  EXPECT_TRUE(next.place("alt.binaries.switch.39", library).has_value()) << "the place left was kept";
  EXPECT_FALSE(next.place("alt.binaries.kept.0", library).has_value()) << "the oldest place made room";
}

}  // namespace
}  // namespace plimsa::ui::test
