// The application model the interface benchmarks drive: one server on this machine, the
// data and download folders under the benchmark's own folder, and the engine the program
// makes but for the build machine's disk, whose free space must not decide whether work is
// paused, and a stand-in Trash under the same folder.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchLoop.h"

#include "core/base/Clock.h"
#include "core/engine/Engine.h"
#include "core/net/credentials/CredentialStore.h"
#include "testsupport/FakeNNTPServer.h"
#include "tests/support/RoomyDisk.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/SettingsStore.h"

namespace plimsa::bench {

inline std::shared_ptr<ui::AppModel> benchAppModel(asio::any_io_executor main, asio::any_io_executor work,
                                                   std::shared_ptr<ui::SettingsStore> store,
                                                   const std::filesystem::path& folder, int port, int connections) {
  auto settings = std::make_shared<ui::AppSettings>(std::move(store), false);
  settings->servers.set(
      {ServerConfig("main", "Server main", ServerKind::direct, "127.0.0.1", port, false, "", connections, true)});
  settings->dataFolder.set((folder / "data").string());
  settings->downloadFolder.set((folder / "Downloads").string());
  auto model = ui::AppModel::make(ui::ModelRuntime{std::move(main), std::move(work), Clock::system()}, settings,
                                  nullptr, std::make_shared<InMemoryCredentialStore>(), ui::PartnerList{});
  model->makeEngine = [trash = (folder / "Trash").string()](EngineConfig config,
                                                          std::shared_ptr<CredentialStore> credentials) {
    config.freeSpace = test::roomyDisk;
    config.standInTrash = trash;
    return Engine::make(std::move(config), std::move(credentials));
  };
  return model;
}

// Adds each group to the library and subscribes it, in order; their ids go to `ids`.
inline Task<void> subscribeGroups(std::shared_ptr<Engine> engine, std::vector<std::string> names,
                                  std::vector<std::int64_t>* ids) {
  for (const auto& name : names) {
    const GroupRow row = co_await engine->addGroup(name, false);
    co_await engine->setSubscribed(row.id, true);
    ids->push_back(row.id);
  }
}

// The end of a round: the model (when there is one) shut down and dropped, its work pool joined, the server
// stopped with its connections dropped, and the round's folder removed.
inline void endRound(BenchLoop& loop, std::shared_ptr<ui::AppModel>& model, asio::thread_pool& work,
                     testsupport::FakeNNTPServer& server, const std::filesystem::path& folder) {
  if (model) loop.run(model->shutdown(false));
  model.reset();
  work.join();
  server.stop();
  server.dropOpenConnections();
  std::filesystem::remove_all(folder);
}

}  // namespace plimsa::bench
