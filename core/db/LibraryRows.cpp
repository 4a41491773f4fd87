/*
 * Judges a set's gone state from its stored counts; the two tests exclude each other, and both are
 * false without gone parts.
 */
#include "core/db/LibraryRows.h"

namespace plimsa {

bool isGone(const SetRow& s) noexcept {
  const std::int64_t data = s.filesSeen - s.par2Files;
  return s.goneParts > 0 && (s.goneParts >= s.partsSeen || (data > 0 && s.deadFiles >= data));
}

bool isPartlyGone(const SetRow& s) noexcept {
  const std::int64_t data = s.filesSeen - s.par2Files;
  return s.goneParts > 0 && s.goneParts < s.partsSeen && (data <= 0 || s.deadFiles < data);
}

}  // namespace plimsa
