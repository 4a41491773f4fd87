// CombineJournal: the plan of one download's moves into a combined folder, stored as JSON
// under the library's meta key "combine_journal" before the first file moves and removed
// once the download's rows name the new places. After a crash it is what tells the
// recovery how far the moves went; it is then outside input like any file on disk.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plimsa {

struct CombineJournal {
  struct Move {
    std::optional<std::int64_t> file;  // none: the download's unpack folder
    std::string from;
    std::string to;  // equal to `from` for an item already in the combined folder
    bool moves() const { return from != to; }
    friend bool operator==(const Move&, const Move&) = default;
  };

  // The rows a journal leaves behind: final path per file id (none clears it) and the
  // unpack folder (outer none: left as it is).
  struct StoreValues {
    std::map<std::int64_t, std::optional<std::string>> finalPaths;
    std::optional<std::optional<std::string>> unpackFolder;
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> finalPathList() const {
      return {finalPaths.begin(), finalPaths.end()};
    }
    friend bool operator==(const StoreValues&, const StoreValues&) = default;
  };

  std::int64_t download = 0;
  std::optional<std::int64_t> created;  // the download's created_at when written
  std::string destination;              // parent folder of the combined folder
  std::string folder;                   // the combined folder's name
  std::vector<Move> moves;
  std::vector<std::int64_t> absent;     // files already gone from a reachable folder

  // One compact JSON object; "created" and "file" are left out when absent. Paths and the
  // folder name round-trip byte for byte: one that is not UTF-8 is written as an array of
  // its UTF-8 stretches and its other bytes (numbers), every other one as a plain string.
  std::string encode() const;
  // None when the text is not a JSON object with every required key of the right kind.
  static std::optional<CombineJournal> decode(std::string_view text);

  // The moves that move something, in journal order.
  std::vector<Move> realMoves() const;
  // Absent files cleared, then every move's `to` (identity moves too); a folder move sets
  // the unpack folder, the last one winning.
  StoreValues storeValues() const;
  // The combined folder: destination plus folder.
  std::string target() const;

  friend bool operator==(const CombineJournal&, const CombineJournal&) = default;
};

}  // namespace plimsa
