// SubjectColumnCodecs: the subject column of whole sub-blocks (what a search unpacks for
// every row) packed with each candidate codec and setting, and unpacked again. Two sets of
// rows: the search benchmark's wordy archive (64 sub-blocks; about 6 % of subjects not plain
// ASCII) and the built-in server's synthetic stream (the header fetch's rows, 1,000,000).
// Reports stored bytes per row and unpacking speed in raw megabytes and rows per processor
// second of the calling thread. Dictionaries are trained on other rows of the same kind than
// those packed, as one kept in the archive or built into the program would be.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <lz4hc.h>
#include <zdict.h>
#include <zstd.h>

#include <map>
#include <string>
#include <vector>

#include "bench/CpuTime.h"
#include "core/archive/format/ArchiveSubBlock.h"
#include "core/archive/format/ColumnCodec.h"
#include "core/archive/format/ColumnCoding.h"
#include "testsupport/SyntheticArchive.h"
#include "tests/support/SyntheticRows.h"

namespace {

using namespace plimsa;

// One sub-block's subjects run together by ByteColumn::append, as the bytes a codec is given. The
// row count is kept beside them because the per-row figures divide by it and it isn't read back
// out of the bytes.
struct SubjectColumn {
  Bytes raw;
  std::size_t rows = 0;
};

// The first two members are filled from the same rows with the same grouping, so entry i of both
// covers the same sub-block.
struct ColumnSet {
  std::vector<SubjectColumn> columns;
  std::vector<std::vector<ArchiveRow>> subBlocks;  // the same rows, for their other columns
  std::vector<std::string> trainingSubjects;  // other rows, for dictionaries
};

// Splits rows into sub-blocks by their number: numbers span - 1 and span land in groups 0 and 1.
// The map puts the groups in ascending order, and rows keep their given order within one. A group
// exists only once a row falls into it, so no part is empty, which SubjectColumnSmallCodecs relies
// on when it takes part.front().
std::vector<std::vector<ArchiveRow>> subBlocksOf(const std::vector<ArchiveRow>& rows) {
  std::map<std::int64_t, std::vector<ArchiveRow>> byBase;
  for (const ArchiveRow& row : rows) byBase[row.number / ArchiveSubBlock::span].push_back(row);
  std::vector<std::vector<ArchiveRow>> out;
  for (auto& [base, part] : byBase) out.push_back(std::move(part));
  return out;
}

std::vector<SubjectColumn> columnsOf(const std::vector<ArchiveRow>& rows) {
  std::map<std::int64_t, SubjectColumn> byBase;
  for (const ArchiveRow& row : rows) {
    // The key must stay the same as in subBlocksOf, or the two members of a ColumnSet would no
    // longer line up.
    auto& column = byBase[row.number / ArchiveSubBlock::span];
    ByteColumn::append(row.subject, column.raw);
    ++column.rows;
  }
  std::vector<SubjectColumn> out;
  for (auto& [base, column] : byBase) out.push_back(std::move(column));
  return out;
}

// Built at the first call and kept for the rest of the process, so the benchmark rows that follow
// share one set and don't pay for making it again.
const ColumnSet& wordySet() {
  static const ColumnSet set = [] {
    ColumnSet s;
    std::vector<ArchiveRow> rows;
    for (std::int64_t id = 0; id < 8; ++id) {
      auto block = testsupport::SyntheticArchive::wordyBlock(id);
      rows.insert(rows.end(), std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
    }
    s.columns = columnsOf(rows);
    s.subBlocks = subBlocksOf(rows);
    // Blocks 40 to 43 lie apart from the packed blocks 0 to 7. A dictionary trained on the packed
    // subjects themselves would make the stored size look better than it could be on new rows.
    for (std::int64_t id = 40; id < 44; ++id) {
      for (const auto& row : testsupport::SyntheticArchive::wordyBlock(id)) s.trainingSubjects.push_back(row.subject);
    }
    return s;
  }();
  return set;
}

const ColumnSet& streamSet() {
  static const ColumnSet set = [] {
    ColumnSet s;
    const auto rows = test::syntheticRows(test::busyStream(1'200'000), 1, 1'200'000);
    // Needs at least 1,000,000 rows from the stream. Those after the first million become the
    // training subjects, so the two parts never share a row.
    const std::vector<ArchiveRow> packed(rows.begin(), rows.begin() + 1'000'000);
    s.columns = columnsOf(packed);
    s.subBlocks = subBlocksOf(packed);
    for (std::size_t i = 1'000'000; i < rows.size(); ++i) s.trainingSubjects.push_back(rows[i].subject);
    return s;
  }();
  return set;
}

// The values travel as the benchmark's second argument and index kNames, so a new kind has to be
// added at the same place in both.
enum Kind { brotli4 = 0, lz4Fast, lz4hc, zstdPlain, zstdDict };

// A dictionary of `size` bytes trained on the set's other subjects.
std::string trainedDictionary(const ColumnSet& set, std::size_t size) {
  // The trainer takes the samples end to end in one buffer, with their lengths in a separate array
  // in the same order.
  std::string samples;
  std::vector<std::size_t> sizes;
  for (const auto& subject : set.trainingSubjects) {
    samples += subject;
    sizes.push_back(subject.size());
  }
  std::string dictionary(size, '\0');
  const std::size_t made = ZDICT_trainFromBuffer(dictionary.data(), dictionary.size(), samples.data(), sizes.data(),
                                                 static_cast<unsigned>(sizes.size()));
  // When training fails the dictionary is empty, and the dict_bytes counter shows 0 for that row.
  if (ZDICT_isError(made)) return {};
  dictionary.resize(made);
  return dictionary;
}

// Packs every column once before the benchmark loop, then unpacks them all in each iteration. The
// level reaches only lz4hc and the two zstd kinds; the other kinds ignore the argument.
void SubjectColumnCodecs(benchmark::State& state) {
  const bool stream = state.range(0) != 0;
  const auto kind = static_cast<Kind>(state.range(1));
  const int level = static_cast<int>(state.range(2));
  // The argument is in KiB: 16 becomes 16,384 bytes. Kinds without a dictionary pass 0.
  const auto dictionaryBytes = static_cast<std::size_t>(state.range(3)) << 10;
  const ColumnSet& set = stream ? streamSet() : wordySet();

  std::string dictionary;
  // Both stay null unless the kind is zstdDict, and the zstd branches below choose the plain or
  // the dictionary call by that.
  ZSTD_CDict* cdict = nullptr;
  ZSTD_DDict* ddict = nullptr;
  if (kind == zstdDict) {
    dictionary = trainedDictionary(set, dictionaryBytes);
    // The level is fixed here, since ZSTD_compress_usingCDict takes none of its own.
    cdict = ZSTD_createCDict(dictionary.data(), dictionary.size(), level);
    ddict = ZSTD_createDDict(dictionary.data(), dictionary.size());
  }
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_DCtx* dctx = ZSTD_createDCtx();

  std::vector<Bytes> packed;
  std::size_t rows = 0, raw = 0, stored = 0;
  const double packStart = bench::threadCpuSeconds();
  for (const auto& column : set.columns) {
    rows += column.rows;
    raw += column.raw.size();
    Bytes out;
    switch (kind) {
      case brotli4: out = ColumnCompression::compress(column.raw, ColumnCodec::brotli).bytes; break;
      case lz4Fast: out = ColumnCompression::compress(column.raw, ColumnCodec::lz4).bytes; break;
      case lz4hc: {
        // The bound is the largest size LZ4 can produce for this input, so packing can't run out
        // of room; the buffer is cut to the real size afterwards.
        out.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(column.raw.size()))));
        const int n = LZ4_compress_HC(reinterpret_cast<const char*>(column.raw.data()), reinterpret_cast<char*>(out.data()),
                                      static_cast<int>(column.raw.size()), static_cast<int>(out.size()), level);
        out.resize(static_cast<std::size_t>(n));
        break;
      }
      case zstdPlain:
      case zstdDict: {
        out.resize(ZSTD_compressBound(column.raw.size()));
        const std::size_t n =
            cdict ? ZSTD_compress_usingCDict(cctx, out.data(), out.size(), column.raw.data(), column.raw.size(), cdict)
                  : ZSTD_compressCCtx(cctx, out.data(), out.size(), column.raw.data(), column.raw.size(), level);
        out.resize(ZSTD_isError(n) ? 0 : n);
        break;
      }
    }
    stored += out.size();
    packed.push_back(std::move(out));
  }
  const double packSeconds = bench::threadCpuSeconds() - packStart;

  // Kept across columns and iterations so that their memory can be reused, rather than timing a
  // fresh allocation for each column.
  Bytes back;
  ColumnScratch scratch;
  std::size_t unpacked = 0;
  double seconds = 0;
  for (auto _ : state) {
    const double start = bench::threadCpuSeconds();
    for (std::size_t i = 0; i < packed.size(); ++i) {
      const Bytes& column = set.columns[i].raw;
      // The raw size must be set before unpacking, because the LZ4 and zstd calls take back.size()
      // as the room they may write to.
      back.resize(column.size());
      switch (kind) {
        case brotli4: ColumnCompression::decompressInto(packed[i], ColumnCodec::brotli, column.size(), back, &scratch); break;
        case lz4Fast:
        case lz4hc:
          LZ4_decompress_safe(reinterpret_cast<const char*>(packed[i].data()), reinterpret_cast<char*>(back.data()),
                              static_cast<int>(packed[i].size()), static_cast<int>(back.size()));
          break;
        case zstdPlain:
        case zstdDict:
          if (ddict) {
            ZSTD_decompress_usingDDict(dctx, back.data(), back.size(), packed[i].data(), packed[i].size(), ddict);
          } else {
            ZSTD_decompressDCtx(dctx, back.data(), back.size(), packed[i].data(), packed[i].size());
          }
          break;
      }
      // This check is how a failed unpack shows, as the LZ4 and zstd results aren't read. It runs
      // inside the timed span, so the decode figures include one comparison of the raw bytes for
      // each kind alike. An error marks the run, but the rest of the pass still goes on.
      if (back != column) state.SkipWithError("unpacked bytes differ");
      unpacked += column.size();
    }
    seconds += bench::threadCpuSeconds() - start;
  }
  ZSTD_freeCCtx(cctx);
  ZSTD_freeDCtx(dctx);
  ZSTD_freeCDict(cdict);
  ZSTD_freeDDict(ddict);

  static const char* const kNames[] = {"brotli q4", "lz4", "lz4hc", "zstd", "zstd+dict"};
  state.SetLabel(std::string(stream ? "stream " : "wordy ") + kNames[kind]);
  state.counters["raw_per_row"] = static_cast<double>(raw) / static_cast<double>(rows);
  state.counters["stored_per_row"] = static_cast<double>(stored) / static_cast<double>(rows);
  state.counters["dict_bytes"] = static_cast<double>(dictionary.size());
  state.counters["decode_MB_per_cpu_s"] = static_cast<double>(unpacked) / seconds / 1e6;
  // unpacked counts every iteration while raw and rows count one pass, so their ratio is the
  // number of passes. Three passes over 1,000,000 rows in 0.5 s give 3 * 1,000,000 / 0.5 / 1e6 =
  // 6.
  state.counters["decode_Mrows_per_cpu_s"] =
      static_cast<double>(unpacked) / static_cast<double>(raw) * static_cast<double>(rows) / seconds / 1e6;
  state.counters["encode_MB_per_cpu_s"] = static_cast<double>(raw) / packSeconds / 1e6;
}

