/*
 * Gives SQLite sort keys for poster texts and remembers them. Both SQL functions go through call,
 * which checks the argument and turns exceptions into SQL errors; sortKey then looks in the map
 * for the wanted order and builds the key on a miss. One mutex guards both maps, which all
 * connections of the process share.
 */
#include "core/db/PosterSQL.h"

#include <sqlite3.h>

#include <mutex>
#include <unordered_map>

#include "core/headers/PosterParts.h"

namespace plimsa {
namespace {

struct Cache {
  std::mutex lock;
  std::unordered_map<std::string, std::string> name;
  std::unordered_map<std::string, std::string> email;
};

// Created on first use and never freed: connections on any thread may call it until exit.
Cache& cache() {
  static Cache* instance = new Cache;
  return *instance;
}

void call(sqlite3_context* context, int argc, sqlite3_value** argv, bool email) {
  if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  // The text must be fetched before its length, because this call may convert the value to UTF-8.
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (text == nullptr) {
    sqlite3_result_null(context);
    return;
  }
  const std::string_view bytes(text, static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  // No exception may pass through SQLite's C code.
  try {
    const std::string key = PosterSQL::sortKey(bytes, email);
    // SQLITE_TRANSIENT makes SQLite copy the key before the local string goes away.
    sqlite3_result_text64(context, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  } catch (...) {
    sqlite3_result_error(context, "the poster key could not be made", -1);
  }
}

void nameFunction(sqlite3_context* c, int argc, sqlite3_value** argv) { call(c, argc, argv, false); }
void emailFunction(sqlite3_context* c, int argc, sqlite3_value** argv) { call(c, argc, argv, true); }

}  // namespace

void PosterSQL::registerFunctions(sqlite3* db) noexcept {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  sqlite3_create_function_v2(db, "plimsa_poster_name", 1, flags, nullptr, &nameFunction, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "plimsa_poster_email", 1, flags, nullptr, &emailFunction, nullptr, nullptr, nullptr);
}

std::string PosterSQL::sortKey(std::string_view from, bool email) {
  Cache& c = cache();
  auto& map = email ? c.email : c.name;
  const std::string input(from);
  {
    std::lock_guard guard(c.lock);
    const auto it = map.find(input);
    if (it != map.end()) return it->second;
  }
  // Computed outside the lock: two threads may make the same key; both store equal values.
  const PosterParts::Keys parts = PosterParts::keys(from);
  const std::string& first = email ? parts.email : parts.name;
  const std::string& second = email ? parts.name : parts.email;
  std::string key;
  key.reserve(first.size() + 1 + second.size());
  key += first;
  // The separator sorts below printable characters, so "ann" comes before "anna" whatever follows
  // it.
  key += '\x01';
  key += second;
  std::lock_guard guard(c.lock);
  if (map.size() >= kCacheLimit) map.clear();
  map.insert_or_assign(input, key);
  // Returns the local string, as another thread may empty the map once the lock is released.
  return key;
}

std::size_t PosterSQL::cachedKeys(bool email) {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  return (email ? c.email : c.name).size();
}

}  // namespace plimsa
