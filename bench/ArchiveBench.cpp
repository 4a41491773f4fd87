// ArchiveSeal and ArchiveScan: one million rows of the built-in server's synthetic stream
// (realistic subjects, posters, message-ids, sizes and counters) sealed into blocks of a
// header archive on disk, each seal appended to its pack, flushed and committed; then
// every sub-block of every block read back and decoded. Single core. Reports rows per
// second both ways and the bytes per header on disk (packs and index together).
// ArchiveCodecs: one block's worth of the same rows encoded and decoded with each codec,
// without the disk: the figures the archive's standard codec was chosen by.
#include <benchmark/benchmark.h>
#include <time.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchArchive.h"
#include "bench/BenchFolder.h"
#include "bench/CpuTime.h"
#include "bench/SimdPaths.h"
#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/format/ArchiveSubBlock.h"
#include "core/archive/read/ArchiveList.h"
#include "core/archive/read/ArchiveSearch.h"
#include "core/archive/read/ArchiveStoreSource.h"
#include "core/archive/store/ArchiveStore.h"
#include "tests/support/SyntheticRows.h"
#include "testsupport/SyntheticArchive.h"

namespace {

using namespace plimsa;

constexpr std::int64_t kRows = 1'000'000;

// The stream's rows, made once (the subject rules take longer than the archive itself).
const std::vector<ArchiveRow>& streamRows() {
  static const auto rows = test::syntheticRows(test::busyStream(kRows), 1, kRows);
  return rows;
}

// The same rows with the parts real groups vary in: message-ids from posting tools (random
// local parts, a few domains) and article sizes that differ from post to post.
const std::vector<ArchiveRow>& variedRows() {
  static const auto rows = [] {
    auto out = streamRows();
    static const char* const kDomains[] = {"@powerpost2000AA.local>", "@ngPost.com>", "@JBinUp.local>",
                                           "@news.example.invalid>"};
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed] {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      return seed;
    };
    for (auto& row : out) {
      std::string id = "<";
      for (int i = 0; i < 24; ++i) id += kAlphabet[next() % 62];
      row.messageID = id + kDomains[(row.number / 480) % 4];
      row.bytes = 700'000 + static_cast<std::int64_t>(next() % 60'000);
      row.lines = row.bytes / 130;
    }
    return out;
  }();
  return rows;
}

std::filesystem::path benchFolder(const std::string& name) {
  const auto folder = bench::runFolder(name);
  std::filesystem::remove_all(folder);
  return folder;
}

// The bytes of the files directly in `folder`.
std::int64_t filesBytes(const std::filesystem::path& folder) {
  std::int64_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) total += static_cast<std::int64_t>(entry.file_size());
  }
  return total;
}

// The stream's rows cut into blocks, ready to be handed to seals.
std::vector<std::pair<std::int64_t, std::vector<ArchiveRow>>> blocksOfRows() {
  const auto& rows = streamRows();
  std::vector<std::pair<std::int64_t, std::vector<ArchiveRow>>> blocks;
  for (std::size_t i = 0; i < rows.size();) {
    const std::int64_t id = ArchiveBlock::id(rows[i].number);
    auto& block = blocks.emplace_back(id, std::vector<ArchiveRow>()).second;
    while (i < rows.size() && ArchiveBlock::id(rows[i].number) == id) block.push_back(rows[i++]);
  }
  return blocks;
}

// Seals every block into the store; gives the number of blocks.
int sealAll(ArchiveStore& store, std::vector<std::pair<std::int64_t, std::vector<ArchiveRow>>> blocks) {
  for (auto& [id, rows] : blocks) store.seal(id, {}, std::move(rows));
  return static_cast<int>(blocks.size());
}

ColumnCodec codecOf(const benchmark::State& state) { return static_cast<ColumnCodec>(state.range(0)); }

void ArchiveSeal(benchmark::State& state) {
  streamRows();
  const auto codec = codecOf(state);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto folder = benchFolder("seal");
    ArchiveStore::Options options;
    options.codec = codec;
    auto store = std::make_unique<ArchiveStore>(folder, "0123456789abcdef0123456789abcdef", 1, false, options);
    auto blocks = blocksOfRows();
    state.ResumeTiming();
    benchmark::DoNotOptimize(sealAll(*store, std::move(blocks)));
    state.PauseTiming();
    store.reset();
    bytes = filesBytes(folder);
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetLabel(std::string(ColumnCodecs::name(codec)));
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  state.counters["bytes_per_header"] = static_cast<double>(bytes) / kRows;
}

