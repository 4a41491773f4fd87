// Downloads model: one list of 10,000 downloads applied as the engine's feed delivers it, a
// quarter second after the last, with the byte counts of the running ones moved on. Aims:
// 2 ms per list with the sort-key shortcut (an order that does not depend on moving
// fields), 16 ms with a full "State" sort on every list.
#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "core/base/Clock.h"
#include "ui/model/downloads/DownloadsModel.h"

namespace {

using plimsa::DownloadRow;
using plimsa::DownloadState;
using plimsa::PostStage;
using plimsa::ui::DownloadSort;
using plimsa::ui::DownloadsModel;

constexpr int kDownloads = 10'000;
constexpr int kRunning = 40;

std::vector<DownloadRow> downloads() {
  std::vector<DownloadRow> rows;
  rows.reserve(kDownloads);
  for (int i = 0; i < kDownloads; ++i) {
    DownloadRow row;
    row.id = kDownloads - i;
    row.title = "Holiday Pictures Disc " + std::to_string(row.id) + " (Summer Collection)";
    row.destination = "/home/anna/Downloads/Veldrian";
    row.createdAt = 1'700'000'000 + row.id;
    row.queueKey = row.id;
    row.bytesTotal = 700'000'000 + row.id;
    row.filesTotal = 40;
    if (i < kRunning) {
      row.state = DownloadState::running;
    } else if (i < 400) {
      row.state = i % 3 == 0 ? DownloadState::paused : DownloadState::queued;
    } else if (i < 500) {
      row.state = DownloadState::failed;
      row.message = "Not on the server any more";
    } else {
      row.state = i % 50 == 0 ? DownloadState::doneDamaged : DownloadState::done;
      row.stage = PostStage::finished;
      row.stageMessage = "Repaired 1 file. Unpacked into \u201CHoliday\u201D.";
      row.unpackFolder = row.destination + "/" + row.title;
      row.filesDone = 40;
      row.bytesDone = row.bytesTotal;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void applyLists(benchmark::State& state, DownloadSort sort) {
  asio::io_context main;
  const auto clock = std::make_shared<plimsa::ManualClock>();
  const auto model = DownloadsModel::make(main.get_executor(), clock);
  model->setSort(sort, false);
  auto rows = downloads();
  model->apply(rows, clock->now());
  for (auto _ : state) {
    state.PauseTiming();
    clock->advance(std::chrono::milliseconds(250));
    for (int i = 0; i < kRunning; ++i) rows[i].bytesDone += 250'000 + i;
    auto list = rows;
    state.ResumeTiming();
    model->apply(std::move(list), clock->now());
  }
  benchmark::DoNotOptimize(model->sortedRows().size());
  state.counters["rows"] = static_cast<double>(model->sortedRows().size());
}

void DownloadsApplyShortcut(benchmark::State& state) { applyLists(state, DownloadSort::dateAdded); }
BENCHMARK(DownloadsApplyShortcut)->Unit(benchmark::kMillisecond);

void DownloadsApplyStateSort(benchmark::State& state) { applyLists(state, DownloadSort::state); }
BENCHMARK(DownloadsApplyStateSort)->Unit(benchmark::kMillisecond);

void DownloadsApplyNameShortcut(benchmark::State& state) { applyLists(state, DownloadSort::name); }
BENCHMARK(DownloadsApplyNameShortcut)->Unit(benchmark::kMillisecond);

}  // namespace
