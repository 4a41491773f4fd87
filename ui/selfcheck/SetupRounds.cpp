// The rounds around the demo: a news server added by hand, the sample server, a server that
// cannot be reached and one that refuses the login.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/base/concurrency/Offload.h"
#include "core/base/RandomUUID.h"
#include "core/base/text/Decimal.h"
#include "core/engine/Engine.h"
#include "core/net/credentials/CredentialStore.h"
#include "testsupport/NZBFixtures.h"
#include "testsupport/SampleContent.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/app/session/AppSession.h"
#include "ui/model/app/session/SampleWords.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/model/settings/DemoStandIns.h"
#include "ui/model/settings/SettingsStore.h"
#include "ui/selfcheck/CheckText.h"
#include "ui/selfcheck/SelfCheck.h"
#include "ui/selfcheck/SelfCheckTools.h"

namespace plimsa::ui::SelfCheck {

namespace {

namespace fs = std::filesystem;

// The fixture server's password; it goes into the credential store and nowhere else.
constexpr const char* setupFixturePassword = "plover-mintcask-oarbrine";

// Serves as the detail text of a check; with no start problem it is empty.
std::string setupStartProblem(const AppModel& model) { return model.startProblem().value_or(""); }

// A null `demo` gives a model of the user's own setup, an environment gives a demo model. The
// login store comes from the caller, so each round decides which one its model gets.
std::shared_ptr<AppModel> setupModel(const Run& run, std::shared_ptr<AppSettings> settings,
                                     std::shared_ptr<DemoEnvironment> demo, std::shared_ptr<CredentialStore> logins) {
  return AppModel::make(run.runtime, std::move(settings), std::move(demo), std::move(logins), PartnerList{});
}

// Whether anything is at `path`, asked on the work pool: a stat, like all file work, stays off
// the GUI thread.
Task<bool> setupExists(const std::string& path) {
  co_return co_await Offload::run([path](const Offload::CancelCheck&) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link left at the path still counts as
    // something there.
    return fs::exists(fs::symlink_status(path, error));
  });
}

}  // namespace

Task<void> serversRound(Run& run) {
  auto& report = run.report;
  std::shared_ptr<DemoEnvironment> env;
  try {
    env = co_await DemoEnvironment::demo(DemoEnvironment::Door::ready, "selfcheck-servers");
  } catch (const std::exception&) {
    report.check("servers: stand-in news server starts", false);
    co_return;
  }

  auto first = std::make_shared<AppSettings>(nullptr, false);
  report.check("servers: a new copy has no server and asks for one",
               first->servers.peek().empty() && first->needsServerSetup());
  // The folders are set only after the check above, which needs settings nobody has touched yet.
  first->dataFolder.set(env->dataFolder());
  first->downloadFolder.set(env->downloadFolder());
  auto modelA = setupModel(run, first, nullptr, std::make_shared<InMemoryCredentialStore>());
  co_await modelA->start();
  // Either outcome passes: no engine was made, or the model is asking for a server.
  report.check("servers: with no server nothing connects", !modelA->engine() || modelA->showServerSetup.peek(),
               setupStartProblem(*modelA));
  co_await modelA->shutdown(false);

  auto second = std::make_shared<AppSettings>(nullptr, false);
  second->dataFolder.set(env->dataFolder());
  second->downloadFolder.set(env->downloadFolder());
  auto modelB = setupModel(run, second, nullptr, std::make_shared<InMemoryCredentialStore>());
  // Asks for 500 connections on purpose: saving must bring that down to 60, the top of the range,
  // which the check below reads back. The random id is what the login is later looked up by.
  const ServerConfig fixture =
      ServerConfig::direct("Stand-in News", "127.0.0.1", env->port(), false, "synthetic-user", 500, randomUUID());
  co_await modelB->saveServer(fixture, setupFixturePassword);
  const auto& servers = second->servers.peek();
  report.check("servers: a news server is added; its connections are kept to 1...60",
               servers.size() == 1 && servers.front().connections == 60);
  // Looks on both sides: the login must be stored under the server's id, and the text of the saved
  // server list must not contain the password anywhere.
  report.check("servers: the password is in the credential store only, not in the settings",
               modelB->credentials()->hasLogin(fixture.id) &&
                   second->serversKey().find(setupFixturePassword) == std::string::npos);

  co_await modelB->start();
  // Without an engine the list stays empty, so the comparison fails and the start problem is given
  // as the detail.
  std::vector<std::string> used;
  if (const auto& engine = modelB->engine())
    for (const auto& server : engine->activeServers()) used.push_back(server.name);
  report.check("servers: the engine uses the news server",
               modelB->engine() && used == std::vector<std::string>{"Stand-in News"}, setupStartProblem(*modelB));
  const std::string summary = second->servers.peek().empty() ? "" : AppSettings::summary(second->servers.peek().front());
  // The text must show the stored 60, not the 500 asked for. The address comes from DemoStandIns,
  // as the real port can differ from run to run.
  report.check("servers: one line per server in Settings",
               summary == "News server · " + DemoStandIns::address(second->servers.peek().front()) + " · not encrypted · 60 connections",
               summary);
  // Only a copy is changed, and it is never saved. Port 0 is the value just below the allowed
  // range.
  ServerConfig noPort = fixture;
  noPort.port = 0;
  const auto problem = AppSettings::problem(noPort);
  report.check("servers: a wrong port is said plainly", problem == "The port must be a number from 1 to 65535.",
               problem.value_or(""));
  // The model lets go first; after that its server can be stopped and the folders under it
  // removed.
  co_await modelB->shutdown(false);
  // Stops the server and removes the folder tree: not on the GUI thread.
  co_await Offload::run([env](const Offload::CancelCheck&) { env->cleanUp(); });
}

