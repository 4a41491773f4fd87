// The application model the interface benchmarks drive: one server on this machine, the
// data and download folders under the benchmark's own folder, and the engine the program
// makes but for the build machine's disk, whose free space must not decide whether work is
// paused, and a stand-in Trash under the same folder.
#pragma once

#include <asio/any_io_executor.hpp>

#include <filesystem>
#include <memory>

#include "core/base/Clock.h"
#include "core/engine/Engine.h"
#include "core/net/CredentialStore.h"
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

}  // namespace plimsa::bench