void ArchiveScan(benchmark::State& state) {
  const auto codec = codecOf(state);
  const auto folder = benchFolder("scan");
  ArchiveStore::Options options;
  options.codec = codec;
  {
    ArchiveStore writer(folder, "0123456789abcdef0123456789abcdef", 1, false, options);
    sealAll(writer, blocksOfRows());
  }
  ArchiveStore store(folder, "0123456789abcdef0123456789abcdef", 1, true, options);
  const auto blocks = store.blocks();
  std::int64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    for (const auto& info : blocks) {
      const auto header = store.readHeader(info);
      for (int i = 0; i < ArchiveBlock::subBlocks; ++i) {
        const SubBlock sub = store.readSubBlock(info, i, header);
        rows += static_cast<std::int64_t>(sub.count());
        benchmark::DoNotOptimize(sub.subjects.bytes.data());
      }
    }
  }
  if (rows != kRows) state.SkipWithError("not every row came back");
  state.SetLabel(std::string(ColumnCodecs::name(codec)));
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  state.counters["bytes_per_header"] = static_cast<double>(filesBytes(folder)) / kRows;
  std::filesystem::remove_all(folder);
}

// One full block (65536 rows) encoded and decoded in memory.
void ArchiveCodecs(benchmark::State& state) {
  const auto codec = codecOf(state);
  const auto& all = state.range(1) != 0 ? variedRows() : streamRows();
  const std::vector<ArchiveRow> rows(all.begin() + 65535, all.begin() + 65535 + 65536);  // block 1
  Bytes block;
  std::int64_t encoded = 0, decoded = 0;
  double encodeSeconds = 0, decodeSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    block = ArchiveBlock::encode(1, rows, codec);
    encodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    encoded += static_cast<std::int64_t>(rows.size());
    start = std::chrono::steady_clock::now();
    const auto header = ArchiveBlock::Header::parse(block, static_cast<std::int64_t>(block.size()), 1);
    for (int i = 0; i < ArchiveBlock::subBlocks; ++i) {
      decoded += static_cast<std::int64_t>(ArchiveBlock::subBlock(i, block, header).count());
    }
    decodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetLabel(std::string(ColumnCodecs::name(codec)) + (state.range(1) != 0 ? " varied" : " stream"));
  state.counters["bytes_per_header"] = static_cast<double>(block.size()) / static_cast<double>(rows.size());
  state.counters["encode_rows_per_s"] = static_cast<double>(encoded) / encodeSeconds;
  state.counters["decode_rows_per_s"] = static_cast<double>(decoded) / decodeSeconds;
}

void codecs(benchmark::internal::Benchmark* b) {
  for (const auto codec : {ColumnCodec::zstd, ColumnCodec::brotli, ColumnCodec::zlib, ColumnCodec::lzma,
                           ColumnCodec::lz4, ColumnCodec::stored}) {
    b->Arg(static_cast<int>(codec));
  }
}

BENCHMARK(ArchiveSeal)->Apply(codecs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ArchiveScan)->Apply(codecs)->Unit(benchmark::kMillisecond)->UseRealTime();
void codecsAndRows(benchmark::internal::Benchmark* b) {
  for (const int varied : {0, 1}) {
    for (const auto codec : {ColumnCodec::zstd, ColumnCodec::brotli, ColumnCodec::zlib, ColumnCodec::lzma,
                             ColumnCodec::lz4, ColumnCodec::stored}) {
      b->Args({static_cast<int>(codec), varied});
    }
  }
}

BENCHMARK(ArchiveCodecs)->Apply(codecsAndRows)->Unit(benchmark::kMillisecond);

}  // namespace

// ArchiveListScan: the archive list's flag filter over every row of a 10,000,000-row
// synthetic archive, on one core and on all of them; the units' rows are decoded once
// beforehand and served from memory (eight distinct stretches in turn), so the figures are
// the list's own work. ArchiveSearch: a two-word search over a sealed archive of 10,000,000
// wordy rows on disk (about 6 % of subjects not plain ASCII), read through the store's own
// read source as a list's search reads it; reports rows per second of wall time and per
// second of processor time (all threads).
namespace {

constexpr std::int64_t kArchiveRows = 10'000'000;

class DecodedSource : public ArchiveReadSource {
 public:
  DecodedSource() : synthetic_(kArchiveRows, 0, false) {
    for (std::int64_t s = 0; s < 8; ++s) {
      cycle_.emplace_back(unitSubBlock(s * 8192, ArchiveUnitRows(testsupport::SyntheticArchive::stretch(s * 8192))));
    }
    units_ = synthetic_.units();
  }
  std::vector<ArchiveUnit> units() override { return units_; }
  ArchiveReadRows rows(const ArchiveUnit& unit) override { return {cycle_[(unit.base >> 13) % 8], 0}; }
  std::vector<ArchiveSetAggregate> sets(std::int64_t) override { return {}; }
  std::vector<ArchiveStore::Range> covered(std::int64_t from, std::int64_t to) override {
    return synthetic_.covered(from, to);
  }
  std::vector<std::int64_t> mark() override { return synthetic_.mark(); }
  std::int64_t rowCount() const {
    std::int64_t n = 0;
    for (const auto& unit : units_) n += static_cast<std::int64_t>(cycle_[(unit.base >> 13) % 8].count());
    return n;
  }

