// The desktop the AppBrowse benchmark starts the program on: a home folder whose settings
// name one news server (a loopback port nobody listens on, so nothing is fetched), the data
// and download folders, and the library group to show first. The library holds a group of
// `rows` sets and an archived group whose header archive holds at least `rows` wordy rows.
// Making ten million of each takes minutes, so the desktop is made once under the build
// tree's "bench-cache" folder and kept; a file written last marks it done, with the format
// version in the folder's name (raise it when the fixture changes, and old folders are left
// for the user to remove).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchLibrary.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/db/ArchiveGroupRow.h"
#include "core/db/DataFolder.h"
#include "core/db/Database.h"
#include "core/db/Statement.h"
#include "core/net/ServerConfig.h"
#include "testsupport/SyntheticArchive.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/platform/FileSettingsStore.h"

namespace plimsa::bench {

struct AppBrowseDesktop {
  static constexpr int version = 1;
  static constexpr const char* libraryGroup = "alt.binaries.bench.library";
  static constexpr const char* archivedGroup = "alt.binaries.bench.archived";

  std::filesystem::path root;
  std::filesystem::path home() const { return root / "home"; }
  std::filesystem::path config() const { return root / "config"; }
  std::filesystem::path data() const { return root / "data"; }
  std::filesystem::path cache() const { return root / "cache"; }
  std::filesystem::path library() const { return data() / "veldrian"; }
  std::filesystem::path archive() const { return library() / "Archives" / archivedGroup; }
  std::filesystem::path downloads() const { return home() / "Downloads"; }
  std::filesystem::path marker() const { return root / "made"; }
};

namespace appbrowse {

inline void libraryGroupRows(Database& db, std::int64_t group, std::int64_t rows) {
  constexpr std::int64_t chunk = 500'000;
  // The sets indexes go for the bulk insert and are made again afterwards: SQLite then
  // sorts each index once instead of inserting millions of keys at random places.
  std::vector<std::pair<std::string, std::string>> indexes;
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
               "i % 1000 + 1, i % 7, 10, 10, 10, i % 2, 9, (i * 7919) % 100000000, 20, 20, 1600000000 + i * 6, "
               "1600000000 + (i * 48271) % 600000000 FROM k; COMMIT;");
  }
  for (auto [name, sql] : indexes) {
    for (const std::string head : {"CREATE INDEX", "CREATE UNIQUE INDEX"}) {
      if (sql.rfind(head + " ", 0) == 0 && sql.rfind(head + " IF NOT EXISTS", 0) != 0) {
        sql.replace(0, head.size(), head + " IF NOT EXISTS");
      }
    }
    db.execute(sql);
  }
  db.execute("PRAGMA cache_size=-16000");
  db.execute("UPDATE groups SET low=1, high=" + n(rows * 20) + ", count_est=" + n(rows * 20) +
             ", subscribed=1 WHERE id=" + n(group));
}

// Seals whole synthetic blocks until at least `rows` rows are in the group's archive; the
// number sealed.
inline std::int64_t archivedGroupRows(Database& db, const std::filesystem::path& folder, std::int64_t group,
                                      std::int64_t rows) {
  namespace synthetic = testsupport::SyntheticArchive;
  const std::string libraryID = db.libraryID();
  std::filesystem::create_directories(folder);
  std::int64_t sealed = 0;
  {
    ArchiveStore store(folder, libraryID, group, false);
    for (std::int64_t id = 0; sealed < rows; ++id) {
      auto blockRows = synthetic::wordyBlock(id);
      sealed += static_cast<std::int64_t>(blockRows.size());
      store.seal(id, synthetic::sets(id), std::move(blockRows));
    }
  }
  ArchiveGroupRow row;
  row.groupID = group;
  row.path = folder.string();
  row.volumeName = "Disk";
  row.libraryID = libraryID;
  row.createdAt = 1'750'000'000;
  db.saveArchiveGroup(row);
  db.execute("UPDATE groups SET subscribed=1 WHERE id=" + n(group));
  return sealed;
}

// Written anew before every run: the program keeps the group shown last and each list's
// place there, which would start the next run elsewhere.
inline void writeSettings(const AppBrowseDesktop& desk) {
  const auto file = desk.config() / "veldrian" / "settings.json";
  std::filesystem::remove(file);
  ui::AppSettings settings(std::make_shared<ui::FileSettingsStore>(file.string()), false);
  settings.servers.set({ServerConfig("main", "Loopback", ServerKind::direct, "127.0.0.1", 9, false, "", 4, true)});
  settings.dataFolder.set(desk.library().string());
  settings.downloadFolder.set(desk.downloads().string());
  settings.lastGroup.set(std::string(AppBrowseDesktop::libraryGroup));
  settings.save();
  settings.saveWindowState();
}

}  // namespace appbrowse

// The desktop for `rows` rows per group under `cacheRoot`, made first when it is missing or
// was left half made.
inline AppBrowseDesktop appBrowseDesktop(const std::filesystem::path& cacheRoot, std::int64_t rows) {
  AppBrowseDesktop desk;
  desk.root = cacheRoot / ("appbrowse-v" + std::to_string(AppBrowseDesktop::version) + "-" + std::to_string(rows));
  if (std::filesystem::exists(desk.marker())) {
    appbrowse::writeSettings(desk);
    return desk;
  }
  const auto started = std::chrono::steady_clock::now();
  std::filesystem::remove_all(desk.root);
  for (const auto& folder : {desk.home(), desk.config(), desk.cache(), desk.library(), desk.downloads()}) {
    std::filesystem::create_directories(folder);
  }
  std::int64_t sealed = 0;
  {
    // As the engine does: the library's folder private, SQLite's temporary files in its "tmp".
    DataFolder::prepare(desk.library().string());
    Database db((desk.library() / Database::kFileName).string());
    const std::int64_t library = db.addGroup(AppBrowseDesktop::libraryGroup).id;
    const std::int64_t archived = db.addGroup(AppBrowseDesktop::archivedGroup).id;
    appbrowse::libraryGroupRows(db, library, rows);
    sealed = appbrowse::archivedGroupRows(db, desk.archive(), archived, rows);
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::ofstream(desk.marker()) << rows << " sets, " << sealed << " archived rows\n";
  appbrowse::writeSettings(desk);
  std::fprintf(stderr, "AppBrowse: made the desktop of %lld rows per group in %.1f s\n", static_cast<long long>(rows),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return desk;
}

}  // namespace plimsa::bench
