// The rows the crash tests' child writer stores, so the test can tell what each committed
// block must hold. Iteration i stages a window of block i % kBlocks and seals that block,
// so every block is sealed again and again with its old rows merged in.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/archive/format/ArchiveRow.h"
#include "core/archive/format/ArchiveSetTotals.h"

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

// The set totals the child saves in iteration i (its "sets" mode): totals of sets of block
// i % kSetBlocks, some new and most saved before, in numbers that vary from 1 to 60.
inline constexpr std::int64_t kSetBlocks = 2;
inline std::vector<ArchiveSetAggregate> setsOf(std::int64_t iteration) {
  std::vector<ArchiveSetAggregate> sets;
  const std::int64_t block = iteration % kSetBlocks;
  const std::int64_t count = 1 + (iteration * 13) % 60;
  for (std::int64_t j = 0; j < count; ++j) {
    ArchiveSetAggregate a;
    a.lead = block * 65536 + ((iteration * 37 + j * 101) % 3000) * 7;
    a.partsSeen = iteration + j;
    a.partsTotal = 40;
    a.files = 1 + j % 9;
    a.bytes = iteration * 1000 + j;
    a.complete = (iteration + j) % 3 == 0;
    a.dateLo = 1'700'000'000 + iteration;
    a.dateHi = a.dateLo + j;
    a.firstNumber = a.lead;
    a.lastNumber = a.lead + j;
    a.filesComplete = j % 4;
    a.key = static_cast<std::uint64_t>(iteration * 1'000'003 + j);
    sets.push_back(a);
  }
  return sets;
}

// The totals of block b after the first `iterations` iterations saved: the last one of each lead.
inline std::vector<ArchiveSetAggregate> setTotals(std::int64_t block, std::int64_t iterations) {
  std::map<std::int64_t, ArchiveSetAggregate> byLead;
  for (std::int64_t i = 0; i < iterations; ++i) {
    for (const auto& a : setsOf(i)) {
      if (a.lead / 65536 == block) byLead[a.lead] = a;
    }
  }
  std::vector<ArchiveSetAggregate> out;
  for (const auto& [lead, a] : byLead) out.push_back(a);
  return out;
}

}  // namespace plimsa::crash
