// ArchiveRowClass: what an archive row is (part, whole file, text post, description) as
// read from the row's own fields alone, and the keys that link it into file and set runs.
// Working it out needs nothing of the ingest's state, so a fetch does it on the work pool
// while reading the lines, and the fetch's strand only links. Plain value; classify is
// safe on many threads at once.
#pragma once

#include <cstdint>

#include "core/archive/format/ArchiveRow.h"

namespace plimsa {

struct ArchiveRowClass {
  enum class Kind : std::uint8_t {
    unlinked,     // malformed: never linked
    description,  // a part counter of 0
    part,         // a part of a file of two or more parts
    file,         // a whole file in one post
    text,         // a text post
  };
  Kind kind = Kind::unlinked;
  // The part and the part total (1 and 1 for a whole file).
  std::int64_t part = 0;
  std::int64_t total = 0;
  // The file counter ("(3/12)" of a set), when the subject has one.
  bool fileCounter = false;
  std::int64_t fileNo = 0;
  std::int64_t fileTotal = 0;  // 0 unless the counter names two or more files
  // The file's key among a lane's runs (parts only) and the set's key (when fileTotal
  // is not 0).
  std::uint64_t fileKey = 0;
  std::uint64_t setKey = 0;

  // Classifies `row` and writes what that decides of it (kind, part and set counters, the
  // file type flags, complete for a whole post in no set) into the row.
  static ArchiveRowClass classify(ArchiveRow& row);

  friend bool operator==(const ArchiveRowClass&, const ArchiveRowClass&) = default;
};

}  // namespace plimsa
