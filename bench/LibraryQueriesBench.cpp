// The reads the lists use most, on a generated library of 5,000,000 files (500,000 sets of
// ten files, two segments each, in 20 groups): one set, one file, the files of a set and the
// segments of a file. Each iteration is one call with a random id, so the reported time is
// the time per call. The library is built once under the temporary folder and reused
// (remove "plimsa-bench-queries" there to build it again).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "bench/BenchLibrary.h"
#include "core/db/Database.h"

namespace {

constexpr std::int64_t kQueriesFiles = 5000000;
constexpr std::int64_t kQueriesFilesPerSet = 10;
constexpr std::int64_t kQueriesSets = kQueriesFiles / kQueriesFilesPerSet;
constexpr std::int64_t kQueriesGroups = 20;
// Ids per transaction while building: the sets take 2 transactions and the files 20, so no single
// one has to hold the whole library.
constexpr std::int64_t kQueriesChunk = 250000;
// The key that marks a finished library. Change it along with the generated rows or counts, or a
// kept library with the old contents may be taken for the new one.
constexpr const char* kQueriesMarker = "bench_files_5000000_v1";

using plimsa::bench::n;

// Fills the library in dependency order: groups and posters, then sets, then files with their
// segments. Each chunk commits on its own, so a build that stops midway leaves rows behind but not
// the marker, which is written last.
void buildQueriesLibrary(plimsa::Database& db) {
  // This transaction spans several calls; the COMMIT at the end of the posters statement closes
  // it.
  db.execute("BEGIN IMMEDIATE;");
  for (std::int64_t g = 1; g <= kQueriesGroups; ++g) {
    db.execute("INSERT OR IGNORE INTO groups(id, name, low, high, count_est, subscribed) VALUES(" + n(g) +
               ", 'alt.binaries.bench." + n(g) + "', 1, 100000000, 100000000, 1);");
  }
  db.execute(
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i < 1000) "
      "INSERT OR IGNORE INTO posters(id, name) SELECT i, 'Poster ' || i || ' <poster' || i || '@example.com>' FROM k;"
      "COMMIT;");
  // The recursive query counts from `from` to `to`, both included: 1 to 250,000, then 250,001 to
  // 500,000.
  for (std::int64_t from = 1; from <= kQueriesSets; from += kQueriesChunk) {
    const std::int64_t to = std::min(from + kQueriesChunk - 1, kQueriesSets);
    // The sums agree with the files generated below: 10 files of 2 parts of 750,000 bytes make 20
    // parts and 15,000,000 bytes. Set 45 lands in group 6 with poster 46.
    db.execute("BEGIN IMMEDIATE; WITH RECURSIVE k(i) AS (SELECT " + n(from) + " UNION ALL SELECT i+1 FROM k WHERE i < " +
               n(to) +
               ") INSERT INTO sets(id, group_id, key_hash, key_text, name, poster_id, kind, file_total, files_seen, "
               "files_complete, par2_files, archive_files, bytes_sum, parts_seen, parts_total, date_min, date_max) "
               "SELECT i, i % " + n(kQueriesGroups) + " + 1, i * 2654435761 % 4294967296, 'key ' || i, 'Some.Show.S01E' || "
               "(i % 90) || '.1080p.WEB ' || i, i % 1000 + 1, 2, 10, 10, 10, 1, 9, 15000000, 20, 20, "
               "1600000000 + i * 60, 1600000000 + i * 60 + 600 FROM k; COMMIT;");
  }
  for (std::int64_t from = 1; from <= kQueriesFiles; from += kQueriesChunk) {
    const std::int64_t to = std::min(from + kQueriesChunk - 1, kQueriesFiles);
    // SQL integer division puts files 1 to 10 in set 1 and file 11 in set 2. Group and poster are
    // derived from this set number by the formulas the sets use, so a file always agrees with its
    // set.
    const std::string set = "((i - 1) / " + n(kQueriesFilesPerSet) + " + 1)";
    // Files and their segments share a transaction, so no file is committed without its two
    // segments. File 25 is number 5 of set 3, in group 4, with article numbers 50 and 51, the same
    // two its segments carry.
    db.execute("BEGIN IMMEDIATE; WITH RECURSIVE k(i) AS (SELECT " + n(from) + " UNION ALL SELECT i+1 FROM k WHERE i < " +
               n(to) +
               ") INSERT INTO files(id, group_id, set_id, key_hash, subject_tmpl, name, kind, poster_id, file_no, "
               "total_parts, parts_seen, bytes_sum, date_min, date_max, first_artnum, last_artnum) "
               "SELECT i, " + set + " % " + n(kQueriesGroups) + " + 1, " + set +
               ", (i * 2654435761) % 2147483647, 'Some.Show [' || ((i - 1) % 10 + 1) || "
               "'/10] \"file' || i || '.part' || ((i - 1) % 10 + 1) || '.rar\" yEnc (' || char(1) || '/2)', 'file' "
               "|| i || '.part' || ((i - 1) % 10 + 1) || '.rar', 2, " + set + " % 1000 + 1, (i - 1) % 10 + 1, 2, 2, "
               "1500000, 1600000000 + i, 1600000000 + i, 2 * i, 2 * i + 1 FROM k;"
               "WITH RECURSIVE k(i) AS (SELECT " + n(from) + " UNION ALL SELECT i+1 FROM k WHERE i < " + n(to) +
               ") INSERT INTO segments(file_id, part_no, message_id, bytes, artnum) "
               "SELECT i, p, 'part' || p || 'of' || i || '.x8Kq2@news.example.com', 750000, 2 * i + p - 1 "
               "FROM k, (SELECT 1 AS p UNION ALL SELECT 2); COMMIT;");
  }
  db.execute("INSERT INTO meta(key,value) VALUES('" + std::string(kQueriesMarker) + "','1');");
}

