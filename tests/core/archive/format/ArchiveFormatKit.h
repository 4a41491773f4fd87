// Helpers of the archive format's tests: rows by number and the error a step throws.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/format/ArchiveError.h"

namespace plimsa::test {

inline ArchiveRow rowAt(std::int64_t n, std::int64_t date = 0, ArchiveFlags flags = {}) {
  ArchiveRow r;
  r.number = n;
  r.date = date;
  r.flags = flags;
  return r;
}

// The ArchiveError `f` throws; a failure of the test when it throws none.
inline ArchiveError errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ArchiveError& e) {
    return e;
  }
  ADD_FAILURE() << "no ArchiveError";
  return ArchiveError::diskFull();
}

}  // namespace plimsa::test
