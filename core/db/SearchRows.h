// The search rows of library files. The word index (search3) and the in-word index
// (search_tri) are FTS5 tables that keep no text of their own: search_values holds, for
// every indexed file, exactly the texts that were indexed, and is the external content both
// indexes read. A row leaves an index through FTS5's 'delete' command given those stored
// texts, so a removal deletes exactly what was indexed, whichever writer made the row and
// however it made the subject (SQLite 3.40 fails with "database disk image is malformed"
// on a 'delete' whose texts differ from the indexed ones).
//
// A file has a search_values row exactly when search3 holds it; search_tri holds a subset
// of those files (it may be switched on later and filled in the background).
#pragma once

#include <cstdint>
#include <string>

namespace plimsa {

class Database;

struct SearchValues {
  std::string name;
  std::string subject;
  std::string poster;
  std::int64_t group = 0;
};

// The g column of the word index for a group: "g42".
std::string wordGroupToken(std::int64_t group);

// Indexes a file in the word index, and in the in-word index when `inWord`. A file that is
// indexed already is left as it is; answers whether it was added. Runs inside the caller's
// transaction; throws DBError.
bool addSearchRow(Database& db, std::int64_t file, const SearchValues& values, bool inWord);

// Adds an indexed file to the in-word index from its stored texts; false when the file has
// no stored texts or is there already.
bool addInWordRow(Database& db, std::int64_t file);

// Removes the file from both indexes (the in-word one only when `inWord`) and drops its
// stored texts. A file that is not indexed is passed over.
void removeSearchRows(Database& db, std::int64_t file, bool inWord);

// The SQL that makes the in-word index and the view it reads its texts from.
const char* inWordTableSQL();

}  // namespace plimsa
