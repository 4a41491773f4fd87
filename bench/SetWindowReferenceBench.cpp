// Lists over a library of 1,000,000 sets checked against plain reference queries: for every
// filter and sort order a list offers, the view is opened (keyed where the group is large
// enough, else built in slices), and its windows at the top, middle and bottom, and the
// position of the set in the middle, must agree with a hand-written ORDER BY … LIMIT … OFFSET
// query over the same rows. A disagreement ends the benchmark with an error; the time is
// that of opening the view and reading the three windows and the position.
// The library is built once under the temporary folder and reused (remove
// "plimsa-bench-window-1m" there to build it again).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchAwait.h"
#include "bench/BenchLibrary.h"
#include "core/db/Database.h"
#include "core/lists/ReadStore.h"

namespace {

constexpr std::int64_t kReferenceSets = 1000000;
constexpr std::int64_t kReferenceChunk = 250000;
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kNow = 1600000000 + 400 * kDay;
constexpr const char* kReferenceMarker = "bench_window_reference_1000000_v1";

using plimsa::bench::n;

// Group 1 holds nine sets in ten (above the keyed size), group 2 the rest; names, posters,
// sizes and dates repeat often, so that ties are broken by id everywhere.
void buildReferenceLibrary(plimsa::Database& db) {
  db.execute(
      "BEGIN IMMEDIATE; INSERT OR IGNORE INTO groups(id, name, low, high, count_est, subscribed) VALUES"
      "(1, 'alt.binaries.bench.reference', 1, 10000000, 10000000, 1),"
      "(2, 'alt.binaries.bench.other', 1, 10000000, 10000000, 1);"
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i < 1000) "
      "INSERT OR IGNORE INTO posters(id, name) SELECT i, CASE i % 3 WHEN 0 THEN 'Poster ' || (i % 97) || "
      "' <p' || i || '@example.com>' WHEN 1 THEN 'p' || (i % 89) || '@example.org (Name ' || i || ')' ELSE "
      "'\"Quoted ' || i || '\" <z' || (i % 83) || '@example.net>' END FROM k;"
      "COMMIT;");
  for (std::int64_t from = 1; from <= kReferenceSets; from += kReferenceChunk) {
    const std::int64_t to = std::min(from + kReferenceChunk - 1, kReferenceSets);
    db.execute(
        "BEGIN IMMEDIATE; WITH RECURSIVE k(i) AS (SELECT " + n(from) + " UNION ALL SELECT i+1 FROM k WHERE i < " + n(to) +
        ") INSERT INTO sets(id, group_id, key_hash, key_text, name, poster_id, kind, file_total, files_seen, "
        "files_complete, par2_files, archive_files, bytes_sum, parts_seen, parts_total, date_min, date_max) "
        "SELECT i, CASE WHEN i % 10 = 0 THEN 2 ELSE 1 END, i * 2654435761 % 4294967296, 'key ' || i, "
        "CASE i % 4 WHEN 0 THEN 'alpha ' WHEN 1 THEN 'Beta ' WHEN 2 THEN 'gamma ' ELSE 'DELTA ' END || (i * 7 % 1000), "
        "(i * 31) % 1000 + 1, i % 7, 1 + i % 4, (i * 3) % (2 + i % 4), "
        "CASE WHEN i % 3 = 0 THEN (i * 3) % (2 + i % 4) ELSE 0 END, (i % 5 = 0), 0, (i * 7919) % 1000 * 1000, "
        "i % 11, 10, 1600000000 + (i * 48271) % (400 * 86400) - 10, 1600000000 + (i * 48271) % (400 * 86400) "
        "FROM k; COMMIT;");
  }
  db.execute(
      "BEGIN IMMEDIATE; INSERT INTO gone_sets(set_id, files, parts, dead_files) SELECT id, 0, parts_seen, 0 FROM sets "
      "WHERE id % 97 = 0; INSERT INTO meta(key,value) VALUES('" +
      std::string(kReferenceMarker) + "','1'); COMMIT;");
}

plimsa::Database& referenceLibrary() {
  static const auto db = plimsa::bench::keptLibrary("plimsa-bench-window-1m", kReferenceMarker, buildReferenceLibrary);
  return *db;
}

using plimsa::bench::await;

// A list and its reference: the WHERE text over `sets s` (with `posters p` joined) and the
// ORDER BY text, written out by hand.
struct Case {
  plimsa::SetQuery query;
  std::string where;
  std::string order;
};

const std::string kComplete = "s.files_seen > 0 AND s.files_complete = s.files_seen AND s.files_seen >= s.file_total";
const std::string kNotGone =
    "NOT EXISTS (SELECT 1 FROM gone_sets g WHERE g.set_id = s.id AND (g.parts >= s.parts_seen OR (s.files_seen > "
    "s.par2_files AND g.dead_files >= s.files_seen - s.par2_files)))";

