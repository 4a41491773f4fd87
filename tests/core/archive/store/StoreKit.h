// Helpers shared by the archive store tests: a store in a scratch folder with a fixed
// clock, rows, and a way to read the index directly.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/archive/store/ArchiveStore.h"
#include "support/ScratchFolder.h"
#include "support/SyntheticRows.h"

namespace plimsa::test {

inline const std::string kLibrary = "0123456789abcdef0123456789abcdef";
// The folder name "group-42" in StoreTest repeats this number by hand, so change both together.
inline constexpr std::int64_t kGroup = 42;

// Subject and message-id are derived from the number, so rows with different numbers differ in
// both, and the same arguments give an equal row again.
inline ArchiveRow row(std::int64_t number, std::int64_t date = 1'700'000'000, ArchiveFlags flags = {},
                      ArchiveKind kind = ArchiveKind::file, std::int64_t setRef = 0) {
  ArchiveRow r;
  r.number = number;
  r.date = date;
  r.flags = flags;
  r.kind = static_cast<std::uint8_t>(kind);
  r.setRef = setRef;
  r.subject = "post " + std::to_string(number);
  r.from = "poster@example.invalid";
  r.messageID = "<m" + std::to_string(number) + "@example.invalid>";
  return r;
}

// Catches ArchiveError alone; an exception of another type passes through to the test. If f throws
// nothing, the failure is recorded without ending the test, so the caller goes on with a
// placeholder error.
inline ArchiveError archiveErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ArchiveError& e) {
    return e;
  }
  ADD_FAILURE() << "no ArchiveError";
  return ArchiveError::badRows("<none>");
}

class StoreTest : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  // Built from `scratch`, which must therefore stay declared before it. Tests that compare two
  // stores put the second beside this folder, under the same parent.
  std::filesystem::path folder = std::filesystem::path(scratch.path()) / "group-42";
  std::int64_t now = 1'750'000'000;

  ArchiveStore::Options options() {
    ArchiveStore::Options o;
    // Reads `now` when called, not when the options are made, so a test can move the clock by
    // assigning to the member. It holds the fixture's pointer and is valid only while the fixture
    // lives.
    o.unixNow = [this] { return now; };
    return o;
  }
  std::unique_ptr<ArchiveStore> open(bool readOnly = false) {
    return std::make_unique<ArchiveStore>(folder, kLibrary, kGroup, readOnly, options());
  }
  std::unique_ptr<ArchiveStore> openAt(const std::filesystem::path& where) {
    return std::make_unique<ArchiveStore>(where, kLibrary, kGroup, false, options());
  }

  // What a seal settles, by `kind`: nothing (0), some rows' complete flags (1), those and
  // some rows' message-ids cleared (2).
  static ArchiveStore::Adjust sealAdjust(int kind) {
    if (kind == 0) return {};
    // The order of the first two steps decides for multiples of both 3 and 5: row 15 is marked
    // complete and then unmarked, while row 9 stays marked. With kind 2, row 21 ends up complete
    // but without a message-id.
    return [kind](ArchiveRow& row) {
      if (row.number % 3 == 0) row.flags.insert(ArchiveFlags::complete);
      if (row.number % 5 == 0) row.flags.remove(ArchiveFlags::complete);
      if (kind == 2 && row.number % 7 == 0) row.messageID.clear();
    };
  }

  // A number from the index, read by a connection of the test's own.
  std::int64_t indexInt(const std::string& sql) {
    sqlite3* db = nullptr;
    // Opened without the create flag, so a missing index is not made by accident.
    sqlite3_open_v2((folder / "index.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* s = nullptr;
    // Stays -1 when the statement does not prepare or gives no row. A NULL in the first column
    // reads as 0 instead.
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      value = sqlite3_column_int64(s, 0);
    }
    // Finalized before the close, because SQLite refuses to close a connection that still has
    // statements.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return value;
  }
  void indexRun(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2((folder / "index.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    // The message is allocated by SQLite and must be freed by it; after a success it is null,
    // which this accepts.
    sqlite3_free(error);
    sqlite3_close(db);
  }
  std::int64_t fileSize(const std::string& name) { return static_cast<std::int64_t>(std::filesystem::file_size(folder / name)); }
  // A file that cannot be opened comes back as no bytes, whereas fileSize throws for a missing
  // one.
  Bytes fileBytes(const std::string& name) {
    const std::string text = readWholeFile((folder / name).string());
    return Bytes(text.begin(), text.end());
  }
  void writeBytes(const std::string& name, const Bytes& bytes) {
    // Truncates an existing file, so the bytes given become its whole content.
    FILE* f = std::fopen((folder / name).c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  static std::string readWholeFile(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buffer[65536];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
      std::fclose(f);
    }
    return text;
  }
};

}  // namespace plimsa::test
