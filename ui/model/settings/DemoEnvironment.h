// DemoEnvironment: what the application needs to run against the news server built into the
// program instead of a real one: the built-in server running on the loopback address, a
// throw-away folder for the library and the downloads, the made-up content installed on the
// server, and settings that point the interface at all of it.
//
// The demo kind backs the demo mode: a fresh folder in the temporary folder and three groups
// (a scripted scenario of picture posts, a very large made-up group and an empty one). The
// sample kind backs the sample server: the fixed "Sample Server" folder, the sample content
// and a sample NZB file. An environment is built once; cleanUp() ends it. Every field is set
// while it is built and never changes, so it may be read from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/concurrency/Task.h"

namespace plimsa::testsupport {
class FakeNNTPServer;
struct SyntheticStream;
}  // namespace plimsa::testsupport
namespace plimsa::testsupport::Demo {
struct Scenario;
}
namespace plimsa::testsupport::SampleContent {
struct Catalogue;
}

namespace plimsa::ui {

class AppSettings;

class DemoEnvironment {
 public:
  enum class Kind { demo, sample };
  // How the built-in server answers: normally, with a refusal greeting, or not at all.
  enum class Door { ready, refused, offline };

  // The door of a raw word ("ready", "refused", "offline"); none for any other text.
  static std::optional<Door> doorFromRaw(std::string_view raw) noexcept;
  static std::string_view rawValue(Door door) noexcept;

  // The greeting of the refused door, after the code 502.
  static constexpr const char* refusedGreeting = "stand-in news server: the login was refused";
  static std::string demoGroup();
  static std::string bigGroup();
  static std::string emptyGroup();
  // The sets the big group yields: 100,000 articles, 5 parts a file, 4 files a set.
  static constexpr std::int64_t bigGroupSets = 5000;
  // The big group as installed for a build at `now` (seconds since 1970).
  static testsupport::SyntheticStream bigStream(std::int64_t now);

  // The temporary folder the demo kind's roots go in: $TMPDIR when set, else /tmp.
  static std::string temporaryFolder();

  // Builds a demo-kind environment on this thread, in a new folder of `temporaryFolder`
  // (the system's when none) named "plimsa-", the name, "-" and a fresh UUID, made with
  // owner access only; a folder already there is refused, since the temporary folder is
  // shared with everyone. Throws the first failure: Error with the file system's reason, or
  // the server's start error. What was made before a failure stays.
  static std::shared_ptr<DemoEnvironment> make(Door door, std::string_view name,
                                               std::optional<std::string> temporaryFolder = std::nullopt);
  // The same, built on the offload pool: the made-up content takes longer than a frame to
  // generate; the caller resumes on its own executor.
  static Task<std::shared_ptr<DemoEnvironment>> demo(Door door, std::string name,
                                                     std::optional<std::string> temporaryFolder = std::nullopt);
  // Builds a sample-kind environment in `folder`, which must be named "Sample Server" and is
  // emptied first (SampleServer::prepareFolder), with the door ready. The building runs on
  // the offload pool; the caller resumes on its own executor.
  static Task<std::shared_ptr<DemoEnvironment>> sample(std::string folder);
  // The same, on this thread.
  static std::shared_ptr<DemoEnvironment> makeSample(const std::string& folder);

  ~DemoEnvironment();
  DemoEnvironment(const DemoEnvironment&) = delete;
  DemoEnvironment& operator=(const DemoEnvironment&) = delete;

  Kind kind() const noexcept { return kind_; }
  bool isSample() const noexcept { return kind_ == Kind::sample; }
  testsupport::FakeNNTPServer& server() const noexcept { return *server_; }
  const std::string& root() const noexcept { return root_; }
  const testsupport::Demo::Scenario& scenario() const noexcept { return *scenario_; }
  // The port the server listens on at 127.0.0.1; kept when the door is offline.
  int port() const noexcept { return port_; }
  // What the sample content installed; none for the demo kind.
  const testsupport::SampleContent::Catalogue* sample() const noexcept { return sample_.get(); }
  // The groups the application subscribes to when it starts on this environment.
  const std::vector<std::string>& startGroups() const noexcept { return startGroups_; }
  const std::string& dataFolder() const noexcept { return dataFolder_; }
  const std::string& downloadFolder() const noexcept { return downloadFolder_; }
  // The sample NZB file written into the root; none for the demo kind.
  const std::optional<std::string>& sampleNZB() const noexcept { return sampleNZB_; }

  // Settings that keep nothing and lock the server list, with the one server of this
  // environment, its folders, and card pictures on; the sample server's groups open as lists.
  std::unique_ptr<AppSettings> makeSettings() const;

  // Stops the server and removes the root with everything in it, never following a link.
  // Never fails: what cannot be removed stays. A second call finds nothing to do.
  void cleanUp() noexcept;

 private:
  struct Made;
  explicit DemoEnvironment(Made made);
  static Made build(Kind kind, Door door, std::string root);

  Kind kind_;
  std::shared_ptr<testsupport::FakeNNTPServer> server_;
  std::string root_;
  std::shared_ptr<const testsupport::Demo::Scenario> scenario_;
  int port_;
  std::shared_ptr<const testsupport::SampleContent::Catalogue> sample_;
  std::vector<std::string> startGroups_;
  std::string dataFolder_;
  std::string downloadFolder_;
  std::optional<std::string> sampleNZB_;
};

}  // namespace plimsa::ui
