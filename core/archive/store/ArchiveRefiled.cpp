// The records of stored rows whose articles were filed again under a newer number with
// another size (ArchiveStore::Refiled).
#include "core/archive/store/ArchiveStore.h"
#include "core/db/QuerySupport.h"

namespace plimsa {

// An empty span returns before the read-only check, so saving nothing is allowed even on a
// read-only store.
void ArchiveStore::saveRefiled(std::span<const Refiled> rows) {
  if (rows.empty()) return;
  refuseWhenReadOnly();
  transaction([&] {
    // One transaction spans the whole batch. Each row binds in the order of the column list:
    // number, bytes, lines.
    for (const Refiled& r : rows) {
      query::runWith(statement("INSERT OR REPLACE INTO refiled(number, bytes, lines) VALUES(?, ?, ?)"),
                     {r.number, r.bytes, r.lines});
    }
  });
}

std::optional<ArchiveStore::Refiled> ArchiveStore::refiled(std::int64_t number) {
  Statement& s = statement("SELECT bytes, lines FROM refiled WHERE number = ?");
  query::ResetOnExit guard(s);
  s.bindInt(1, number);
  if (!s.step()) return std::nullopt;
  // The number is not selected, so bytes is column 0 here, not column 1 as below.
  return Refiled{number, s.columnInt(0), s.columnInt(1)};
}

std::vector<ArchiveStore::Refiled> ArchiveStore::refiledWithin(std::int64_t lo, std::int64_t hi) {
  // BETWEEN includes both ends: lo 5 and hi 5 ask for number 5 alone, and lo above hi matches
  // nothing.
  Statement& s = statement("SELECT number, bytes, lines FROM refiled WHERE number BETWEEN ? AND ? ORDER BY number");
  query::ResetOnExit guard(s);
  s.bindInt(1, lo);
  s.bindInt(2, hi);
  std::vector<Refiled> out;
  while (s.step()) out.push_back({s.columnInt(0), s.columnInt(1), s.columnInt(2)});
  return out;
}

}  // namespace plimsa