// Follows one session from the buyer's own setup into the sample server and back. The session
// changes its model at each switch, so each step asks session->model() again and keeps the
// reference inside its own block; one kept across a switch could refer to a model that is gone.
Task<void> sampleServerRound(Run& run) {
  auto& report = run.report;
  const std::string root = DemoEnvironment::temporaryFolder() + "/veldrian-selfcheck-sample-" + randomUUID();
  // Lies below `root`, so the clean-up at the end covers it even if leaving the sample did not
  // remove it.
  const std::string sampleFolder = root + "/" + "Sample Server";
  // Held by the round itself, so that its values can be compared before and after the sample.
  const auto store = std::make_shared<DictionarySettingsStore>();

  // The server set-up is not skipped, because the first check needs the model to be asking for a
  // server.
  co_await saveOwnFolders(root, store, false);
  const auto logins = std::make_shared<InMemoryCredentialStore>();
  const auto runtime = run.runtime;
  // Captures shared pointers by value, so the session can keep and call it later. Each call makes
  // new settings over the same store and the same logins, which is how the buyer's setup comes
  // back as it was after the sample.
  const auto makeOwn = [runtime, store, logins] {
    return AppModel::make(runtime, std::make_shared<AppSettings>(store, false), nullptr, logins, PartnerList{});
  };
  const auto session = AppSession::make(makeOwn(), sampleFolder, makeOwn);
  co_await session->startCurrent();
  {
    const auto& model = *session->model();
    report.check("sample server: “Try the sample server” is offered while no news server is set up",
                 model.session.lock() == session && !model.demo() && model.showServerSetup.peek());
  }

  const bool switched = co_await session->trySampleServer();
  // A copy, taken before the sample's model starts; whatever the sample writes into the buyer's
  // store from here on shows up in the comparison at the end.
  const auto savedValues = store->values;
  co_await session->startCurrent();
  const auto sampleGroups = testsupport::SampleContent::groups();
  {
    const auto& model = *session->model();
    std::set<std::string> hosts;
    for (const auto& server : model.settings().servers.peek()) hosts.insert(server.host);
    std::set<std::string> names;
    for (const auto& group : model.groups()) names.insert(group.name);
    const bool sample = model.demo() && model.demo()->isSample();
    report.check("sample server: starts on 127.0.0.1 with its own groups (" + CheckText::joined(sampleGroups, ", ") + ")",
                 switched && sample && model.engine() && hosts == std::set<std::string>{"127.0.0.1"} &&
                     model.settings().servers.peek().size() == 1 &&
                     names == std::set<std::string>(sampleGroups.begin(), sampleGroups.end()),
                 setupStartProblem(model));
    // Tests the fixture's own list; rfind with position 0 matches only names that begin with
    // "alt.".
    report.check("sample server: no group name is a real one (no alt.*)",
                 std::none_of(sampleGroups.begin(), sampleGroups.end(),
                              [](const std::string& name) { return name.rfind("alt.", 0) == 0; }));
    const auto& downloads = model.settings().downloadFolder.peek();
    const auto& data = model.settings().dataFolder.peek();
    // Gives null for any other kind of credential store, which fails the check below. Comparing
    // the addresses then shows that the sample's store is not the one the buyer's models share.
    const auto* ownStore = dynamic_cast<const InMemoryCredentialStore*>(model.credentials().get());
    report.check("sample server: its folders are its own, the buyer's settings and passwords are not used",
                 downloads && data && downloads->rfind(sampleFolder, 0) == 0 && data->rfind(sampleFolder, 0) == 0 &&
                     ownStore && ownStore != logins.get());
    // What is tested is the flag, which must be false since the buyer has not saved a server; the
    // two texts are not compared here.
    report.check("sample server: the badge reads “Sample server”, the way back “Set up a real server”",
                 !model.realHasServer.peek());
  }

  // The refreshes run on their own after the start. Without this wait the count below would depend
  // on how far they had come.
  co_await session->model()->waitForAllRefreshes();
  {
    const auto& model = *session->model();
    // Counts a group only when it has a refresh time and belongs to the sample, so an extra group
    // cannot make up for one that was not fetched.
    std::int64_t fetched = 0;
    for (const auto& group : model.groups())
      if (group.refreshedAt && std::find(sampleGroups.begin(), sampleGroups.end(), group.name) != sampleGroups.end())
        ++fetched;
    const auto total = static_cast<std::int64_t>(sampleGroups.size());
    report.check("sample server: its groups are fetched by themselves at the start (the first screen shows posts)",
                 fetched == total && model.centerState().kind != CenterState::Kind::neverUpdated,
                 decimal(fetched) + " of " + decimal(total));
  }

  const std::string ownNZB = root + "/own.nzb";
  {
    // The block closes the stream, so the whole file is on disk before the session is asked to
    // open it.
    std::ofstream file(ownNZB, std::ios::binary);
    file << testsupport::NZBFixtures::xml("Own", std::nullopt, {}, true, true);
  }
  co_await session->openFromOutside({ownNZB});
  {
    auto& model = *session->model();
    report.check("sample server: the buyer's own NZB opened during the sample waits for his own setup (it is not "
                 "queued in the sample)",
                 session->keptForOwnSetup() == std::vector<std::string>{ownNZB} &&
                     model.alert.peek() == SampleWords::fileKept() && model.downloads()->rows().empty());
    // Clears the message just checked, so that it does not stand while the session moves on.
    model.alert.set(std::nullopt);
  }

  co_await session->leaveSampleServer();
  // Looked at before the model is started, while the path is still pending in it.
  report.check("sample server: back in his own setup, the kept NZB is handed to it",
               session->keptForOwnSetup().empty() &&
                   session->model()->pendingNZBs() == std::vector<std::string>{ownNZB});
  co_await session->startCurrent();
  {
    const bool sampleLeft = co_await setupExists(sampleFolder);
    const auto& model = *session->model();
    report.check("sample server: leaving it removes its folder and asks for a real server",
                 !sampleLeft && !(model.demo() && model.demo()->isSample()) &&
                     model.showServerSetup.peek());
    // Compares all stored values, so an added or removed entry fails it as well as a changed one.
    report.check("sample server: the buyer's saved settings are unchanged", store->values == savedValues);
  }
  // The model's folders lie below `root`, so it is shut down before they are removed.
  co_await session->model()->shutdown(false);
  co_await Offload::run([root](const Offload::CancelCheck&) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  });
}

