/*
 * Puts the application model together, connects its sub-models and answers small questions from
 * their state. make creates the object and then calls installCallbacks, which passes the stored
 * download sort on, hooks the sub-models' callbacks to the model and arms three watchers. A
 * watched change goes round a loop: arm tracks the values, a change starts a task, and the task
 * awaits act and arms again. The quit texts, the engine key and the checks on estimates and typed
 * patterns are worked out on each call and store nothing.
 */
#include "ui/model/app/AppModel.h"

#include <algorithm>

#include "core/base/Brand.h"
#include "core/engine/Engine.h"
#include "core/net/pool/ConnectionMemory.h"
#include "core/net/credentials/CredentialStore.h"
#include "ui/model/activity/ActivityModel.h"
#include "ui/model/app/LibrarySource.h"
#include "ui/model/base/Words.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/engine/EngineLink.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/model/reader/ReaderModel.h"
#include "ui/model/reader/TextPostsModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/model/settings/PartnerClicks.h"
#include "ui/model/settings/SettingsStore.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/model/shelves/ThumbnailModel.h"

namespace plimsa::ui {

std::shared_ptr<AppModel> AppModel::make(ModelRuntime runtime, std::shared_ptr<AppSettings> settings,
                                         std::shared_ptr<DemoEnvironment> demo,
                                         std::shared_ptr<CredentialStore> credentials, PartnerList partners,
                                         LinkOpen openLink) {
  // make_shared needs a public constructor; the Private tag, whose name can be written only inside
  // the class, marks it as meant for make alone.
  auto model = std::make_shared<AppModel>(Private{}, std::move(runtime), std::move(settings), std::move(demo),
                                          std::move(credentials), std::move(partners), std::move(openLink));
  // What holds the model weakly needs the model made first.
  model->installCallbacks();
  return model;
}

// Members are initialised in the order the class declares them, and runtime_ and settings_ stand
// before the sub-models and partnerClicks_ there. That is why those can read the two members,
// while the parameters have already been moved from. Declaring either one further down would hand
// them an unset member. The settings must not be null, as they are dereferenced here.
AppModel::AppModel(Private, ModelRuntime runtime, std::shared_ptr<AppSettings> settings,
                   std::shared_ptr<DemoEnvironment> demo, std::shared_ptr<CredentialStore> credentials,
                   PartnerList partners, LinkOpen openLink)
    : makeEngine([](EngineConfig config, std::shared_ptr<CredentialStore> store) {
        return Engine::make(std::move(config), std::move(store));
      }),
      libraryOf([](std::shared_ptr<Engine> engine) { return LibrarySource::of(std::move(engine)); }),
      runtime_(std::move(runtime)),
      settings_(std::move(settings)),
      browser_(BrowserModel::make(runtime_.main, runtime_.clock)),
      downloads_(DownloadsModel::make(runtime_.main, runtime_.clock, &runtime_.work)),
      preview_(PreviewModel::make(runtime_)),
      reader_(ReaderModel::make(runtime_)),
      textPosts_(TextPostsModel::make(runtime_)),
      activity_(ActivityModel::make(runtime_.main)),
      shelves_(ShelvesModel::make(runtime_)),
      home_(ShelvesModel::make(runtime_)),
      thumbnails_(ThumbnailModel::make(runtime_)),
      demo_(std::move(demo)),
      credentials_(std::move(credentials)),
      partners_(std::move(partners)),
      partnerClicks_(std::make_unique<PartnerClicks>(settings_->defaults())),
      openLink_(std::move(openLink)),
      connectionMemory_(std::make_shared<ConnectionMemory>()) {
  thumbnails_->setFetching(settings_->fetchCardPictures.peek());
  // Whatever problem the settings store reports is up as the alert from the start; without a store
  // the alert is left alone.
  if (const auto& store = settings_->defaults()) alert.set(store->problem());
}

// The tasks the model started hold it weakly and end on their own; what still runs goes
// with the main executor.
AppModel::~AppModel() = default;

// Must not run in the constructor: weak_from_this gives an empty pointer until a shared_ptr owns
// the object, and each callback would then find no model.
void AppModel::installCallbacks() {
  arm(Watched::cardPictures);
  arm(Watched::keepAwake);
  arm(Watched::lists);

  // The stored sort goes in before onSortChanged is set below, so restoring it cannot run that
  // callback and save the same values again.
  downloads_->setSort(settings_->downloadSort.peek(), settings_->downloadSortAscending.peek());
  // Holds the downloads model alone, and weakly, so the activity model does not keep it alive; a
  // snapshot that comes after it is gone is dropped here.
  activity_->onSnapshot = [downloads = std::weak_ptr<DownloadsModel>(downloads_)](const ActivitySnapshot& snapshot) {
    if (const auto model = downloads.lock()) model->noteTransferRate(snapshot.bytesPerSecond);
  };
  const std::weak_ptr<AppModel> weak = weak_from_this();
  downloads_->onSortChanged = [weak](DownloadSort sort, bool ascending) {
    const auto self = weak.lock();
    if (!self) return;
    self->settings_->downloadSort.set(sort);
    self->settings_->downloadSortAscending.set(ascending);
    self->settings_->saveWindowState();
  };
  downloads_->say = [weak](const std::string& text) {
    if (const auto self = weak.lock()) self->flash_.set(text);
  };
  downloads_->warn = [weak](const std::string& text) {
    if (const auto self = weak.lock()) self->alert.set(text);
  };
  browser_->onListRead = [weak] {
    if (const auto self = weak.lock()) self->restAfterWork();
  };
  // The browser asks by id while the settings remember ungrouped groups by name, so the id is
  // looked up in the group list first. Titles are the default: an id that is not listed, or a
  // model already gone, answers true.
  browser_->groupsByTitle = [weak](std::int64_t group) {
    const auto self = weak.lock();
    if (!self) return true;
    const auto& rows = self->groups_.peek();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const GroupRow& r) { return r.id == group; });
    return row == rows.end() || !self->settings_->ungroupedGroups.peek().count(row->name);
  };
}

