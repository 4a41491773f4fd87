/*
 * Turns the decoded columns of a sub-block back into whole rows, estimates the heap they hold and
 * marks rows complete afterwards. The row index ties the columns together: rows() calls row(i) for
 * each number, and row(i) reads the columns at i without a bounds check, so they must be filled to
 * equal length first.
 */
#include "core/archive/format/SubBlock.h"

namespace plimsa {

namespace {

// Capacity rather than size, since reserved but unused room is held on the heap as well.
template <class T>
std::size_t columnVectorBytes(const std::vector<T>& v) noexcept {
  return v.capacity() * sizeof(T);
}

std::size_t textColumnBytes(const TextColumn& column) noexcept {
  return columnVectorBytes(column.bytes) + columnVectorBytes(column.ranges);
}

}  // namespace

// A reference string of capacity 100 adds 64 + 101 = 165 bytes; one of capacity 15 adds 64, its
// text counted as lying inside the node.
std::size_t SubBlock::heapBytes() const noexcept {
  std::size_t total = columnVectorBytes(numbers) + columnVectorBytes(dates) + columnVectorBytes(bytes) + columnVectorBytes(lines) +
                      textColumnBytes(subjects) + textColumnBytes(froms) + columnVectorBytes(crossposts.ids) +
                      columnVectorBytes(crossposts.ends) + columnVectorBytes(kinds) + columnVectorBytes(setRefs) + columnVectorBytes(flags) +
                      textColumnBytes(midLocals_) + textColumnBytes(midDomains_) + columnVectorBytes(parts_) + columnVectorBytes(setParts_) +
                      tokens.words().capacity() * sizeof(std::uint32_t);
  // A map node holds its key and string beside two pointers and a colour: about 64 bytes.
  for (const auto& entry : references) total += 64 + (entry.second.capacity() > 15 ? entry.second.capacity() + 1 : 0);
  return total;
}

ArchiveRow SubBlock::row(std::size_t i) const {
  ArchiveRow r;
  r.number = numbers[i];
  r.date = dates[i];
  r.bytes = bytes[i];
  r.lines = lines[i];
  r.subject = subjects[i];
  r.from = froms[i];
  r.messageID = messageID(i);
  if (const auto it = references.find(i); it != references.end()) r.references = it->second;
  // With ends {2, 5}, row 1 gets the three ids from ids[2] up to ids[5]; the span points into this
  // sub-block, so the row takes a copy.
  const auto ids = crossposts[i];
  r.crossposts.assign(ids.begin(), ids.end());
  r.kind = kinds[i];
  r.part = part(i);
  r.partTotal = partTotal(i);
  r.setPart = setPart(i);
  r.setTotal = setTotal(i);
  r.setRef = setRefs[i];
  r.flags = flags[i];
  return r;
}

std::vector<ArchiveRow> SubBlock::rows() const {
  std::vector<ArchiveRow> out;
  out.reserve(count());
  for (std::size_t i = 0; i < count(); ++i) out.push_back(row(i));
  return out;
}

std::string SubBlock::messageID(std::size_t i) const {
  const std::string_view local = midLocals_[i];
  const std::string_view domain = midDomains_[i];
  std::string id;
  id.reserve(local.size() + domain.size());
  id.append(local).append(domain);
  return id;
}

void SubBlock::markComplete(const std::unordered_set<std::int64_t>& numbersOfCompleteSets) {
  // Flags are matched to numbers by index, so a flags column of another length is left alone
  // rather than indexed past its end.
  if (numbersOfCompleteSets.empty() || numbers.empty() || flags.size() != numbers.size()) return;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbersOfCompleteSets.count(numbers[i]) != 0) flags[i].insert(ArchiveFlags::complete);
  }
}

}  // namespace plimsa
