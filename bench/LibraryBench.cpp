// LibraryInsert: 1,000,000 single-row inserts into the library through cached statements,
// in "BEGIN IMMEDIATE" transactions of 256 rows, with the checkpointer folding the log as
// in use. items_per_second is rows per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/db/Database.h"

namespace {

constexpr std::int64_t kLibraryRows = 1000000;
// 1,000,000 is not a multiple of 256: 3,906 full transactions hold 999,936 rows and a last one
// holds the remaining 64, which is why the batch loop tests the row limit too.
constexpr std::int64_t kBatch = 256;

void LibraryInsert(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "plimsa-bench-XXXXXX").string();
  // mkdtemp writes the real name over the X characters in place, so the string must be writable
  // and the paths built from it later name the folder that was made.
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no scratch folder");
    return;
  }
  std::int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = folder + "/plimsa-" + std::to_string(round++) + ".sqlite";
    auto db = std::make_unique<plimsa::Database>(path);
    std::string messageID = "part0000000@example.invalid";
    state.ResumeTiming();

    for (std::int64_t row = 0; row < kLibraryRows;) {
      // The lambda advances the outer `row` by reference; the loop around it has no step of its
      // own and ends only through this.
      db->transaction([&] {
        plimsa::Statement& insert =
            db->prepared("INSERT INTO segments(file_id, part_no, message_id, bytes, artnum) VALUES(?,?,?,?,?)");
        for (std::int64_t i = 0; i < kBatch && row < kLibraryRows; ++i, ++row) {
          // One cached statement serves the whole batch, so it is reset before the next row's
          // values are bound.
          insert.reset();
          messageID.replace(4, 7, std::to_string(1000000 + row).substr(0, 7));
          // A hundred rows make a file: row 250 becomes file 2, part 51. File ids start at 0, part
          // numbers at 1.
          insert.bindInt(1, row / 100);
          insert.bindInt(2, row % 100 + 1);
          insert.bindText(3, messageID);
          insert.bindInt(4, 750000);
          insert.bindInt(5, 100000000 + row);
          insert.run();
        }
      });
    }

    state.PauseTiming();
    // Closed while the timer is paused, so the cost of closing stays out of the rate.
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLibraryRows);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace

BENCHMARK(LibraryInsert)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
