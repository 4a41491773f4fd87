#include "core/archive/format/ArchiveSetTotals.h"

#include <algorithm>

#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/format/ArchiveReader.h"

namespace plimsa {
namespace {

std::int64_t minus(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t plus(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t blockStart(std::int64_t block) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(block) * ArchiveBlock::span);
}

}  // namespace

std::int64_t ArchiveSetAggregate::completeFiles() const noexcept {
  const std::int64_t seen = std::max<std::int64_t>(files, 1);
  if (complete) return seen;
  return std::clamp<std::int64_t>(filesComplete, 0, seen);
}

Bytes ArchiveSetTotals::encode(std::int64_t block, std::span<const ArchiveSetAggregate> sets, ColumnCodec codec) {
  Bytes payload;
  payload.reserve(sets.size() * 16);
  auto column = [&](auto value) {
    for (std::size_t i = 0; i < sets.size(); ++i) Varint::append(ZigZag::encode(value(i)), payload);
  };
  column([&](std::size_t i) { return minus(sets[i].lead, i == 0 ? blockStart(block) : sets[i - 1].lead); });
  column([&](std::size_t i) { return sets[i].partsSeen; });
  column([&](std::size_t i) { return sets[i].partsTotal; });
  column([&](std::size_t i) { return sets[i].files; });
  column([&](std::size_t i) { return sets[i].bytes; });
  column([&](std::size_t i) { return sets[i].par2; });
  column([&](std::size_t i) { return sets[i].archives; });
  column([&](std::size_t i) -> std::int64_t { return sets[i].complete ? 1 : 0; });
  column([&](std::size_t i) { return minus(sets[i].dateLo, i == 0 ? 0 : sets[i - 1].dateLo); });
  column([&](std::size_t i) { return minus(sets[i].dateHi, sets[i].dateLo); });
  column([&](std::size_t i) { return minus(sets[i].firstNumber, sets[i].lead); });
  column([&](std::size_t i) { return minus(sets[i].lastNumber, sets[i].lead); });
  column([&](std::size_t i) { return sets[i].filesComplete; });
  Varint::append(keyScheme, payload);
  for (const ArchiveSetAggregate& set : sets) Varint::append(set.key, payload);

  const auto packed = ColumnCompression::compress(payload, codec);
  Bytes blob;
  blob.reserve(16 + packed.bytes.size());
  blob.push_back(ColumnCodecs::rawValue(packed.codec));
  Varint::append(sets.size(), blob);
  Varint::append(payload.size(), blob);
  blob.insert(blob.end(), packed.bytes.begin(), packed.bytes.end());
  return blob;
}

std::vector<ArchiveSetAggregate> ArchiveSetTotals::decode(ByteView blob, std::int64_t block) {
  const std::string where = "set totals of block " + archiveDecimal(block);
  ArchiveReader r(blob, where);
  const std::uint8_t codecByte = r.byte();
  const auto codec = ColumnCodecs::fromRaw(codecByte);
  if (!codec) throw ArchiveError::newerFormat(codecByte);
  const std::size_t n = r.count(maxSets);
  const std::size_t raw = r.count(maxRawLength);
  Bytes payload;
  try {
    payload = ColumnCompression::decompress(r.take(static_cast<std::int64_t>(r.remaining())), *codec, raw);
  } catch (const ColumnError& error) {
    if (error.kind() == ColumnError::Kind::unavailable) throw ArchiveError::codecUnavailable(codecByte);
    throw ArchiveError::damaged(where + ": does not unpack");
  }

  ArchiveReader p(payload, where);
  std::vector<ArchiveSetAggregate> sets(n);
  std::int64_t previous = blockStart(block);
  for (auto& s : sets) previous = s.lead = plus(previous, p.zigzag());
  for (auto& s : sets) s.partsSeen = p.zigzag();
  for (auto& s : sets) s.partsTotal = p.zigzag();
  for (auto& s : sets) s.files = p.zigzag();
  for (auto& s : sets) s.bytes = p.zigzag();
  for (auto& s : sets) s.par2 = p.zigzag();
  for (auto& s : sets) s.archives = p.zigzag();
  for (auto& s : sets) s.complete = p.zigzag() != 0;
  std::int64_t dateLo = 0;
  for (auto& s : sets) dateLo = s.dateLo = plus(dateLo, p.zigzag());
  for (auto& s : sets) s.dateHi = plus(s.dateLo, p.zigzag());
  for (auto& s : sets) s.firstNumber = plus(s.lead, p.zigzag());
  for (auto& s : sets) s.lastNumber = plus(s.lead, p.zigzag());
  // Totals of an older writer end here.
  if (p.atEnd()) {
    for (auto& s : sets) s.filesComplete = s.complete ? s.files : 0;
    return sets;
  }
  for (auto& s : sets) s.filesComplete = p.zigzag();
  if (p.atEnd()) return sets;
  const std::uint64_t scheme = p.varint();
  for (auto& s : sets) s.key = p.varint();
  if (scheme != keyScheme) {
    for (auto& s : sets) s.key = 0;
  }
  if (!p.atEnd()) p.fail(": bytes after the last column");
  return sets;
}

}  // namespace plimsa
