// ListTablePaint: the set list table over a made-up windowed list of ten million sets, paged
// down 1,000 times, each page drawn offscreen into a picture. A frame is the page-down, the
// models' reactions (page loads, band moves) and the drawing; `ms_per_frame` is its mean
// processor time and `ms_worst_frame` the longest (a view stutters above 16 ms).
// `rows_held_most` is the most set rows the list model's page cache held at any frame: the
// table itself holds none.
#include <benchmark/benchmark.h>

#include <QImage>

#include <algorithm>
#include <memory>

#include "bench/CpuTime.h"
#include "bench/ListTableKit.h"
#include "bench/OffscreenApp.h"
#include "ui/views/center/BrowserTable.h"

namespace {

using namespace plimsa;

constexpr std::int64_t kSets = 10'000'000;
constexpr std::int64_t kBand = 100'000;
constexpr int kPages = 1000;
constexpr int kWidth = 1000;
constexpr int kHeight = 800;

void ListTablePaint(benchmark::State& state) {
  bench::offscreenApplication();
  auto source = std::make_shared<ui::test::FakeListSource>();
  source->madeUpTotal = kSets;
  source->bandSize = kBand;
  bench::ListTableKit kit(source);
  const auto& model = kit.model;
  const auto pump = [&] { kit.pump(); };

  auto table = std::make_unique<ui::BrowserTable>();
  table->bind(model);
  table->resize(kWidth, kHeight);
  table->show();
  pump();
  QCoreApplication::processEvents();
  QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);

  std::int64_t frames = 0;
  double cpu = 0;
  double worst = 0;
  std::int64_t held = 0;
  for (auto _ : state) {
    for (int page = 0; page < kPages; ++page) {
      const double started = bench::threadCpuSeconds();
      table->pageClicked(true);
      pump();
      table->render(&frame);
      // Rows the paint asked for arrive from the source and are drawn again.
      pump();
      table->render(&frame);
      const double spent = bench::threadCpuSeconds() - started;
      cpu += spent;
      worst = std::max(worst, spent);
      ++frames;
      held = std::max(held, model->browser()->cachedSetRows());
    }
  }
  table.reset();
  pump();
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["ms_per_frame"] = frames ? cpu / static_cast<double>(frames) * 1000 : 0;
  state.counters["ms_worst_frame"] = worst * 1000;
  state.counters["rows_held_most"] = static_cast<double>(held);
  state.counters["rows_per_page"] = static_cast<double>(ui::BrowserModel::pageSize);
}

}  // namespace

BENCHMARK(ListTablePaint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
