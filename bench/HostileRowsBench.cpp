// HostileRows: what a frame costs when names and posters are hostile. The set list shows 30
// rows and a shelf strip 30 cards, first with ordinary names and posters, then with names and
// posters of 30,000 characters full of bidirectional controls and line separators (under the
// line limit of a header). Reports the processor time per frame of each and the ratio, which
// should stay near 1 (within 2):
// - HostileRowsPaintList: `ms_frame_*` repaints the shown rows as they are; `ms_new_frame_*`
//   first tells the table that the rows' content changed, so every cell is worked out anew.
// - HostileRowsPaintCards: each frame hands the strip its sets anew (every card is laid out
//   again) and draws it.
#include <benchmark/benchmark.h>

#include <QImage>

#include <memory>
#include <string>

#include "bench/CpuTime.h"
#include "bench/ListTableKit.h"
#include "bench/OffscreenApp.h"
#include "ui/views/cards/ShelfStrip.h"
#include "ui/views/center/BrowserTable.h"
#include "ui/views/center/BrowserTableModel.h"

namespace {

using namespace plimsa;

constexpr int kRows = 30;
constexpr std::size_t kLong = 30000;
constexpr int kFrames = 200;

// A name of `length` characters: words, with overrides, isolates and separators among them.
std::string hostileName(int n, std::size_t length) {
  std::string name = "photo " + std::to_string(n) + " ";
  const std::string words[] = {"holiday ", "\u202Egpj.exe ", "\u2066isolated\u2069 ", "two\u2028lines ", "<b>x</b> "};
  for (std::size_t i = 0; name.size() < length; ++i) name += words[i % 5];
  return name + ".exe";
}

SetRow rowOf(int n, bool hostile) {
  SetRow set = ui::test::makeSet(n);
  set.name = hostile ? hostileName(n, kLong) : "A set of made-up posts number " + std::to_string(n) + ".part01.rar";
  set.poster = hostile ? hostileName(n, kLong) + " <poster@example.invalid>" : "Ann Example <ann@example.invalid>";
  set.bytes = 1'000'000LL * n;
  set.filesSeen = set.fileTotal = set.filesComplete = 1 + n % 20;
  set.partsSeen = set.partsTotal = 100;
  set.dateMax = 1'700'000'000 + n;
  return set;
}

struct ListFrames {
  double repaint = 0;
  double fresh = 0;
};

ListFrames listFrames(bool hostile) {
  auto source = std::make_shared<ui::test::FakeListSource>();
  for (int n = 1; n <= kRows; ++n) source->list.push_back(rowOf(n, hostile));
  bench::ListTableKit kit(source);
  auto table = std::make_unique<ui::BrowserTable>();
  table->bind(kit.model);
  const int width = 1000;
  const int height = (kRows + 2) * ui::BrowserTable::rowHeight;
  table->resize(width, height);
  table->show();
  kit.pump();
  QCoreApplication::processEvents();
  QImage frame(width, height, QImage::Format_ARGB32_Premultiplied);
  table->render(&frame);

  ListFrames spent;
  double started = bench::threadCpuSeconds();
  for (int i = 0; i < kFrames; ++i) table->render(&frame);
  spent.repaint = (bench::threadCpuSeconds() - started) / kFrames;
  started = bench::threadCpuSeconds();
  for (int i = 0; i < kFrames; ++i) {
    table->rows()->refreshRows(0, kRows - 1);
    table->render(&frame);
  }
  spent.fresh = (bench::threadCpuSeconds() - started) / kFrames;
  table.reset();
  kit.pump();
  return spent;
}

double cardFrames(bool hostile) {
  std::vector<SetRow> first;
  std::vector<SetRow> second;
  for (int n = 1; n <= kRows; ++n) {
    first.push_back(rowOf(n, hostile));
    second.push_back(rowOf(n + kRows, hostile));
  }
  ui::ShelfStrip strip;
  const int width = static_cast<int>(ui::ShelfStrip::cardX(kRows) + ui::ShelfStrip::padX);
  strip.resize(width, ui::ShelfStrip::stripHeight);
  strip.setCards(first, std::nullopt);
  strip.show();
  QCoreApplication::processEvents();
  QImage frame(width, ui::ShelfStrip::stripHeight, QImage::Format_ARGB32_Premultiplied);
  strip.render(&frame);
  const double started = bench::threadCpuSeconds();
  for (int i = 0; i < kFrames / 4; ++i) {
    strip.setCards(i % 2 == 0 ? second : first, std::nullopt);
    strip.render(&frame);
  }
  return (bench::threadCpuSeconds() - started) / (kFrames / 4);
}

void HostileRowsPaintList(benchmark::State& state) {
  bench::offscreenApplication();
  ListFrames ordinary;
  ListFrames hostile;
  for (auto _ : state) {
    ordinary = listFrames(false);
    hostile = listFrames(true);
  }
  state.counters["ms_frame_ordinary"] = ordinary.repaint * 1000;
  state.counters["ms_frame_hostile"] = hostile.repaint * 1000;
  state.counters["frame_ratio"] = hostile.repaint / ordinary.repaint;
  state.counters["ms_new_frame_ordinary"] = ordinary.fresh * 1000;
  state.counters["ms_new_frame_hostile"] = hostile.fresh * 1000;
  state.counters["new_frame_ratio"] = hostile.fresh / ordinary.fresh;
}

void HostileRowsPaintCards(benchmark::State& state) {
  bench::offscreenApplication();
  double ordinary = 0;
  double hostile = 0;
  for (auto _ : state) {
    ordinary = cardFrames(false);
    hostile = cardFrames(true);
  }
  state.counters["ms_frame_ordinary"] = ordinary * 1000;
  state.counters["ms_frame_hostile"] = hostile * 1000;
  state.counters["frame_ratio"] = hostile / ordinary;
}

}  // namespace

BENCHMARK(HostileRowsPaintList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(HostileRowsPaintCards)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
