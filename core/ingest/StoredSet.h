// StoredSet: a sets row as the header ingest and the regroup pass read and change it: its
// name and kind, its counts of files, parts and bytes, and the dates of its posts. Read
// from a query that names `columns` first, in that order.
#pragma once

#include <cstdint>
#include <string>

#include "core/db/Statement.h"

namespace plimsa {

struct StoredSet {
  static constexpr const char* columns =
      "id, name, kind, file_total, files_seen, files_complete, par2_files, archive_files, bytes_sum, parts_seen,\n"
      "  parts_total, date_min, date_max";

  std::int64_t id = 0;
  std::string name;
  std::int64_t kind = 0;
  std::int64_t fileTotal = 0;
  std::int64_t filesSeen = 0;
  std::int64_t filesComplete = 0;
  std::int64_t par2 = 0;
  std::int64_t archive = 0;
  std::int64_t bytes = 0;
  std::int64_t partsSeen = 0;
  std::int64_t partsTotal = 0;
  std::int64_t dateMin = 0;
  std::int64_t dateMax = 0;

  // The row `s` stands on; `columns` are its first columns.
  static StoredSet read(const Statement& s) {
    StoredSet set;
    set.id = s.columnInt(0);
    set.name = s.columnRawText(1);
    set.kind = s.columnInt(2);
    set.fileTotal = s.columnInt(3);
    set.filesSeen = s.columnInt(4);
    set.filesComplete = s.columnInt(5);
    set.par2 = s.columnInt(6);
    set.archive = s.columnInt(7);
    set.bytes = s.columnInt(8);
    set.partsSeen = s.columnInt(9);
    set.partsTotal = s.columnInt(10);
    set.dateMin = s.columnInt(11);
    set.dateMax = s.columnInt(12);
    return set;
  }
};

}  // namespace plimsa
