// Cards: a page of four shelves scrolled card by card while the card pictures of the cards
// coming into view are asked for, arrive from other threads, are decoded on the work pool
// and are held by the card-picture model. Reports the longest slice of work the main
// executor ran at once (a view stutters above 16 ms) and the most bitmap memory held.
#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <time.h>

#include "core/article/Thumbnailer.h"
#include "core/base/Clock.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/Offload.h"
#include "testsupport/SampleContent.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/model/shelves/ThumbnailModel.h"

namespace {

using namespace plimsa;
using namespace std::chrono_literals;

constexpr int kShelves = 4;
constexpr int kVisible = 6;   // cards of a shelf on screen at once
constexpr int kSteps = 48;    // cards scrolled on each shelf
constexpr auto kStep = 50ms;  // between two scroll steps, on the model's clock
// A card stays in view for its quarter-second delay only from the fifth card on (the first
// four scroll away sooner): 50 pictures of each shelf are asked for.
constexpr int kPictures = kShelves * (kSteps + kVisible - 4);

std::vector<SetRow> rowsOf(std::int64_t first, std::int64_t offset, std::int64_t limit) {
  std::vector<SetRow> rows;
  for (std::int64_t i = offset; i < std::min<std::int64_t>(offset + limit, 500); ++i) {
    SetRow row;
    row.id = first + i;
    row.name = "set " + std::to_string(row.id);
    rows.push_back(row);
  }
  return rows;
}

// Four kind shelves of 500 sets each: shelf k holds the sets k × 1000 + 0 ... 499.
class Shelves final : public ui::ShelfSource {
 public:
  Task<std::vector<SetRow>> shelf(std::int64_t, ShelfKind kind, std::int64_t offset, std::int64_t limit) override {
    co_return rowsOf(static_cast<std::int64_t>(kind) * 1000, offset, limit);
  }
  Task<std::vector<SetRow>> shelfResults(std::int64_t, SetQuery, std::int64_t, std::int64_t) override {
    co_return std::vector<SetRow>{};
  }
  Task<ShelfResultsInfo> shelfResultsInfo() override { co_return ShelfResultsInfo{}; }
  void abandonShelfResults() override {}
  Task<std::optional<SetRow>> newestCompleteSet(std::vector<std::int64_t>) override { co_return std::nullopt; }
  Task<std::vector<std::optional<SetRow>>> setsAgain(std::vector<std::int64_t>) override {
    co_return std::vector<std::optional<SetRow>>{};
  }
  Task<std::optional<std::int64_t>> setTotal(std::vector<std::int64_t>) override { co_return 0; }
  Task<NewestShelves> newestShelves(std::vector<std::int64_t> groups, std::int64_t limit) override {
    NewestShelves out{{}, 0};
    for (std::size_t i = 0; i < groups.size(); ++i) out.rows.push_back(rowsOf(0, 0, limit));
    co_return out;
  }
};

// Card pictures as the engine gives them (JPEGs of at most 640 pixels), each answered from
// another thread after a millisecond or two, as a stored picture comes from the library.
class Pictures final : public ui::CardPictureSource {
 public:
  Pictures() {
    for (const char* scene : {"sunset", "waves", "tiles", "rings"}) {
      jpegs.push_back(*Thumbnailer::jpeg(testsupport::SampleContent::picture(scene, 1280, 854)));
    }
    // The threads this stand-in answers on start here, not in the middle of the measured scroll.
    (void)Executors::shared().offload();
  }
  Task<CardPicture> cardPicture(std::int64_t set, bool) override {
    // Read (copied) on the other thread, as the engine reads a stored picture.
    const auto* jpeg = &jpegs[static_cast<std::size_t>(set) % jpegs.size()];
    auto answer = co_await Offload::run([jpeg, set](const Offload::CancelCheck&) {
      std::this_thread::sleep_for(std::chrono::microseconds(500 + (set % 4) * 500));
      return CardPicture::image(*jpeg);
    });
    answered.fetch_add(1);
    co_return answer;
  }