// Each watcher reads its values in a tracked pass; the first change of any of them starts one
// task on the main executor, which acts on the values as they are then and arms the watcher
// again. Changes before that task runs start nothing more.
void AppModel::arm(Watched which) {
  const std::weak_ptr<AppModel> weak = weak_from_this();
  const auto pass = [this, which] {
    // The values are read for the tracking alone and dropped; act reads what it needs later. The
    // lists case reads two, so a change of either selection starts the same task.
    switch (which) {
      case Watched::cardPictures: settings_->fetchCardPictures.get(); break;
      case Watched::keepAwake: settings_->keepAwakeDuringFetch.get(); break;
      case Watched::lists:
        browser_->selection();
        textPosts_->selected();
        break;
    }
  };
  // The executor is copied in, so a change can start the task without touching the model, which
  // may be gone by then.
  auto onChange = [weak, which, main = runtime_.main] {
    ModelTask::start(main, [weak, which](CancelToken) -> Task<void> {
      // This lock keeps the model alive through the await, so it cannot be destroyed between act
      // and the next arm.
      const auto self = weak.lock();
      if (!self) co_return;
      co_await self->act(which);
      self->arm(which);
    });
  };
  auto watch = track(pass, std::move(onChange));
  // Each kind keeps its watch in a member of its own, so arming one leaves the other two in place.
  switch (which) {
    case Watched::cardPictures: cardPicturesWatch_ = std::move(watch); break;
    case Watched::keepAwake: keepAwakeWatch_ = std::move(watch); break;
    case Watched::lists: listsWatch_ = std::move(watch); break;
  }
}

Task<void> AppModel::act(Watched which) {
  switch (which) {
    case Watched::cardPictures: co_await cardPictureSwitchChanged(); break;
    case Watched::keepAwake:
      if (const auto& engine = engine_.peek()) engine->setKeepAwake(settings_->keepAwakeDuringFetch.peek());
      break;
    // The task followSelection returns is not awaited, so the lists watcher is armed again without
    // waiting for the reader.
    case Watched::lists: followSelection(); break;
  }
}

std::string AppModel::folderMissingProblem(const std::string& path) {
  return std::string("The folder for ") + Brand::appName + "'s header list is not available:\n" + path +
         "\nConnect the drive it is on, or choose another folder in Settings.";
}

std::string AppModel::engineKey() const {
  // An unset data folder counts as an empty one: a servers key K gives "K|/data" with that folder
  // and "K|" without any.
  return settings_->serversKey() + "|" + settings_->dataFolder.get().value_or("");
}

bool AppModel::settingsNeedApply() const { return engineKey() != appliedEngineKey_.get(); }

// Running downloads come first: with 2 running and a postCount of 1, the question is the one about
// downloads. quitHelp and quitStayTitle repeat the runningCount test so that the three texts
// agree; a change of the rule has to be made in all of them.
std::optional<std::string> AppModel::quitQuestion() const {
  if (downloads_->runningCount() > 0) return Words::quitQuestion;
  if (downloads_->postCount() > 0) return Words::quitStepsQuestion;
  return std::nullopt;
}

std::string AppModel::quitHelp() const {
  return downloads_->runningCount() > 0 ? Words::quitHelp() : Words::quitStepsHelp();
}

std::string AppModel::quitStayTitle() const { return downloads_->runningCount() > 0 ? keepDownloading : keepGoing; }

bool AppModel::isSample() const noexcept { return demo_ && demo_->isSample(); }

bool AppModel::needsQuestion(const FetchEstimate& estimate) noexcept {
  constexpr std::int64_t largestQuiet = 2'000'000'000;
  constexpr double longestQuiet = 1800;
  // Both limits are exclusive: exactly 2,000,000,000 bytes in 1800 seconds passes without a
  // question when it fits, and one byte more asks. An estimate that does not fit asks at any size.
  return estimate.bytes > largestQuiet || estimate.seconds() > longestQuiet || !estimate.fits();
}

std::optional<std::string> AppModel::listPattern(std::string_view typed) {
  // Only characters a group name can hold reach the server's wildcard; anything else,
  // spaces and every byte of a non-ASCII character included, is left out.
  constexpr std::size_t kLongest = 80;
  std::string kept;
  for (const char c : typed) {
    if (c >= 'A' && c <= 'Z') {
      kept += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == '_') {
      kept += c;
    }
    // Counts the kept characters, not the typed ones. The 81st drops the whole pattern instead of
    // cutting it short, so the full list is asked for.
    if (kept.size() > kLongest) return std::nullopt;
  }
  if (kept.empty()) return std::nullopt;
  // "Alt Test!" becomes "*alttest*". A typed "*" is dropped like a space, so the only wildcards
  // are these two.
  return "*" + kept + "*";
}

void AppModel::openPartner(const Partner& partner) {
  const auto& list = partners_.partners;
  // The partner is compared as a whole with the listed ones, so an id that matches is not enough
  // by itself to be counted and opened.
  if (std::find(list.begin(), list.end(), partner) == list.end()) return;
  // Counted before the link opens, so the click stands even when there is no opener or the opener
  // returns false.
  partnerClicks_->count(partner.id);
  if (openLink_) openLink_(partner.address());
}

void AppModel::iHaveOne() {
  // Lowered before the other flag is raised, so this call never has both sheets asked for at once.
  showPartners.set(false);
  showServerSetup.set(true);
}

}  // namespace plimsa::ui
