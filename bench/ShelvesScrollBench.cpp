// ShelvesScroll: a shelves page of 40 shelves with 500 loaded sets each, drawn offscreen
// while every row is scrolled from its start to its end, two cards a frame. Reports the
// processor time per frame (scroll, the models' reactions, and drawing the whole page; a
// view stutters above 16 ms), the wall time beside it (on a loaded machine the waits for
// other threads show there), and how many cards a row lays out at once against the cards in
// view plus one screen. Cards are blitted from images drawn once per card; ShelvesScrollStraight
// draws every card straight each frame, the way the images are measured against.
#include <benchmark/benchmark.h>

#include <QImage>

#include <asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "bench/CpuTime.h"
#include "bench/OffscreenApp.h"
#include "core/base/Clock.h"
#include "core/base/concurrency/Executors.h"
#include "core/net/credentials/CredentialStore.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/SettingsStore.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/views/cards/SetCard.h"
#include "ui/views/cards/ShelfRow.h"
#include "ui/views/cards/ShelfStrip.h"
#include "ui/views/cards/ShelvesPage.h"

namespace {

using namespace plimsa;

constexpr int kShelves = 40;
constexpr int kSets = 500;
constexpr int kWidth = 1200;
constexpr int kHeight = 800;
constexpr double kStep = 2 * ui::ShelfStrip::step;

std::vector<ui::ShelvesModel::Shelf> shelvesOf() {
  std::vector<ui::ShelvesModel::Shelf> all;
  for (int s = 0; s < kShelves; ++s) {
    ui::ShelvesModel::Shelf shelf;
    shelf.id = "shelf-" + std::to_string(s);
    shelf.title = "Shelf " + std::to_string(s);
    shelf.source = ui::ShelvesModel::Source::ofKind(1, ShelfKind::newest);
    shelf.limit = kSets;
    shelf.exhausted = true;
    for (int i = 0; i < kSets; ++i) {
      SetRow row;
      row.id = s * 1000 + i + 1;
      row.name = "A set of made-up posts number " + std::to_string(row.id) + " with a name long enough for two lines";
      row.bytes = 1'000'000LL * (i + 1);
      row.filesSeen = row.fileTotal = row.filesComplete = 1 + i % 20;
      row.partsSeen = 90 + i % 11;
      row.partsTotal = 100;
      row.par2Files = i % 3 == 0 ? 1 : 0;
      row.kind = static_cast<FileKind>(i % 7);
      shelf.rows.push_back(std::move(row));
    }
    all.push_back(std::move(shelf));
  }
  return all;
}

void scrollShelves(benchmark::State& state, bool images) {
  bench::offscreenApplication();
  asio::io_context main;
  auto clock = std::make_shared<ManualClock>();
  Executors pools(Executors::Sizes{1, 2, 1});
  const ui::ModelRuntime runtime{main.get_executor(), pools.work(), clock};
  auto settings = std::make_shared<ui::AppSettings>(std::make_shared<ui::DictionarySettingsStore>(), false);
  auto model = ui::AppModel::make(runtime, settings, nullptr, std::make_shared<InMemoryCredentialStore>(),
                                  ui::PartnerList{});
  auto shelves = ui::ShelvesModel::make(runtime);
  shelves->present(shelvesOf());

  auto page = std::make_unique<ui::ShelvesPage>(model, shelves, nullptr, nullptr, 0);
  page->resize(kWidth, kHeight);
  page->show();
  // The models' posted work; with `events` Qt's too. A frame runs only the models' work
  // before it is drawn: Qt's own repaint of the shown page would draw the frame a second time.
  const auto pump = [&](bool events) {
    main.poll();
    main.restart();
    if (events) QCoreApplication::processEvents();
  };
  pump(true);
  QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);

  std::int64_t frames = 0;
  double cpu = 0;
  double worst = 0;
  double wall = 0;
  double worstWall = 0;
  std::int64_t worstAt = 0;
  std::size_t held = 0;
  int visible = 0;
  std::int64_t made = 0;
  std::int64_t drawn = 0;
  std::size_t imageBytes = 0;
  // Every row made now: the one scrolled and those in view above and below it.
  const auto eachRow = [&](const auto& act) {
    for (int s = 0; s < kShelves; ++s) {
      if (ui::ShelfRow* row = page->rowOf("shelf-" + std::to_string(s))) act(*row->strip());
    }
  };
  for (auto _ : state) {
    for (int s = 0; s < kShelves; ++s) {
      const std::string id = "shelf-" + std::to_string(s);
      page->scrollTo(page->slotOf(id).top());
      pump(true);
      ui::ShelfRow* row = page->rowOf(id);
      if (!row) {
        state.SkipWithError("a shelf in view has no row");
        return;
      }
      eachRow([&](ui::ShelfStrip& strip) { strip.setDrawsImages(images); });
      ui::ShelfStrip* strip = row->strip();
      for (double x = 0;; x += kStep) {
        const auto startedWall = std::chrono::steady_clock::now();
        const double started = bench::threadCpuSeconds();
        strip->scrollTo(x);
        pump(false);
        page->render(&frame);
        const double spent = bench::threadCpuSeconds() - started;
        const double spentWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedWall).count();
        cpu += spent;
        if (spent > worst) worstAt = frames;
        worst = std::max(worst, spent);
        wall += spentWall;
        worstWall = std::max(worstWall, spentWall);
        ++frames;
        const auto [first, end] = strip->visibleRange();
        visible = std::max(visible, end - first);
        std::size_t bytes = 0;
        eachRow([&](ui::ShelfStrip& each) { bytes += each.imageBytes(); });
        imageBytes = std::max(imageBytes, bytes);
        if (x >= strip->maxOffset()) break;
      }
      held = std::max(held, strip->mostHeld());
      made += strip->cardsMade();
      drawn += strip->imagesDrawn();
    }
  }
  page.reset();
  pump(true);
  const double screenCards = std::ceil(kWidth / ui::ShelfStrip::step);
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["ms_per_frame_cpu"] = frames ? cpu / static_cast<double>(frames) * 1000 : 0;
  state.counters["ms_worst_frame_cpu"] = worst * 1000;
  // Which frame it was, counting from 0: the first draws every row in view and warms Qt's caches.
  state.counters["worst_frame_at"] = static_cast<double>(worstAt);
  state.counters["ms_per_frame_wall"] = frames ? wall / static_cast<double>(frames) * 1000 : 0;
  state.counters["ms_worst_frame_wall"] = worstWall * 1000;
  state.counters["cards_visible_most"] = visible;
  state.counters["cards_held_most"] = static_cast<double>(held);
  state.counters["cards_aim"] = visible + screenCards;
  // Cards laid out over all rows' whole scroll: each once as it comes into view.
  state.counters["cards_made"] = static_cast<double>(made);
  // Card images drawn over the scrolled rows, and the most memory the page's images took.
  state.counters["card_images_drawn"] = static_cast<double>(drawn);
  state.counters["card_images_MB_most"] = static_cast<double>(imageBytes) / (1 << 20);
}

void ShelvesScroll(benchmark::State& state) { scrollShelves(state, true); }
void ShelvesScrollStraight(benchmark::State& state) { scrollShelves(state, false); }

}  // namespace

BENCHMARK(ShelvesScroll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(ShelvesScrollStraight)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
