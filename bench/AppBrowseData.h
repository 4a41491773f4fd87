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
  bulkSets(db, group, rows);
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
