/*
 * Builds a self-contained environment around a news server running in this process: its folders,
 * its groups and the settings that point the interface at it. All the work happens in build, which
 * returns a plain Made that the constructor then moves into the object, so the coroutine variants
 * can do the slow part away from the caller's thread. The demo kind gets a new folder under the
 * temporary one, while the sample kind works in the folder it is given. Nothing here removes the
 * folder until cleanUp is called.
 */
#include "ui/model/settings/DemoEnvironment.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/base/Clock.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/RandomUUID.h"
#include "core/base/Brand.h"
#include "core/platform/FileHandle.h"
#include "core/post/unpack/UnpackSafety.h"
#include "testsupport/Demo.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/SampleContent.h"
#include "testsupport/SyntheticStream.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoStandIns.h"
#include "ui/model/base/RawWords.h"
#include "ui/model/settings/SampleServer.h"

namespace plimsa::ui {
namespace {

using testsupport::FakeNNTPServer;

std::string joined(const std::string& folder, const std::string& name) { return folder + "/" + name; }

void makeFolders(const std::string& path) {
  // Folders that already exist are no error, so a sample folder can be used again.
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) throw Error("The folder \u201C" + path + "\u201D could not be made: " + error.message() + ".");
}

void writeFile(const std::string& path, const std::string& text) {
  // O_TRUNC replaces the text of an earlier run, and O_NOFOLLOW makes the open fail when the last
  // part of the path is a symbolic link.
  FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  try {
    if (!file) throw SystemError::fromErrno();
    writeFully(file.get(), text.data(), text.size());
    // Closed inside the try, so that a SystemError raised here is reported like a failed write.
    file.close();
  } catch (const SystemError& failure) {
    throw Error("The file \u201C" + path + "\u201D could not be written: " + failure.sentence() + ".");
  }
}

}  // namespace

// The fields of an environment while it is built, on whatever thread builds it.
struct DemoEnvironment::Made {
  Kind kind = Kind::demo;
  std::string root;
  std::shared_ptr<FakeNNTPServer> server;
  int port = 0;
  std::shared_ptr<const testsupport::Demo::Scenario> scenario;
  // Set for the sample kind only, as is sampleNZB; the scenario is made for both kinds.
  std::shared_ptr<const testsupport::SampleContent::Catalogue> sample;
  std::vector<std::string> startGroups;
  std::string dataFolder;
  std::string downloadFolder;
  std::optional<std::string> sampleNZB;
};

std::optional<DemoEnvironment::Door> DemoEnvironment::doorFromRaw(std::string_view raw) noexcept {
  // Listed by hand: a new door needs an entry here as well as its word in rawValue.
  constexpr std::array<Door, 3> doors = {Door::ready, Door::refused, Door::offline};
  return caseOfRaw(doors, &DemoEnvironment::rawValue, raw);
}

std::string_view DemoEnvironment::rawValue(Door door) noexcept {
  switch (door) {
    case Door::ready: return "ready";
    case Door::refused: return "refused";
    case Door::offline: return "offline";
  }
  return "ready";
}

std::string DemoEnvironment::demoGroup() { return std::string(Brand::demoGroupStem) + ".demo"; }
std::string DemoEnvironment::bigGroup() { return std::string(Brand::demoGroupStem) + ".big"; }
std::string DemoEnvironment::emptyGroup() { return std::string(Brand::demoGroupStem) + ".empty"; }

// The stream starts 220,000 seconds, about two and a half days, before `now`. Its base is above
// the 32-bit range, so these numbers need 64-bit integers.
testsupport::SyntheticStream DemoEnvironment::bigStream(std::int64_t now) {
  testsupport::SyntheticStream stream;
  stream.name = bigGroup();
  stream.base = 7'000'000'000;
  stream.count = 100'000;
  stream.partsPerFile = 5;
  stream.filesPerSet = 4;
  stream.startDate = now - 220'000;
  return stream;
}

std::string DemoEnvironment::temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  // A relative or empty TMPDIR is ignored, since a path built on it would depend on the working
  // directory.
  return folder && folder[0] == '/' ? folder : "/tmp";
}

