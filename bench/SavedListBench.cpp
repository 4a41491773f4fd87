// The Saved list's pass over its largest list: the 5,000 rows' painted contents (detail
// lines with their dates, notes, buttons) worked out again, as on a new load or a keystroke
// in its search field.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/base/text/Decimal.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/views/downloads/SavedRowView.h"

namespace {

using namespace plimsa;

constexpr std::int64_t savedBenchNow = 1709651220;

std::vector<SavedRow> savedBenchRows() {
  std::vector<SavedRow> rows;
  for (std::int64_t id = 1; id <= ui::DownloadsModel::savedLimit; ++id) {
    SavedRow row;
    row.id = id;
    row.title = "Holiday pictures part " + decimal(id) + " of the summer";
    row.finishedAt = savedBenchNow - id * 3600;
    row.bytes = id * 1'000'003;
    row.fileCount = id % 40;
    row.place = "/home/someone/Downloads/Holiday " + decimal(id);
    rows.push_back(std::move(row));
  }
  return rows;
}

void SavedListContents(benchmark::State& state) {
  const auto rows = savedBenchRows();
  const ui::SavedRowView::Reading reading{savedBenchNow, ui::DateCalendar{}, "en_US", "/home/someone"};
  for (auto _ : state) {
    std::vector<ui::SavedRowView::Content> contents;
    contents.reserve(rows.size());
    for (const auto& row : rows) contents.push_back(ui::SavedRowView::contentOf(row, std::nullopt, reading));
    benchmark::DoNotOptimize(contents);
  }
}
BENCHMARK(SavedListContents)->Unit(benchmark::kMillisecond);

}  // namespace