 private:
  testsupport::SyntheticArchiveSource synthetic_;
  std::vector<ArchiveUnitRows> cycle_;
  std::vector<ArchiveUnit> units_;
};

void ArchiveListScan(benchmark::State& state) {
  static DecodedSource source;
  const std::shared_ptr<ArchiveReadSource> shared(&source, [](ArchiveReadSource*) {});
  ArchiveListFilter filter;
  filter.completeOnly = true;
  filter.classes = 2;  // complete pictures
  std::int64_t shown = 0;
  for (auto _ : state) {
    ArchiveList list(shared, filter);
    for (std::int64_t p = 0; p < list.total(); p += 4096) shown += static_cast<std::int64_t>(list.numbers(p, p + 4096).size());
  }
  benchmark::DoNotOptimize(shown);
  state.counters["rows_per_s"] = benchmark::Counter(
      static_cast<double>(source.rowCount()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void ArchiveSearch(benchmark::State& state) {
  const auto folder = bench::keptArchive(kArchiveRows);
  auto store = std::make_shared<ArchiveStore>(folder, bench::kArchiveLibraryID, 1, true);
  const auto source = std::make_shared<ArchiveStoreSource>(store);
  std::int64_t rows = 0;
  for (const auto& info : store->blocks()) rows += store->readHeader(info).rows;
  const auto width = static_cast<std::size_t>(state.range(0));
  std::int64_t found = 0, decoded = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double started = processSeconds();
    plimsa::ArchiveSearch search(source, ArchiveSearchQuery("beach sunset", std::nullopt), std::nullopt, width);
    search.finish();
    cpu += processSeconds() - started;
    found += search.found();
    decoded += search.work().rowsDecoded;
  }
  benchmark::DoNotOptimize(found);
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows) * iterations, benchmark::Counter::kIsRate);
  state.counters["rows_per_cpu_s"] = static_cast<double>(rows) * iterations / cpu;
  state.counters["rows_decoded"] = static_cast<double>(decoded) / iterations;
  state.counters["rows"] = static_cast<double>(rows);
  bench::reportSimdPath(state, "ArchiveSearch");
}

// ArchiveSearchColumns: the columns a search unpacks for every sub-block it reads (subjects,
// numbers, kinds, set references, flags), and nothing else, from every sub-block of the
// search's archive on one thread, into one kept sub-block as a search's reader does; the
// blocks' bytes are read from disk beforehand. What reading sealed sub-blocks costs a search
// before it matches anything, so that a codec's or a level's read cost shows apart from the
// search's. Reports rows and raw subject megabytes per processor second of the thread.
void ArchiveSearchColumns(benchmark::State& state) {
  const auto folder = bench::keptArchive(kArchiveRows);
  ArchiveStore store(folder, bench::kArchiveLibraryID, 1, true);
  std::vector<Bytes> blocks;
  for (const auto& info : store.blocks()) blocks.push_back(store.readBytes(info));
  constexpr ArchiveColumns searched{ArchiveColumn::subject, ArchiveColumn::present, ArchiveColumn::kind,
                                    ArchiveColumn::setRef, ArchiveColumn::flags};
  SubBlock kept;
  ArchiveSubBlock::Scratch scratch;
  std::int64_t rows = 0, subjectBytes = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double started = bench::threadCpuSeconds();
    for (const Bytes& block : blocks) {
      const auto header = ArchiveBlock::Header::parse(block, static_cast<std::int64_t>(block.size()), std::nullopt);
      for (int i = 0; i < ArchiveBlock::subBlocks; ++i) {
        if (header.subs[static_cast<std::size_t>(i)].length < 1) continue;
        const std::int64_t base = header.id * ArchiveBlock::span + i * ArchiveSubBlock::span;
        ArchiveSubBlock::decodeColumnsInto(kept, ArchiveBlock::subBlockBytes(i, block, header), base, "bench", searched,
                                           scratch);
        rows += static_cast<std::int64_t>(kept.count());
        subjectBytes += static_cast<std::int64_t>(kept.subjects.bytes.size());
        benchmark::DoNotOptimize(kept.subjects.bytes.data());
      }
    }
    cpu += bench::threadCpuSeconds() - started;
  }
  state.counters["rows_per_cpu_s"] = static_cast<double>(rows) / cpu;
  state.counters["subject_MB_per_cpu_s"] = static_cast<double>(subjectBytes) / cpu / 1e6;
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}

BENCHMARK(ArchiveListScan)->ThreadRange(1, 8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ArchiveSearchColumns)->Unit(benchmark::kMillisecond);
// Argument: how many groups of units run at once (1: one core; 0: one per processor).
BENCHMARK(ArchiveSearch)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
