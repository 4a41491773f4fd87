// ArchiveRowClass: what an archive row is (part, whole file, text post, description) as
// read from the row's own fields alone, and the keys that link it into file and set runs.
// Working it out needs nothing of the ingest's state, so a fetch does it on the work pool
// while reading the lines, and the fetch's strand only links. Plain value; classify is
// safe on many threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/archive/format/ArchiveRow.h"
#include "core/headers/SubjectParser.h"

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

  class Memo;

  // Classifies `row` and writes what that decides of it (kind, part and set counters, the
  // file type flags, complete for a whole post in no set) into the row.
  static ArchiveRowClass classify(ArchiveRow& row);
  // The same, starting from what `memo` kept of the poster's last subject where that holds
  // for this one (the same outcome either way), and keeping this one's reading there.
  static ArchiveRowClass classify(ArchiveRow& row, Memo& memo);

  friend bool operator==(const ArchiveRowClass&, const ArchiveRowClass&) = default;
};

// What was read of the last part of each poster, so that the next subject of the same
// poster is read again only where it differs: a poster's consecutive posts are mostly the
// next parts and files of one post, whose subjects differ in a few digits of their
// counters, file name and sizes, and reading a subject whole was half of what reading an
// overview line cost. One reader's (a window's lines); not for concurrent use.
class ArchiveRowClass::Memo {
 public:
  struct Reading {
    std::string subject;
    std::vector<SubjectParser::Counter> counters;
    std::size_t partIndex = 0;
    std::optional<SubjectParser::NameRange> name;
    ArchiveFlags kindFlags;  // of the name's extension
    bool sized = false;  // `sizes` read (only subjects of a set need them)
    std::vector<ByteRange> sizes;
    ArchiveRowClass facts;
    bool valid = false;  // a part whose reading the next subject may start from
  };
  // How many subjects were read from the poster's last one.
  std::size_t reused() const noexcept { return reused_; }

 private:
  friend struct ArchiveRowClass;
  Reading& of(std::string_view poster);

  absl::flat_hash_map<std::string, Reading> byPoster_;
  std::size_t reused_ = 0;
};

}  // namespace plimsa