std::vector<Case> cases() {
  using plimsa::SetSort;
  const std::pair<SetSort, std::string> sorts[] = {
      {SetSort::date, "s.date_max"},
      {SetSort::name, "s.name COLLATE NOCASE"},
      {SetSort::size, "s.bytes_sum"},
      {SetSort::posterName, "plimsa_poster_name(p.name)"},
      {SetSort::posterEmail, "plimsa_poster_email(p.name)"},
      {SetSort::completeness,
       "(CAST(s.parts_seen AS REAL) / MAX(s.parts_total, 1) * s.files_seen / MAX(s.file_total, s.files_seen, 1))"}};
  std::vector<Case> out;
  const auto order = [](const std::string& key, bool ascending) {
    const std::string d = ascending ? " ASC" : " DESC";
    return key + d + ", s.id" + d;
  };
  for (const auto& [sort, key] : sorts) {
    for (const bool ascending : {false, true}) {
      out.push_back({{.sort = sort, .ascending = ascending}, "1", order(key, ascending)});
    }
  }
  out.push_back({{.completeOnly = true}, kComplete, order("s.date_max", false)});
  out.push_back({{.hasPar2 = true, .sort = SetSort::size}, "s.par2_files > 0", order("s.bytes_sum", false)});
  out.push_back({{.hideGone = true}, kNotGone, order("s.date_max", false)});
  out.push_back({{.kinds = {plimsa::FileKind::picture}}, "s.kind = 1", order("s.date_max", false)});
  out.push_back({{.kinds = {plimsa::FileKind::picture, plimsa::FileKind::video}, .sort = SetSort::name},
                 "s.kind IN (1, 5)", order("s.name COLLATE NOCASE", false)});
  out.push_back({{.poster = "example.org"}, "instr(lower(p.name), 'example.org') > 0", order("s.date_max", false)});
  out.push_back({{.maxAgeDays = 30}, "s.date_max >= " + n(kNow - 30 * kDay), order("s.date_max", false)});
  out.push_back({{.dateFrom = kNow - 200 * kDay, .dateTo = kNow - 100 * kDay, .ascending = true},
                 "s.date_max BETWEEN " + n(kNow - 200 * kDay) + " AND " + n(kNow - 100 * kDay),
                 order("s.date_max", true)});
  out.push_back({{.completeOnly = true, .hideGone = true, .sort = SetSort::completeness},
                 kComplete + " AND " + kNotGone, order(sorts[5].second, false)});
  return out;
}

std::vector<std::int64_t> referenceIDs(plimsa::Database& db, const Case& c, std::int64_t offset) {
  plimsa::Statement& s =
      db.prepared("SELECT s.id FROM sets s JOIN posters p ON p.id = s.poster_id WHERE s.group_id = 1 AND " + c.where +
                  " ORDER BY " + c.order + " LIMIT 200 OFFSET " + n(offset));
  std::vector<std::int64_t> ids;
  while (s.step()) ids.push_back(s.columnInt(0));
  s.reset();
  return ids;
}

// Argument: the case's index in cases().
void SetWindowReference(benchmark::State& state) {
  auto& db = referenceLibrary();
  auto& reader = db.reader();
  const Case c = cases().at(static_cast<std::size_t>(state.range(0)));
  const std::int64_t total = db.intValue("SELECT count(*) FROM sets s JOIN posters p ON p.id = s.poster_id WHERE "
                                         "s.group_id = 1 AND " + c.where);
  bool keyed = false;
  for (auto _ : state) {
    const auto handle = await(reader.openView(1, c.query, kNow));
    keyed = await(reader.inspect([id = handle.id](plimsa::ReadStore& r) { return r.views.at(id).keyed.has_value(); }));
    if (handle.count != total) {
      state.SkipWithError(("count " + n(handle.count) + ", reference " + n(total)).c_str());
      break;
    }
    for (const std::int64_t at : {std::int64_t{0}, total / 2, std::max<std::int64_t>(total - 200, 0)}) {
      std::vector<std::int64_t> ids;
      for (const auto& row : await(reader.windowRows(handle, at, at + 200))) ids.push_back(row.id);
      state.PauseTiming();
      const auto expected = referenceIDs(db, c, at);
      state.ResumeTiming();
      if (ids != expected) {
        state.SkipWithError(("window at " + n(at) + " differs from the reference").c_str());
        break;
      }
      if (!ids.empty()) {
        const auto position = await(reader.position(handle, ids[ids.size() / 2]));
        if (position != at + static_cast<std::int64_t>(ids.size() / 2)) {
          state.SkipWithError(("position of set " + n(ids[ids.size() / 2]) + " is wrong").c_str());
          break;
        }
      }
    }
    state.PauseTiming();
    await(reader.closeView(handle.id));
    state.ResumeTiming();
  }
  state.counters["sets"] = static_cast<double>(total);
  state.counters["keyed"] = keyed ? 1 : 0;
}
BENCHMARK(SetWindowReference)->DenseRange(0, 20)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