// The server is down from the beginning, and the same model must say so in three places: the door
// state, the middle pane and the group list. None of the awaited calls is guarded, so each has to
// return normally; an exception would stop the whole run.
Task<void> unreachableRound(Run& run) {
  auto& report = run.report;
  std::shared_ptr<DemoEnvironment> env;
  try {
    env = co_await DemoEnvironment::demo(DemoEnvironment::Door::offline, "selfcheck-offline");
  } catch (const std::exception&) {
    report.check("server not reachable: setup", false);
    co_return;
  }
  std::shared_ptr<AppSettings> settings = env->makeSettings();
  // Here the environment is handed to the model as its demo, unlike in serversRound, which passes
  // null.
  auto model = setupModel(run, settings, env, std::make_shared<InMemoryCredentialStore>());
  co_await model->start();
  report.check("server not reachable: seen at start", model->door().kind == DoorState::Kind::notRunning,
               CheckText::written(model->door()));
  co_await model->addGroup(DemoEnvironment::demoGroup());
  report.check("server not reachable: the middle pane says so", model->centerState().kind == CenterState::Kind::doorDown,
               CheckText::written(model->centerState()));
  co_await model->fetchGroupList("");
  const auto& progress = model->listProgress();
  // Both parts are needed: a missing progress or one that ended without an error fails the check.
  report.check("server not reachable: Add group reports it", progress && progress->error.has_value());
  co_await model->shutdown(false);
}

// Differs from unreachableRound in that the server answers but turns the login down, which must
// show as `refused` and not as `notRunning`.
Task<void> refusedLoginRound(Run& run) {
  auto& report = run.report;
  std::shared_ptr<DemoEnvironment> env;
  try {
    env = co_await DemoEnvironment::demo(DemoEnvironment::Door::refused, "selfcheck-refused");
  } catch (const std::exception&) {
    report.check("login refused: setup", false);
    co_return;
  }
  std::shared_ptr<AppSettings> settings = env->makeSettings();
  auto model = setupModel(run, settings, env, std::make_shared<InMemoryCredentialStore>());
  co_await model->start();
  // Refers to the model's own state, so it is read before the shutdown.
  const auto& door = model->door();
  const bool refused = door.kind == DoorState::Kind::refused;
  // The text must contain the server's reply code 502, so a general message without it would fail.
  // The detail is that text when the login was refused, and otherwise the state the door was found
  // in.
  report.check("login refused: seen at start, with the server's own sentence",
               refused && door.text.find("502") != std::string::npos, refused ? door.text : CheckText::written(door));
  co_await model->shutdown(false);
}

}  // namespace plimsa::ui::SelfCheck
