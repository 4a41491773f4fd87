/*
 * Draws the pictures of the demo model and reports on them. play() makes the folder and the
 * drawer, brings the model to rest, then runs the separate parts one after the other and judges
 * the totals last. draw() passes a view maker to the shared drawer and turns what the layout check
 * found into failed checks, adding to a count that play() reads at the end. openingWindow() starts
 * a second model of its own, so the demo model's state is not touched by it.
 */
#include "ui/selfcheck/SnapshotRound.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include <asio/co_spawn.hpp>

#include "core/base/concurrency/Offload.h"
#include "core/base/text/Decimal.h"
#include "core/engine/Engine.h"
#include "core/engine/EngineConfig.h"
#include "core/net/activity/ActivityCenter.h"
#include "core/net/credentials/CredentialStore.h"
#include "ui/model/activity/ActivityModel.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/menu/MenuMap.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/model/shelves/ThumbnailModel.h"
#include "ui/selfcheck/CheckText.h"
#include "ui/selfcheck/DemoRound.h"
#include "ui/selfcheck/ModelWaits.h"
#include "ui/views/center/CenterView.h"

namespace plimsa::ui::SelfCheck {

// The round is a local of this coroutine, so it lives until play() has ended. snapshots_ is read
// without a test and must hold a folder by now.
Task<void> DemoRound::snapshotRound() {
  SnapshotRound round(run_, *snapshots_, model_);
  co_await round.play();
}

// run is kept by reference and has to outlive the round; the folder and the model are kept as
// members of its own.
SnapshotRound::SnapshotRound(Run& run, std::string folder, std::shared_ptr<AppModel> model)
    : run_(run), folder_(std::move(folder)), model_(std::move(model)) {}

SnapshotRound::~SnapshotRound() = default;

Task<void> SnapshotRound::sleep(double seconds) {
  try {
    co_await run_.runtime.clock->sleepFor(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds)));
  } catch (const std::exception&) {
    // An interrupted wait: go on with things as they are.
  }
}

// Needs drawer_, which play() makes once the folder is there. The settle time is given in seconds
// and reaches the drawer in whole nanoseconds, so 0.3 becomes about 300 million.
Task<void> SnapshotRound::draw(SnapshotDrawer::MakeView make, std::string stem, double width, double height,
                               double settle, bool background) {
  co_await drawer_->draw(std::move(make), std::move(stem), width, height,
                         std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(settle)),
                         background);
  // Each finding of the layout check is a failure of its own, named by picture and widget.
  for (const auto& [picture, finding] : drawer_->takeFindings()) {
    // Kept beside the single failures for the closing check in play(), which passes only when the
    // count is still zero.
    ++layoutFindings_;
    check("layout: " + picture + ": " + finding.widget.toStdString() + " " + finding.fault.toStdString(), false);
  }
}

