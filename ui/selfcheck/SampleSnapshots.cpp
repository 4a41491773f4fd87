// The sample server's path in pictures: the first start offers the sample, "Not now" to the
// server set-up still offers it, and once the sample runs the window is titled for it. Its
// own sessions live in a throw-away folder (in-memory settings and logins), removed at the end.
#include <filesystem>
#include <system_error>

#include "core/base/RandomUUID.h"
#include "core/base/concurrency/Offload.h"
#include "core/net/credentials/CredentialStore.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/app/session/AppSession.h"
#include "ui/model/app/session/SampleWords.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/model/settings/DemoStandIns.h"
#include "ui/model/settings/SettingsStore.h"
#include "ui/selfcheck/SelfCheckTools.h"
#include "ui/selfcheck/SnapshotRound.h"
#include "ui/views/window/Sidebar.h"
#include "ui/views/center/CenterView.h"
#include "ui/views/settings/FirstRunView.h"
#include "ui/views/settings/ServerSetupSheet.h"
#include "ui/views/settings/SettingsWindow.h"

namespace plimsa::ui::SelfCheck {

namespace {

SnapshotDrawer::MakeView sampleCenter(std::shared_ptr<AppModel> model) {
  return [model] {
    auto* view = new CenterView();
    view->bind(model);
    return static_cast<QWidget*>(view);
  };
}

// Removing the folder tree is file work: not on the GUI thread, whose stalls the self-check
// holds to its limit. A removal waits on the disk's journal while the pictures just drawn
// are written out.
Task<void> sampleRemove(const std::string& root) {
  co_await Offload::run([root](const Offload::CancelCheck&) {
    try {
      removeItem(root);
    } catch (const std::exception&) {
      // Nothing there, or what cannot be removed stays.
    }
  });
}

}  // namespace

Task<void> SnapshotRound::sampleSnapshots() {
  const auto runtime = run_.runtime;
  const std::string root = DemoEnvironment::temporaryFolder() + "/veldrian-selfcheck-snap-" + randomUUID();
  const std::string sampleFolder = root + "/Sample Server";
  DemoStandIns::addFolder(root, DemoStandIns::shownTemporary(root));

  const auto firstStore = std::make_shared<DictionarySettingsStore>();
  const auto first = AppModel::make(runtime, std::make_shared<AppSettings>(firstStore, false), nullptr,
                                    std::make_shared<InMemoryCredentialStore>(), PartnerList{});
  const auto firstSession = AppSession::make(
      first, sampleFolder, [runtime, firstStore] { return makeRealModel(runtime, firstStore); });
  check("sample snapshots: “Try the sample server” is offered at the first start",
        !first->session.expired() && !first->demo());
  co_await draw([first] { return static_cast<QWidget*>(new FirstRunView(first, [] {}, nullptr)); }, "first-run-sample",
                560, 560, 0.6, false);
  co_await draw([first] { return static_cast<QWidget*>(new ServerSetupSheet(first, nullptr)); }, "server-setup-sample",
                540, 560, 0.6);

  // "Not now" to the server set-up, saved before the second model reads the store.
  const auto secondStore = std::make_shared<DictionarySettingsStore>();
  co_await saveOwnFolders(root, secondStore, true);
  const auto second = AppModel::make(runtime, std::make_shared<AppSettings>(secondStore, false), nullptr,
                                     std::make_shared<InMemoryCredentialStore>(), PartnerList{});
  const auto session = AppSession::make(second, sampleFolder,
                                        [runtime, secondStore] { return makeRealModel(runtime, secondStore); });
  co_await session->startCurrent();
  {
    const auto& model = *session->model();
    check("sample snapshots: after “Not now” the window says it cannot start yet and still offers “Try the sample "
          "server”",
          model.centerState().kind == CenterState::Kind::problem && !model.showServerSetup.peek() &&
              !model.session.expired() && !model.demo());
  }
  co_await draw(sampleCenter(session->model()), "no-server-sample", 900, 420, 0.6);

  if (!co_await session->trySampleServer()) {
    check("sample snapshots: the sample starts", false, session->model()->alert.peek().value_or(""));
    co_await session->model()->shutdown(false);
    co_await sampleRemove(root);
    co_return;
  }
  co_await session->startCurrent();
  const auto sample = session->model();
  co_await sample->waitForAllRefreshes();
  check("sample snapshots: the window title says “" + SampleWords::windowTitle() + "”",
        sample->demo() && sample->demo()->isSample() &&
            SampleWords::windowTitle().find("Sample server") != std::string::npos);
  co_await draw(
      [sample] {
        auto* view = new Sidebar();
        view->bind(sample);
        return static_cast<QWidget*>(view);
      },
      "sidebar-sample", 240, 640, 0.6);
  co_await draw([sample] { return static_cast<QWidget*>(new SettingsWindow(sample, 720)); }, "settings-sample", 600,
                720, 0.6, false);
  co_await sample->reloadShelves(std::nullopt);
  co_await draw(sampleCenter(sample), "center-sample", 1000, 700, 0.6);

  co_await session->leaveSampleServer();
  co_await session->model()->shutdown(false);
  co_await sampleRemove(root);
}

}  // namespace plimsa::ui::SelfCheck
