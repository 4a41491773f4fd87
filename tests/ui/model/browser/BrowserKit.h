// The set list model on the test's thread as its main executor, over a made-up list, with
// a manual clock: a test starts operations, lets the main executor run until they wait, and
// moves time on itself.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "core/base/Clock.h"
#include "support/RunTask.h"
#include "support/WaitUntil.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/browser/FakeListSource.h"

namespace plimsa::ui::test {

using namespace std::chrono_literals;

// An operation started without waiting for it; `done` once it has ended.
template <class T>
struct Started {
  std::shared_ptr<bool> finished = std::make_shared<bool>(false);
  std::shared_ptr<std::optional<T>> value = std::make_shared<std::optional<T>>();
  bool done() const { return *finished; }
};

class BrowserTest : public ::testing::Test {
 protected:
  asio::io_context main;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FakeListSource> source = std::make_shared<FakeListSource>();
  std::shared_ptr<BrowserModel> model = BrowserModel::make(main.get_executor(), clock);

  template <class T>
  T run(Task<T> task) {
    return plimsa::test::runTask(main, std::move(task));
  }

  // Starts `task` on the main executor and runs it until it waits.
  Started<bool> start(Task<void> task) {
    Started<bool> started;
    asio::co_spawn(main, std::move(task), [finished = started.finished](const std::exception_ptr&) { *finished = true; });
    settle();
    return started;
  }
  template <class T>
  Started<T> startValue(Task<T> task) {
    Started<T> started;
    asio::co_spawn(main, std::move(task), [finished = started.finished, value = started.value](const std::exception_ptr&, T v) {
      value->emplace(std::move(v));
      *finished = true;
    });
    settle();
    return started;
  }

  // Runs every handler that is ready on the main executor.
  void settle() {
    for (int round = 0; round < 100; ++round) {
      main.restart();
      if (main.poll() == 0) return;
    }
  }

  bool runUntil(const std::function<bool()>& done, std::string_view what) {
    return plimsa::test::runUntil(main, done, what);
  }

  // Moves the clock on once `sleepers` tasks sleep on it, and lets the woken ones run.
  void advance(Clock::Duration by, std::size_t sleepers = 1) {
    ASSERT_TRUE(runUntil([&] { return clock->sleepers() >= sleepers; }, "a task to sleep on the clock"));
    clock->advance(by);
    settle();
  }

  // A list of `total` sets (bands of `bandSize` when above 0) opened for group 1.
  void openList(std::int64_t total, std::int64_t bandSize = 0) {
    source->list.clear();
    for (std::int64_t id = 1; id <= total; ++id) source->list.push_back(makeSet(id));
    source->bandSize = bandSize;
    run(model->open(source, 1, std::nullopt));
    (void)model->takeTopRequest();
  }

  // Loads the pages of set indices lower ..< upper through the table's requests.
  void loadRows(std::int64_t lower, std::int64_t upper) {
    for (std::int64_t i = lower; i < upper; i += BrowserModel::pageSize) (void)model->setRow(i, true);
    ASSERT_TRUE(runUntil([&] { return model->loading().empty(); }, "the requested pages"));
  }
};

}  // namespace plimsa::ui::test