Task<void> SnapshotRound::play() {
  // The pictures' folder is made on the work pool, like every folder of the self-check's own.
  const std::error_code error = co_await Offload::run([folder = folder_](const Offload::CancelCheck&) {
    // The calls that take an error code report trouble through it, so a folder that cannot be made
    // comes back as a value and not as an exception.
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    // A path that exists but is no folder must fail here too, whatever create_directories said
    // about it.
    if (!made && !std::filesystem::is_directory(folder, made)) made = std::make_error_code(std::errc::not_a_directory);
    return made;
  });
  if (error) {
    check("snapshots: folder", false, error.message().empty() ? folder_ : error.message() + ": " + folder_);
    co_return;
  }
  // Held while the pictures are drawn; the way out without a demo group and the normal end both
  // let it go.
  look_.emplace();
  const auto clock = run_.runtime.clock;
  // The drawer waits on the run's clock, the same one sleep() uses. The lambda holds the clock by
  // value, so it does not depend on this local.
  drawer_ = std::make_unique<SnapshotDrawer>(folder_, [clock](std::chrono::nanoseconds settle) -> Task<void> {
    co_await clock->sleepFor(std::chrono::duration_cast<std::chrono::steady_clock::duration>(settle));
  }, run_.runtime.work);

  auto& model = *model_;
  // A copy of the row, not a reference: the model's list may change during the waits below.
  std::optional<GroupRow> demo;
  for (const GroupRow& group : model.groups())
    if (group.name == DemoEnvironment::demoGroup()) {
      demo = group;
      break;
    }
  if (!demo) {
    // Without the demo group there is nothing to select, so the round ends with no picture drawn.
    look_.reset();
    co_return;
  }
  demoGroup_ = demo->id;
  // The live model's pictures show it at rest, whenever the rounds before ended: their
  // downloads are over, and the line of their last event, shown for a while after it, is
  // cleared, so that no picture depends on how long ago that was.
  co_await waitForDownloadsAtRest(model_, 60);
  if (const auto& engine = model.engine()) {
    const auto& center = engine->activityCenter();
    // The event read from the snapshot is handed back to name the one to clear; with no event
    // there is nothing to do.
    if (const auto event = center->snapshot().event) center->clearEvent(*event);
    model.activity()->refreshNow(engine);
  }
  co_await model.select(SidebarItem::ofGroup(demoGroup_), false);
  co_await model.setViewMode(GroupViewMode::cards);

  // Takes the first row of each of the two shelves, as copies. Either stays empty when its shelf
  // is missing or has no rows.
  for (const auto& shelf : model.shelves()->shelves()) {
    if (shelf.id == "pictures" && !pictureSet_ && !shelf.rows.empty()) pictureSet_ = shelf.rows.front();
    if (shelf.id == "completeWithRepair" && !repairSet_ && !shelf.rows.empty()) repairSet_ = shelf.rows.front();
  }
  if (pictureSet_) {
    const auto& thumbnails = model.thumbnails();
    // Loaded only when the model has no image for this set yet, and awaited, so that the load has
    // ended before the set gets the focus.
    if (!thumbnails->image(pictureSet_->id)) co_await thumbnails->load(pictureSet_->id, thumbnails->fetchingOn());
    model.shelves()->setFocus("pictures", pictureSet_->id);
  }

  co_await sidebarButtonCheck();
  co_await openingWindow();
  co_await catalogue();
  co_await sampleSnapshots();
  // The round leaves the demo group as it found it: selected, in cards.
  co_await model.select(SidebarItem::ofGroup(demoGroup_), false);
  co_await model.setViewMode(GroupViewMode::cards);

  // An empty finding means the name is right; otherwise its fault becomes the detail of the check.
  const auto name = LayoutCheck::displayNameFinding();
  check("window titles carry the product's name", !name, name ? name->fault.toStdString() : std::string());
  check("layout: every picture's texts fit, nothing lies outside its window or over another widget, no value shows "
        "twice, and every text reads against its background",
        layoutFindings_ == 0, decimal(layoutFindings_) + " findings");
  // Awaited before the two counts are read, so that they are final.
  co_await drawer_->finished();
  const std::int64_t written = drawer_->written();
  const std::int64_t tried = drawer_->tried();
  // Two conditions: at least 30 pictures, and none tried without being written. 60 of 60 passes,
  // 59 of 60 fails, and so does 28 of 28.
  check("snapshots: the views were drawn off screen, each in the light and in the dark appearance",
        written > 29 && written == tried,
        decimal(written) + " of " + decimal(tried) + " pictures in " + folder_);
  look_.reset();
}

Task<void> SnapshotRound::openingWindow() {
  std::shared_ptr<DemoEnvironment> env;
  try {
    env = co_await DemoEnvironment::demo(DemoEnvironment::Door::ready, "selfcheck-opening");
  } catch (const std::exception&) {
    co_return;
  }
  std::shared_ptr<AppSettings> settings = env->makeSettings();
  auto opening = AppModel::make(run_.runtime, std::move(settings), env, std::make_shared<InMemoryCredentialStore>(),
                                PartnerList{});
  // A library that takes its time to open: the engine's maker runs on the work pool, which it
  // holds for three seconds; the main thread goes on drawing meanwhile.
  auto make = opening->makeEngine;
  // The first maker was copied before this assignment and is held by value. Calling
  // opening->makeEngine from inside would make the wrapper call itself without end.
  opening->makeEngine = [make](EngineConfig config, std::shared_ptr<CredentialStore> store) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return make(std::move(config), std::move(store));
  };
  // Shared with the completion handler below. That handler settles it even when start() ends with
  // an exception, so the wait cannot hang on a failed start; the missing engine then fails the
  // later check.
  auto started = std::make_shared<OneShot<void>>();
  asio::co_spawn(run_.runtime.main, opening->start(), [started](std::exception_ptr) { started->settle(); });
  // Long enough for start() to reach the opening state, and far short of the three seconds for
  // which the maker holds it there.
  co_await sleep(0.2);
  check("start: while the library is opened the window says “Opening your library…” and nothing that needs it can "
        "be pressed",
        opening->opening() && opening->centerState().kind == CenterState::Kind::opening && !opening->canUpdate() &&
            !MenuMap::canDownload(*opening) && opening->engine() == nullptr);
  co_await draw(
      [opening] {
        auto* view = new CenterView();
        view->bind(opening);
        return view;
      },
      "opening", 900, 420, 0.3);
  // start() has to be over before the engine is looked at and before the model is shut down.
  co_await started->wait();
  check("start: once the library is open the window goes on as usual",
        opening->engine() != nullptr && !opening->opening());
  co_await opening->shutdown(false);
}

}  // namespace plimsa::ui::SelfCheck
