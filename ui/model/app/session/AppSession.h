// AppSession: holds the application model that is current, the user's own or the sample
// server's, and switches between them: it builds the sample environment and its model, shuts
// the model it leaves down, and routes the files that arrive from outside, keeping those the
// sample must not take for the user's own setup. Confined to the main executor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/concurrency/Task.h"

namespace plimsa::ui {

class AppModel;
class DemoEnvironment;

class AppSession : public std::enable_shared_from_this<AppSession> {
  struct Private {};

 public:
  // Makes a new model of the user's own library (after the sample is left).
  using MakeModel = std::function<std::shared_ptr<AppModel>()>;
  // Builds the sample environment in a folder; the default builds the real one.
  using MakeSample = std::function<Task<std::shared_ptr<DemoEnvironment>>(std::string folder)>;

  static std::shared_ptr<AppSession> make(std::shared_ptr<AppModel> model, std::string sampleFolder,
                                          MakeModel makeReal);
  AppSession(Private, std::shared_ptr<AppModel> model, std::string sampleFolder, MakeModel makeReal);

  // The sample folder under the user's cache folder: $XDG_CACHE_HOME (or ~/.cache) +
  // "/veldrian/Sample Server".
  static std::string sampleFolderPath();
  // Removes a left-over sample folder (named exactly "Sample Server") without following
  // links; true when something was removed. Never fails.
  static bool removeLeftovers(const std::string& folder) noexcept;

  const std::shared_ptr<AppModel>& model() const noexcept { return model_; }
  bool switching() const noexcept { return switching_; }
  bool quitting() const noexcept { return quitting_; }
  std::int64_t generation() const noexcept { return generation_; }
  bool isSample() const;
  const std::vector<std::string>& keptForOwnSetup() const noexcept { return kept_; }

  // Hooks: how the sample environment is built, and what every new model is given before it
  // starts (tests hand in their engine factory).
  MakeSample makeSample;
  std::function<void(AppModel&)> prepareModel;
  // A sample model fetches its start groups' headers once it has started.
  bool fetchesSampleOnStart = true;

  Task<void> startCurrent();
  // True when the switch to the sample happened.
  Task<bool> trySampleServer();
  Task<void> leaveSampleServer();
  Task<void> openFromOutside(std::vector<std::string> paths);
  Task<void> closeForQuit();
  // Keeps files from outside the sample for the user's own model, once each, and tells so.
  void keepForOwnSetup(std::vector<std::string> paths);

 private:
  void adopt(const std::shared_ptr<AppModel>& model);
  Task<void> route(std::vector<std::string> paths);
  Task<void> openWaiting();

  std::shared_ptr<AppModel> model_;
  std::string sampleFolder_;
  MakeModel makeReal_;
  bool switching_ = false;
  bool quitting_ = false;
  std::int64_t generation_ = 0;
  std::vector<std::string> arriving_;
  std::vector<std::string> kept_;
};

}  // namespace plimsa::ui
