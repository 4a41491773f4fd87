// The set list as the table benchmarks draw it: an application model whose main executor is
// a loop of the benchmark's own, its list model opened over a made-up list source, and that
// loop run on demand for the models' posted work (page loads, band moves).
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <memory>

#include "core/base/Clock.h"
#include "core/base/concurrency/Executors.h"
#include "core/net/credentials/CredentialStore.h"
#include "tests/ui/model/browser/FakeListSource.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/settings/AppSettings.h"

namespace plimsa::bench {

struct ListTableKit {
  asio::io_context main;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Executors pools{Executors::Sizes{1, 2, 1}};
  ui::ModelRuntime runtime{main.get_executor(), pools.work(), clock};
  std::shared_ptr<ui::AppModel> model =
      ui::AppModel::make(runtime, std::make_shared<ui::AppSettings>(nullptr, false), nullptr,
                         std::make_shared<InMemoryCredentialStore>(), ui::PartnerList{});

  // The list of `source` opened in the model's list model.
  explicit ListTableKit(std::shared_ptr<ui::test::FakeListSource> source) {
    bool opened = false;
    asio::co_spawn(main, model->browser()->open(std::move(source), 1, std::nullopt),
                   [&](std::exception_ptr) { opened = true; });
    while (!opened) {
      main.restart();
      main.run_one();
    }
  }

  // Runs the models' posted work until none is left (at most 20 rounds).
  void pump() {
    for (int round = 0; round < 20; ++round) {
      main.restart();
      if (main.poll() == 0) break;
    }
  }
};

}  // namespace plimsa::bench
