// PosterSQL: the SQL functions plimsa_poster_name and plimsa_poster_email, which give a
// poster's "From" text a sortable key (folded name, 0x01, folded address; or the address
// first). The keys are cached for the whole process, because a sorted list calls them once
// per row with few distinct posters.
#pragma once

#include <string>
#include <string_view>

struct sqlite3;

namespace plimsa {

class PosterSQL {
 public:
  // Entries at which a cache map is emptied as a whole.
  static constexpr std::size_t kCacheLimit = 200000;

  // Registers both functions on a connection; the result codes are not checked, as a
  // connection without them only fails the poster sorts.
  static void registerFunctions(sqlite3* db) noexcept;

  // The cached or newly made key of the text: the name key, or the address key for `email`.
  static std::string sortKey(std::string_view from, bool email);

  // For tests: the number of entries in the name or address map.
  static std::size_t cachedKeys(bool email);
};

}  // namespace plimsa
