// LibraryFixture: writes library rows (posters, sets, files, segments) straight into a
// library database, for tests and benchmarks of the queries that read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/Database.h"

namespace plimsa::test {

struct SetToMake {
  std::int64_t group = 1;
  std::string name = "set";
  std::string poster = "poster <p@example.com>";
  std::int64_t kind = 0;
  std::int64_t fileTotal = 1;
  std::int64_t filesSeen = 1;
  std::int64_t filesComplete = 1;
  std::int64_t par2Files = 0;
  std::int64_t archiveFiles = 0;
  std::int64_t bytes = 1000;
  std::int64_t partsSeen = 1;
  std::int64_t partsTotal = 1;
  std::int64_t dateMin = 1700000000;
  std::int64_t dateMax = 1700000000;
};

struct FileToMake {
  std::int64_t group = 1;
  std::int64_t set = 0;
  std::string name = "file.bin";
  std::string tmpl = "file.bin (\x01/1)";
  std::string poster = "poster <p@example.com>";
  std::int64_t kind = 0;
  std::int64_t fileNo = 1;
  std::int64_t totalParts = 1;
  std::int64_t partsSeen = 1;
  std::int64_t keyHash = 0;  // 0: the id-based default
  std::int64_t date = 1700000000;
};

class LibraryFixture {
 public:
  explicit LibraryFixture(Database& db) : db_(db) {}

  std::int64_t group(const std::string& name);
  std::int64_t poster(const std::string& name);
  std::int64_t set(const SetToMake& wanted);
  std::int64_t file(const FileToMake& wanted);
  // Parts 1..count with message-ids "<file-part@test>" and 100 bytes each.
  void segments(std::int64_t file, std::int64_t count);
  static std::string messageID(std::int64_t file, std::int64_t part);
  // Indexes a file in the search indexes as the ingest does, with the subject given (the
  // ingest indexes the cleaned subject) or else the file's subject template.
  void indexWords(std::int64_t file, std::optional<std::string> subject = std::nullopt);

  std::int64_t count(const std::string& sql) { return db_.intValue(sql); }

 private:
  Database& db_;
};

}  // namespace plimsa::test
