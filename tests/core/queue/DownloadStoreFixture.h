// A library in a scratch folder with its download store, plus short ways to write and read
// the download tables in tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/db/Database.h"
#include "core/queue/DownloadStore.h"
#include "support/LibraryFixture.h"
#include "support/ScratchFolder.h"

namespace plimsa::test {

class DownloadStoreFixture : public ::testing::Test {
 protected:
  ScratchFolder folder;
  Database db{folder.file("plimsa.sqlite")};
  LibraryFixture lib{db};
  DownloadStore store{db};
  std::int64_t group = lib.group("alt.binaries.test");
  std::string destination = folder.file("downloads");

  // A set with `files` files of `parts` parts each, all parts seen; file names are
  // "<name>.part<n>.rar" unless given.
  std::int64_t setWithFiles(const std::string& name, int files, int parts, std::int64_t dateMax = 1700000000,
                            std::vector<std::string> fileNames = {}) {
    const auto set = lib.set({.group = group, .name = name, .dateMax = dateMax});
    for (int i = 0; i < files; ++i) {
      const std::string fileName =
          i < static_cast<int>(fileNames.size()) ? fileNames[i] : name + ".part" + std::to_string(i + 1) + ".rar";
      const auto file = lib.file({.group = group, .set = set, .name = fileName, .fileNo = i + 1, .totalParts = parts,
                                  .partsSeen = parts});
      lib.segments(file, parts);
    }
    return set;
  }

  std::int64_t enqueue(std::vector<std::int64_t> sets, std::vector<std::int64_t> files = {},
                       PostOptions options = {}, bool hold = false,
                       const std::map<std::int64_t, DownloadTitle>& titles = {}) {
    return db.transaction(
        [&] { return store.enqueueDownload(sets, titles, files, destination, 1700000100, options, hold); });
  }

  std::int64_t count(const std::string& sql) { return db.intValue(sql); }
  std::string text(const std::string& sql) {
    Statement s(db.connection(), sql);
    return s.step() ? s.columnText(0) : std::string("<no row>");
  }
  void exec(const std::string& sql) { db.execute(sql); }
  static std::string id(std::int64_t value) { return std::to_string(value); }
};

}  // namespace plimsa::test

namespace plimsa::test {

// Rows written straight into the download tables, for reads that need odd states.
struct DownloadRows {
  Database& db;

  std::int64_t download(const std::string& columns = "", const std::string& values = "") {
    db.execute("INSERT INTO downloads(title,dest_dir,state,created_at" + columns + ") VALUES('t','/d',0,100" + values +
               ")");
    return db.intValue("SELECT last_insert_rowid()");
  }
  // A file with parts 1..parts in segment state 0; `columns` and `values` (each starting
  // with a comma) replace or add to the defaults.
  std::int64_t file(std::int64_t download, std::int64_t parts, const std::string& columns = "",
                    const std::string& values = "", std::optional<std::int64_t> id = std::nullopt) {
    std::string names = id ? "id,download_id" : "download_id";
    std::string given = (id ? std::to_string(*id) + "," : "") + std::to_string(download);
    const std::vector<std::pair<std::string, std::string>> defaults = {
        {"group_name", "'g'"},
        {"name", "'f" + std::to_string(parts) + ".bin'"},
        {"folder", "'F'"},
        {"total_parts", std::to_string(parts)},
        {"bytes_total", std::to_string(parts * 10)},
        {"state", "0"}};
    for (const auto& [column, value] : defaults) {
      if ((columns + ",").find("," + column + ",") != std::string::npos) continue;
      names += "," + column;
      given += "," + value;
    }
    db.execute("INSERT INTO download_files(" + names + columns + ") VALUES(" + given + values + ")");
    const auto made = db.intValue("SELECT last_insert_rowid()");
    for (std::int64_t p = 1; p <= parts; ++p) {
      db.execute("INSERT INTO download_segments(download_file_id,part_no,message_id,bytes) VALUES(" +
                 std::to_string(made) + "," + std::to_string(p) + ",'<" + std::to_string(made) + "." +
                 std::to_string(p) + "@x>',10)");
    }
    return made;
  }
};

}  // namespace plimsa::test