// The first benchmark to ask opens or builds the library; later calls, including the repeated runs
// that settle the iteration count, share it. Each benchmark calls this before its loop, so the
// build is not timed.
plimsa::Database& queriesLibrary() {
  static const auto db = plimsa::bench::keptLibrary("plimsa-bench-queries", kQueriesMarker, buildQueriesLibrary);
  return *db;
}

// Both ends are inclusive and generated ids run from 1 without gaps, so a draw within a table's
// count always names an existing row.
std::int64_t randomIn(std::mt19937_64& random, std::int64_t high) {
  return std::uniform_int_distribution<std::int64_t>(1, high)(random);
}

void LibraryQueriesSetRowRead(benchmark::State& state) {
  auto& db = queriesLibrary();
  // The fixed seed repeats the same sequence of ids in every run, which keeps results comparable.
  // Drawing the id is part of the timed call.
  std::mt19937_64 random(1);
  for (auto _ : state) benchmark::DoNotOptimize(db.setRow(randomIn(random, kQueriesSets)));
  state.SetItemsProcessed(state.iterations());
}

void LibraryQueriesFileRowRead(benchmark::State& state) {
  auto& db = queriesLibrary();
  std::mt19937_64 random(2);
  for (auto _ : state) benchmark::DoNotOptimize(db.fileRow(randomIn(random, kQueriesFiles)));
  state.SetItemsProcessed(state.iterations());
}

void LibraryQueriesFilesOfSet(benchmark::State& state) {
  auto& db = queriesLibrary();
  std::mt19937_64 random(3);
  for (auto _ : state) benchmark::DoNotOptimize(db.fileRows(randomIn(random, kQueriesSets), 500, 0));
  // Items are files, not calls: each generated set has exactly ten.
  state.SetItemsProcessed(state.iterations() * kQueriesFilesPerSet);
}

void LibraryQueriesSegmentsOfFile(benchmark::State& state) {
  auto& db = queriesLibrary();
  std::mt19937_64 random(4);
  for (auto _ : state) benchmark::DoNotOptimize(db.segments(randomIn(random, kQueriesFiles), 0, 1000));
  // Two items a call, as every generated file has two segments; keep this in step with the segment
  // query of the build.
  state.SetItemsProcessed(state.iterations() * 2);
}

// With only 20 ids to draw from, the same few rows are read over and over, unlike the reads spread
// over sets and files. No item count is set, so only the time per call is reported.
void LibraryQueriesGroupRead(benchmark::State& state) {
  auto& db = queriesLibrary();
  std::mt19937_64 random(5);
  for (auto _ : state) benchmark::DoNotOptimize(db.group(randomIn(random, kQueriesGroups)));
}

}  // namespace

// No iteration count is fixed here, so the benchmark library repeats these short calls until the
// timing is steady enough to report.
BENCHMARK(LibraryQueriesSetRowRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(LibraryQueriesFileRowRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(LibraryQueriesFilesOfSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(LibraryQueriesSegmentsOfFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(LibraryQueriesGroupRead)->Unit(benchmark::kMicrosecond);
