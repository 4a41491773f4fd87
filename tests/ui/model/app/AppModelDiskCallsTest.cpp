// Which threads ask the disk while an Update runs through the application model over a real
// engine: every ask of a folder's room, of the mount table, of a volume or of an archive
// folder's place is told to a watch with its calling thread, and none may come from the
// models' thread, whose every call to a hung network mount or a sleeping disk would freeze
// the window.
#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/archive/store/ArchiveLocation.h"
#include "core/platform/DiskCalls.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppKit.h"

namespace plimsa::ui::test {
namespace {

// The disk calls seen, parted by whether the models' thread made them.
class SeenCalls {
 public:
  explicit SeenCalls(std::thread::id main) : main_(main) {}

  DiskCalls::Watch watch() {
    return [this](std::string_view call) {
      std::lock_guard guard(lock_);
      if (std::this_thread::get_id() == main_) {
        onMain_.emplace_back(call);
      } else {
        elsewhere_.emplace(call);
      }
    };
  }
  std::vector<std::string> onMain() const {
    std::lock_guard guard(lock_);
    return onMain_;
  }
  std::set<std::string> elsewhere() const {
    std::lock_guard guard(lock_);
    return elsewhere_;
  }

 private:
  const std::thread::id main_;
  mutable std::mutex lock_;
  std::vector<std::string> onMain_;
  std::set<std::string> elsewhere_;
};

struct Road {
  const char* name;
  bool archives;
  // The calls an Update makes, all off the models' thread: the room for the estimate, and on
  // the archive road the new archive's volume (its mount and its room) and, asked after the
  // Updates, the archive's place.
  std::set<std::string> asked;
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

class AppDiskCallsTest : public AppModelTest, public ::testing::WithParamInterface<Road> {};

TEST_P(AppDiskCallsTest, AnUpdateAsksTheDiskOnlyOffTheModelsThread) {
  LocaleScope english("en_US");
  const bool was = AppModel::oneStorePerGroup;
  AppModel::oneStorePerGroup = GetParam().archives;
  struct Restore {
    bool was;
    ~Restore() { AppModel::oneStorePerGroup = was; }
  } restore{was};

  auto& m = started();
  const auto id = subscribedGroup("alt.binaries.disk.calls", 300);
  run(m.reloadGroups());
  run(m.select(SidebarItem::ofGroup(id), false));

  SeenCalls seen(std::this_thread::get_id());
  {
    const DiskCalls::Watching watching(seen.watch());
    // A first Update fetches the group; the next finds nothing new. Both plan, estimate,
    // run and read the lists again.
    m.update();
    run(m.waitForAllRefreshes());
    ASSERT_EQ(m.notes().at(id), "300 new headers, 300 new sets.");
    m.update();
    run(m.waitForAllRefreshes());
    ASSERT_EQ(m.notes().at(id), "Nothing new.");
    // Where the group's archive stands, as the interface asks after an Update on that road.
    if (GetParam().archives) {
      const auto location = run(engine().archiveLocation(id));
      ASSERT_TRUE(location.has_value());
      EXPECT_EQ(location->kind, ArchiveLocation::Kind::ready);
    }
  }
  EXPECT_EQ(seen.onMain(), std::vector<std::string>{});
  EXPECT_EQ(seen.elsewhere(), GetParam().asked);
}

INSTANTIATE_TEST_SUITE_P(Roads, AppDiskCallsTest,
                         ::testing::Values(Road{"library", false, {"space"}},
                                           Road{"archive", true, {"archive place", "mounts", "space", "statfs", "volume"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plimsa::ui::test