  std::vector<std::vector<std::uint8_t>> jpegs;
  std::atomic<int> answered{0};
};

// The calling thread's processor time, which a busy machine's preemption does not inflate.
double threadMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Runs the main executor's ready work one handler at a time, noting the longest in real
// time and in the thread's processor time.
struct SliceMeter {
  asio::io_context& context;
  double longest = 0;
  double longestWork = 0;

  template <class Work>
  bool slice(Work work) {
    const auto begun = std::chrono::steady_clock::now();
    const double worked = threadMilliseconds();
    const bool ran = work();
    if (ran) {
      longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
      longestWork = std::max(longestWork, threadMilliseconds() - worked);
    }
    return ran;
  }
  void drain() {
    context.restart();
    while (slice([&] { return context.poll_one() > 0; })) {
    }
  }
};

void CardsScroll(benchmark::State& state) {
  double longestMs = 0;
  double longestWorkMs = 0;
  double heldMiB = 0;
  double held = 0;
  const auto pictures = std::make_shared<Pictures>();
  for (auto _ : state) {
    asio::io_context main;
    const auto clock = std::make_shared<ManualClock>();
    // Decoding on two threads of its own, as the application gives the models.
    Executors pools(Executors::Sizes{1, 2, 1});
    const ui::ModelRuntime runtime{main.get_executor(), pools.work(), clock};
    const auto shelves = ui::ShelvesModel::make(runtime);
    const auto thumbnails = ui::ThumbnailModel::make(runtime);
    thumbnails->attach(pictures);
    pictures->answered = 0;
    SliceMeter meter{main};
    std::int64_t mostBytes = 0;

    bool opened = false;
    asio::co_spawn(main, shelves->open(std::make_shared<Shelves>(), 1, std::nullopt, std::nullopt),
                   [&](std::exception_ptr) { opened = true; });
    while (!opened) meter.drain();

    for (int step = 0; step <= kSteps; ++step) {
      // One scroll step of every shelf, as the card views report it.
      meter.slice([&] {
        for (const auto* shelf : shelves->visible()) {
          if (step > 0) thumbnails->disappeared(shelf->rows[static_cast<std::size_t>(step - 1)].id);
          for (int i = step == 0 ? 0 : step + kVisible - 1; i < step + kVisible; ++i) {
            shelves->cardAppeared(shelf->id, i);
            thumbnails->appeared(shelf->rows[static_cast<std::size_t>(i)].id, true);
          }
        }
        return true;
      });
      meter.drain();
      clock->advance(kStep);
      meter.drain();
      mostBytes = std::max(mostBytes, thumbnails->heldBytes());
    }
    // The last cards' delay passes; every load then ends once its picture is held.
    clock->advance(1s);
    bool settled = false;
    asio::co_spawn(main, thumbnails->settle(), [&](std::exception_ptr) { settled = true; });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!settled && std::chrono::steady_clock::now() < deadline) {
      meter.drain();
      mostBytes = std::max(mostBytes, thumbnails->heldBytes());
      std::this_thread::sleep_for(100us);
    }
    meter.drain();
    mostBytes = std::max(mostBytes, thumbnails->heldBytes());
    if (pictures->answered != kPictures || thumbnails->asked() != kPictures) {
      state.SkipWithError("the scroll did not ask for every card picture once");
    }
    longestMs = std::max(longestMs, meter.longest);
    longestWorkMs = std::max(longestWorkMs, meter.longestWork);
    heldMiB = std::max(heldMiB, static_cast<double>(mostBytes) / (1 << 20));
    held = static_cast<double>(thumbnails->heldPictures());
  }
  state.counters["pictures"] = kPictures;
  state.counters["held_at_end"] = held;
  state.counters["longest_slice_ms"] = longestMs;
  state.counters["longest_slice_cpu_ms"] = longestWorkMs;
  state.counters["held_MiB_most"] = heldMiB;
}
BENCHMARK(CardsScroll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
