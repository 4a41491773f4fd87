// The set totals of one block as the index keeps them (the blob of the sets_b table):
// the running totals of every set whose lead post lies in the block, sorted by lead.
//
//   codec byte | varint n (at most 65536) | varint raw length (at most 64 MiB) | payload
//
// The payload, compressed with the codec, is twelve columns of n zigzag varints: lead
// (from the block's first number, then from the previous lead), partsSeen, partsTotal,
// files, bytes, par2, archives, complete (1 or 0), dateLo (from the previous dateLo),
// dateHi - dateLo, firstNumber - lead, lastNumber - lead, filesComplete; then the run keys:
// a varint key scheme and n varints of the key (0 for none); then the run states: a varint
// state scheme (2) and per set a varint 0 (none) or its state's length in bytes followed by
// its state (ArchiveRunState:
// fileTotal, filesComplete, the file numbers as a count and ascending gaps, the files as a
// count and per file its key as 8 little-endian bytes, lead - set lead, total, first - lead,
// last - first, dateLo - set dateLo, dateHi - dateLo, and its parts as 0 for every part from
// 1 to total or 1, a count and ascending gaps). Totals of an older writer end after
// lastNumber, after filesComplete or after the keys, or keep their states under scheme 1:
// per set a varint 0 (none) or 1 followed by its state, with no length.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/archive/format/ArchiveRunState.h"
#include "core/archive/format/ColumnCodec.h"

namespace plimsa {

// The running totals of one set (a run of posts led by the post at `lead`).
struct ArchiveSetAggregate {
  std::int64_t lead = 0;
  std::int64_t partsSeen = 0;
  std::int64_t partsTotal = 0;
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  std::int64_t par2 = 0;
  std::int64_t archives = 0;
  bool complete = false;
  std::int64_t dateLo = 0;
  std::int64_t dateHi = 0;
  std::int64_t firstNumber = 0;
  std::int64_t lastNumber = 0;
  // The files with every part seen. Totals written before it was kept read it as every file
  // when the set is complete and as none otherwise.
  std::int64_t filesComplete = 0;
  // The key new posts of the set are matched by (the set key, or the file key of a set of
  // one file without a file counter), under ArchiveSetTotals::keyScheme; 0 when unknown (totals
  // of an older writer or of another scheme, sets made elsewhere than by a fetch).
  std::uint64_t key = 0;
  // The assembling fetch's state of the set when these totals were saved; none when not
  // kept (totals of an older writer, sets made elsewhere than by a fetch).
  std::shared_ptr<const ArchiveRunState> runs;

  // filesComplete held within 0 and the files seen, and every file when the set is complete.
  std::int64_t completeFiles() const noexcept;

  friend bool operator==(const ArchiveSetAggregate& a, const ArchiveSetAggregate& b) noexcept;
};

// The run states of one blob's totals, unpacked and checked once and then read set by set: a
// reader that takes up a few of a block's thousands of sets builds only their states.
struct ArchiveSetStates {
  std::int64_t block = 0;
  std::string where;  // "set totals of block <id>", for a damaged state's sentence
  RawBytes payload;
  std::vector<std::int64_t> leads;  // every set's, ascending
  std::vector<std::size_t> at;      // where each one's state starts in the payload; npos for none
  std::vector<std::size_t> ends;    // and where it ends
  // Where the blob holds totals of `lead` among `leads`, or none.
  std::optional<std::size_t> indexOf(std::int64_t lead) const;
  // The state of `set` (totals of this blob, at `index`), none where it keeps none. Throws
  // ArchiveError damaged for a damaged state of a blob whose states keep their lengths.
  std::shared_ptr<const ArchiveRunState> of(std::size_t index, const ArchiveSetAggregate& set) const;
};

namespace ArchiveSetTotals {

inline constexpr std::uint64_t maxSets = 65536;
inline constexpr std::uint64_t maxRawLength = std::uint64_t{64} << 20;
// How the keys are made from subjects and posters: a change to that changes this, so that
// keys stored before read as unknown.
inline constexpr std::uint64_t keyScheme = 1;
// How run states are written; states of scheme 1 (an older writer's) are read too, and those
// of another scheme read as none.
inline constexpr std::uint64_t stateScheme = 2;

// The blob of a block's aggregates (sorted by lead by the caller).
Bytes encode(std::int64_t block, std::span<const ArchiveSetAggregate> sets, ColumnCodec codec);
// The aggregates back. Throws ArchiveError damaged ("set totals of block <id>: ..."),
// newerFormat (an unknown codec byte) or codecUnavailable. With `wanted`, only the run
// states of the sets it holds wanted are kept (the others read as none, though checked all
// the same): a reader after a few sets' states does not build thousands.
std::vector<ArchiveSetAggregate> decode(ByteView blob, std::int64_t block,
                                        const std::function<bool(const ArchiveSetAggregate&)>& wanted = {});

// The aggregates without their run states (none of them kept), for a reader after the sets'
// totals and keys: the payload is unpacked only as far as the keys, and the states after them,
// most of a busy block's bytes, are neither unpacked nor checked. Throws as decode for damage
// before the states' start.
std::vector<ArchiveSetAggregate> decodeWithoutStates(ByteView blob, std::int64_t block);
// What a read without run states found of where they start in the payload: the keys end
// there. No scheme for totals of an older writer, which keep none.
struct StatesPlace {
  std::vector<std::int64_t> leads;  // every set's, as stored
  std::optional<std::uint64_t> keyScheme;
  std::size_t at = 0;
};
// The same, and where the states start.
std::vector<ArchiveSetAggregate> decodeWithoutStates(ByteView blob, std::int64_t block, StatesPlace& place);
// The states of a blob's totals, found without reading them where they keep their lengths:
// each is checked when `of` reads it (a reader after a few of thousands reads only those), and
// every one of an older writer's here, as decode checks it. Throws as decode for damage found.
// With `place`, from a read without states of the same blob, the columns before them are
// not read again.
ArchiveSetStates decodeStates(ByteView blob, std::int64_t block, const StatesPlace* place = nullptr);

// Where `lead` is among ascending `leads`, or none: guessed (guessedLowerBound), as a block's
// leads lie spread over its numbers and a reach's blocks' leads are cold.
std::optional<std::size_t> findLead(std::span<const std::int64_t> leads, std::int64_t lead) noexcept;

}  // namespace ArchiveSetTotals

}  // namespace plimsa