// Runs in a fixed order: folders, server, content, door. It blocks until all of it is done and
// throws when a folder or file cannot be made.
DemoEnvironment::Made DemoEnvironment::build(Kind kind, Door door, std::string root) {
  Made made;
  made.kind = kind;
  made.root = std::move(root);
  if (kind == Kind::sample) {
    SampleServer::prepareFolder(made.root);
    made.dataFolder = joined(made.root, "Sample header list");
    made.downloadFolder = joined(made.root, "Sample downloads");
  } else {
    // The temporary folder is everyone's: the root is new, and only its owner may enter it.
    if (::mkdir(made.root.c_str(), 0700) != 0) {
      throw Error("The folder \u201C" + made.root + "\u201D could not be made: " + std::strerror(errno) + ".");
    }
    made.dataFolder = joined(made.root, "data");
    made.downloadFolder = joined(made.root, Brand::appName);
  }
  // Must follow the mkdir above: create_directories would otherwise make the missing root itself,
  // without the owner-only mode.
  makeFolders(made.dataFolder);
  makeFolders(made.downloadFolder);

  made.server = std::make_shared<FakeNNTPServer>();
  made.server->start();
  // Read only after start, when the server has its port.
  made.port = made.server->port();
  // For the self-check's pictures: the port and the throw-away folder differ on every run.
  DemoStandIns::addPort(made.port);
  // The sample's root is a named folder inside another, so its parent is registered: for a root of
  // /a/b that is /a. The demo registers the root itself.
  const std::string madeFolder =
      kind == Kind::sample ? std::filesystem::path(made.root).parent_path().string() : made.root;
  DemoStandIns::addFolder(madeFolder, DemoStandIns::shownTemporary(madeFolder));
  // Taken once, so that the scenario and the groups installed below are dated from the same
  // moment.
  const std::int64_t now = unixSeconds();
  made.scenario = std::make_shared<const testsupport::Demo::Scenario>(testsupport::Demo::scenario(now));

  if (kind == Kind::sample) {
    made.sample = std::make_shared<const testsupport::SampleContent::Catalogue>(
        testsupport::SampleContent::install(*made.server, now));
    made.startGroups = testsupport::SampleContent::groups();
    const std::string nzb = joined(made.root, std::string(testsupport::SampleContent::nzbTitle) + ".nzb");
    try {
      writeFile(nzb, made.sample->nzb);
    } catch (...) {
      // The server is already running, so it is stopped before the error goes on to the caller.
      made.server->stop();
      throw;
    }
    // Set only once the file has been written, so a path here means that the write succeeded.
    made.sampleNZB = nzb;
  } else {
    made.startGroups = {demoGroup(), bigGroup(), emptyGroup()};
    made.scenario->group->install(*made.server);
    made.server->addGroup(bigStream(now).group());
    // A last number one below the first is how NNTP describes an empty group; the lookup finds no
    // article for any number.
    made.server->addGroup(FakeNNTPServer::Group{emptyGroup(), 1, 0, [](std::int64_t) { return std::nullopt; }});
  }

  // The door is set last, because the steps above need a started server and its port. With the
  // offline door the settings still carry the port noted then.
  switch (door) {
    case Door::ready:
      break;
    case Door::refused:
      made.server->setGreeting(502, refusedGreeting, 0);
      break;
    case Door::offline:
      made.server->stopRefusing();
      break;
  }
  return made;
}

DemoEnvironment::DemoEnvironment(Made made)
    : kind_(made.kind),
      server_(std::move(made.server)),
      root_(std::move(made.root)),
      scenario_(std::move(made.scenario)),
      port_(made.port),
      sample_(std::move(made.sample)),
      startGroups_(std::move(made.startGroups)),
      dataFolder_(std::move(made.dataFolder)),
      downloadFolder_(std::move(made.downloadFolder)),
      sampleNZB_(std::move(made.sampleNZB)) {}

DemoEnvironment::~DemoEnvironment() = default;

std::shared_ptr<DemoEnvironment> DemoEnvironment::make(Door door, std::string_view name,
                                                       std::optional<std::string> temporaryFolder) {
  // The parameter hides the function of the same name, hence the qualified call.
  const std::string folder = temporaryFolder.value_or(DemoEnvironment::temporaryFolder());
  // The random part gives each call its own root, which build needs because its mkdir fails on an
  // existing folder.
  std::string root = joined(folder, "plimsa-" + std::string(name) + "-" + randomUUID());
  return std::shared_ptr<DemoEnvironment>(new DemoEnvironment(build(Kind::demo, door, std::move(root))));
}

// The arguments are taken by value and moved into the work, so they outlive the caller's own
// strings. The cancel check is not consulted: a build once begun runs to its end or throws.
Task<std::shared_ptr<DemoEnvironment>> DemoEnvironment::demo(Door door, std::string name,
                                                            std::optional<std::string> temporaryFolder) {
  co_return co_await Offload::run(
      [door, name = std::move(name), temporaryFolder = std::move(temporaryFolder)](const Offload::CancelCheck&) {
        return make(door, name, temporaryFolder);
      });
}

// Does the whole build on the calling thread; sample is the variant that does not.
std::shared_ptr<DemoEnvironment> DemoEnvironment::makeSample(const std::string& folder) {
  return std::shared_ptr<DemoEnvironment>(new DemoEnvironment(build(Kind::sample, Door::ready, folder)));
}

Task<std::shared_ptr<DemoEnvironment>> DemoEnvironment::sample(std::string folder) {
  // Generating the content and starting the server take a while: never on the caller's thread.
  Made made = co_await Offload::run(
      [folder = std::move(folder)](const Offload::CancelCheck&) { return build(Kind::sample, Door::ready, folder); });
  // Only the build was handed off; the object itself is made after the coroutine resumes.
  co_return std::shared_ptr<DemoEnvironment>(new DemoEnvironment(std::move(made)));
}

// Without a store the settings start from their defaults and write nothing. The locked door keeps
// needsServerSetup false, and every call makes a separate set.
std::unique_ptr<AppSettings> DemoEnvironment::makeSettings() const {
  auto settings = std::make_unique<AppSettings>(nullptr, true);
  if (isSample()) {
    settings->servers.set({ServerConfig::direct("Sample server", "127.0.0.1", port_, false, "", 4, "sample")});
    // Applies to groups without a view of their own; setViewMode still overrides it for each
    // group.
    settings->firstView.set(GroupViewMode::list);
  } else {
    settings->servers.set({ServerConfig::direct("Stand-in News", "127.0.0.1", port_, false, "", 4, "demo")});
  }
  // With both folders set, isComplete holds from the start.
  settings->dataFolder.set(dataFolder_);
  settings->downloadFolder.set(downloadFolder_);
  settings->fetchCardPictures.set(true);
  return settings;
}

// The server is stopped first, so that it no longer runs while its folder is being deleted. A
// failed stop does not prevent the deletion. The data and download folders lie under the root and
// go with it, for the sample kind too.
void DemoEnvironment::cleanUp() noexcept {
  try {
    server_->stop();
  } catch (...) {
    // Best effort: the sample server goes with the program at the latest.
  }
  UnpackSafety::removeTree(root_);
}

}  // namespace plimsa::ui
