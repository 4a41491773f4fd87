// The rows the crash tests' child writer stores, so the test can tell what each committed
// block must hold. Iteration i stages a window of block i % kBlocks and seals that block,
// so every block is sealed again and again with its old rows merged in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/archive/format/ArchiveRow.h"

namespace plimsa::crash {

inline constexpr std::int64_t kBlocks = 5;
inline constexpr std::int64_t kWindow = 200;

inline std::int64_t blockOf(std::int64_t iteration) { return iteration % kBlocks; }
inline std::int64_t windowLo(std::int64_t iteration) {
  return blockOf(iteration) * 65536 + (iteration / kBlocks) * kWindow;
}

// The rows of iteration i's window: every third number, varied lengths so blocks differ.
inline std::vector<ArchiveRow> windowRows(std::int64_t iteration) {
  std::vector<ArchiveRow> rows;
  const std::int64_t lo = windowLo(iteration);
  for (std::int64_t n = lo; n < lo + kWindow; n += 3) {
    ArchiveRow r;
    r.number = n;
    r.date = 1'700'000'000 + n;
    r.bytes = 700'000 + n % 1000;
    r.lines = 5000;
    r.subject = "Crash test " + std::to_string(iteration) + " [" + std::to_string(n % 17) + "/17] - \"file" +
                std::to_string(n) + ".rar\" yEnc (1/" + std::to_string(n % 90 + 1) + ")";
    r.from = "writer" + std::to_string(n % 5) + "@crash.invalid";
    r.messageID = "<c" + std::to_string(n) + "@crash.invalid>";
    r.kind = static_cast<std::uint8_t>(ArchiveKind::part);
    r.part = 1;
    r.partTotal = static_cast<std::uint32_t>(n % 90 + 1);
    r.flags = ArchiveFlags::archive;
    rows.push_back(std::move(r));
  }
  return rows;
}

// Every row block b holds after the first `iterations` iterations committed.
inline std::vector<ArchiveRow> blockRows(std::int64_t block, std::int64_t iterations) {
  std::vector<ArchiveRow> rows;
  for (std::int64_t i = block; i < iterations; i += kBlocks) {
    auto w = windowRows(i);
    rows.insert(rows.end(), w.begin(), w.end());
  }
  return rows;
}

}  // namespace plimsa::crash
