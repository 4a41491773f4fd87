// A generated library kept under the temporary folder between runs: building one of millions
// of rows takes minutes, so it is built once and marked done by a row of its meta table
// (remove the folder to build it again).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/db/Database.h"
#include "core/db/Statement.h"

namespace plimsa::bench {

// Numbers spliced into the generating SQL.
inline std::string n(std::int64_t v) { return std::to_string(v); }

// The library in `folder` under the temporary folder, built by `build` unless `marker` says it
// was built before. `build` writes the marker when it is done, so an interrupted build starts over.
inline std::unique_ptr<Database> keptLibrary(const std::string& folder, const std::string& marker,
                                             const std::function<void(Database&)>& build) {
  const auto path = std::filesystem::temp_directory_path() / folder;
  std::filesystem::create_directories(path);
  auto opened = std::make_unique<Database>((path / "plimsa.sqlite").string());
  if (opened->intValue("SELECT count(*) FROM meta WHERE key='" + marker + "'") == 0) build(*opened);
  return opened;
}

// Sets 1..`rows` of `group`, made up by formula (names, sizes, dates, completeness, 1,000 posters), inserted
// in chunks. The sets indexes go for the bulk insert and are made again afterwards: SQLite then
// sorts each index once instead of inserting millions of keys at random places.
inline void bulkSets(Database& db, std::int64_t group, std::int64_t rows) {
  constexpr std::int64_t chunk = 500'000;
  std::vector<std::pair<std::string, std::string>> indexes;  // name, statement
  {
    Statement s(db.connection(),
                "SELECT name, sql FROM sqlite_master WHERE type='index' AND tbl_name='sets' AND sql IS NOT NULL");
    while (s.step()) indexes.emplace_back(s.columnText(0), s.columnText(1));
  }
  for (const auto& [name, sql] : indexes) db.execute("DROP INDEX " + name);
  db.execute("PRAGMA cache_size=-1000000");
  db.execute(
      "BEGIN IMMEDIATE; WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i < 1000) "
      "INSERT OR IGNORE INTO posters(id, name) SELECT i, 'Poster ' || i || ' <poster' || i || '@example.com>' FROM k;"
      "COMMIT;");
  for (std::int64_t from = 1; from <= rows; from += chunk) {
    const std::int64_t to = std::min(from + chunk - 1, rows);
    db.execute("BEGIN IMMEDIATE; WITH RECURSIVE k(i) AS (SELECT " + n(from) + " UNION ALL SELECT i+1 FROM k WHERE i < " +
               n(to) +
               ") INSERT INTO sets(id, group_id, key_hash, key_text, name, poster_id, kind, file_total, files_seen, "
               "files_complete, par2_files, archive_files, bytes_sum, parts_seen, parts_total, date_min, date_max) "
               "SELECT i, " + n(group) +
               ", i * 2654435761 % 4294967296, 'key ' || i, 'Some.Show.S01E' || (i % 90) || '.1080p ' || i, "
               "i % 1000 + 1, i % 7, 10, 10, 10, i % 2, 9, (i * 7919) % 100000000, 20 - (i * 31) % 5 * (i % 3), 20, 1600000000 + i * 6, "
               "1600000000 + (i * 48271) % 600000000 FROM k; COMMIT;");
  }
  for (auto [name, sql] : indexes) {
    // Upkeep may have made some of them again in the meantime.
    for (const std::string head : {"CREATE INDEX", "CREATE UNIQUE INDEX"}) {
      if (sql.rfind(head + " ", 0) == 0 && sql.rfind(head + " IF NOT EXISTS", 0) != 0) {
        sql.replace(0, head.size(), head + " IF NOT EXISTS");
      }
    }
    db.execute(sql);
  }
  db.execute("PRAGMA cache_size=-16000");
}

// One group (id 1) of 10,000,000 sets made by bulkSets, shared by the benchmarks of list
// windows and list orders. The folder's number changes whenever bulkSets makes other rows,
// so that a library kept from older rows is never taken for it.
inline constexpr std::int64_t kWindowSets = 10000000;

inline Database& windowLibrary() {
  static const auto db = keptLibrary("plimsa-bench-window-2", "bench_window_sets_10000000_v2", [](Database& made) {
    const auto started = std::chrono::steady_clock::now();
    made.execute(
        "INSERT OR IGNORE INTO groups(id, name, low, high, count_est, subscribed) "
        "VALUES(1, 'alt.binaries.bench.window', 1, 100000000, 100000000, 1);");
    bulkSets(made, 1, kWindowSets);
    made.execute("INSERT INTO meta(key,value) VALUES('bench_window_sets_10000000_v2','1');");
    std::fprintf(stderr, "built the library of %lld sets in %.1f s\n", static_cast<long long>(kWindowSets),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  });
  return *db;
}

}  // namespace plimsa::bench