// Registers 13 settings for each of the two sets of rows, 26 in all. The arguments are set, kind,
// level and dictionary KiB, in the order SubjectColumnCodecs reads them.
void subjectCodecs(benchmark::internal::Benchmark* b) {
  for (const int stream : {0, 1}) {
    b->Args({stream, brotli4, 4, 0});
    b->Args({stream, lz4Fast, 0, 0});
    for (const int level : {9, 12}) b->Args({stream, lz4hc, level, 0});
    for (const int level : {3, 6, 9, 12, 19}) b->Args({stream, zstdPlain, level, 0});
    for (const int level : {9, 19}) {
      for (const int kib : {16, 64}) b->Args({stream, zstdDict, level, kib});
    }
  }
}

BENCHMARK(SubjectColumnCodecs)->Apply(subjectCodecs)->Unit(benchmark::kMillisecond);

// SubjectColumnSmallCodecs: the small columns a search unpacks beside the subjects of every
// sub-block (numbers, kinds, set references, flags), packed with one codec as the seal packs
// them: stored bytes per row and unpacking time per row.
void SubjectColumnSmallCodecs(benchmark::State& state) {
  const bool stream = state.range(0) != 0;
  const auto codec = static_cast<ColumnCodec>(state.range(1));
  const ColumnSet& set = stream ? streamSet() : wordySet();
  // The raw length is kept because decompressInto has to be told it.
  struct Packed {
    ColumnCompression::Compressed packed;
    std::size_t raw = 0;
  };
  std::vector<Packed> columns;
  std::size_t rows = 0, stored = 0;
  for (const auto& part : set.subBlocks) {
    // Division drops the remainder, so a first row numbered 3 * span + 7 gives the base 3 * span.
    const std::int64_t base = part.front().number / ArchiveSubBlock::span * ArchiveSubBlock::span;
    // Encoded with the stored codec so that a column's offset and length cut its plain bytes
    // straight out of the block, ready for the codec being measured.
    const Bytes plain = ArchiveSubBlock::encode(part, base, ColumnCodec::stored);
    const auto layout = ArchiveSubBlock::layout(plain, "bench", true);
    rows += part.size();
    for (const ArchiveColumn id : {ArchiveColumn::present, ArchiveColumn::kind, ArchiveColumn::setRef, ArchiveColumn::flags}) {
      const auto* c = layout.column(id);
      // A view into plain, which lasts only for this turn of the outer loop; only the packed
      // result and the length are kept.
      const ByteView raw(plain.data() + c->offset, c->length);
      columns.push_back({ColumnCompression::compress(raw, codec), raw.size()});
      stored += columns.back().packed.bytes.size();
    }
  }
  Bytes back;
  ColumnScratch scratch;
  double seconds = 0;
  for (auto _ : state) {
    const double start = bench::threadCpuSeconds();
    // Unpacks with the codec named in the packed result, not the one asked for.
    for (const auto& c : columns) ColumnCompression::decompressInto(c.packed.bytes, c.packed.codec, c.raw, back, &scratch);
    seconds += bench::threadCpuSeconds() - start;
  }
  state.SetLabel(std::string(stream ? "stream " : "wordy ") + std::string(ColumnCodecs::name(codec)));
  state.counters["stored_per_row"] = static_cast<double>(stored) / static_cast<double>(rows);
  // Time for all four columns together. seconds covers every iteration and rows only one pass,
  // hence both divisors: 0.02 s for 4 passes over 1,000,000 rows is 5 ns a row.
  state.counters["decode_ns_per_row"] =
      seconds * 1e9 / static_cast<double>(rows) / static_cast<double>(state.iterations());
}

BENCHMARK(SubjectColumnSmallCodecs)->ArgsProduct({{0, 1}, {5, 7, 6}})->Unit(benchmark::kMillisecond);

}  // namespace
