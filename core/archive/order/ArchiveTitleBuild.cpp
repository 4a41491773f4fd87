// The title build itself: runs of sorted entries, their merge into titles, and the
// assembly of the file from its scratch parts. The order tables are in ArchiveTitleOrders.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <queue>
#include <unordered_map>

#include "core/base/Clock.h"
#include "core/archive/format/ArchiveError.h"
#include "core/archive/format/ArchiveSubBlock.h"
#include "core/archive/format/ColumnCodec.h"
#include "core/archive/format/ArchiveUnitCounts.h"
#include "core/archive/order/ArchiveSortKey.h"
#include "core/archive/order/ArchiveTitleBuilder.h"
#include "core/archive/order/ArchiveTitleFile.h"
#include "core/archive/order/LittleEndian.h"
#include "core/archive/order/SortFileCalls.h"
#include "core/archive/read/ArchiveReadSource.h"
#include "core/archive/read/ConcurrentFor.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/text/Decimal.h"
#include "core/headers/LikelyTitle.h"

namespace plimsa {
namespace {

using TitleEntry = ArchiveTitleBuilder::Entry;
// Flipping the sign bit makes signed values sort correctly as unsigned keys: -1 becomes
// 0x7FFFFFFFFFFFFFFF and 0 becomes 0x8000000000000000, one above it.
constexpr std::uint64_t topBit = 0x8000000000000000ULL;
// Merged entries between two looks at pause and progress.
constexpr std::int64_t pauseEvery = 1048576;

// Removes the scratch folder on every way out of a build.
struct ScratchFolder {
  std::filesystem::path path;
  // Uses the overload that reports through an error code: an exception leaving a destructor while
  // another one unwinds would end the process.
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// The one order of entries, used both to sort a run and to merge the runs, which has to agree. The
// hash brings the posts of a title together; the number lists them ascending within it.
bool before(const TitleEntry& a, const TitleEntry& b) noexcept {
  if (a.hash != b.hash) return a.hash < b.hash;
  return a.number < b.number;
}

// Has to name the columns that addEntries reads, since a scan is asked for these alone.
ArchiveColumns titleColumns() {
  return {ArchiveColumn::kind, ArchiveColumn::setRef, ArchiveColumn::flags,   ArchiveColumn::part, ArchiveColumn::setPart,
          ArchiveColumn::date, ArchiveColumn::bytes,  ArchiveColumn::subject, ArchiveColumn::from};
}

using SetTable = std::unordered_map<std::int64_t, std::unordered_map<std::int64_t, ArchiveSetAggregate>>;

// A unit's rows with the columns of titleColumns(): rows given as an array are decoded with
// those alone (the others would double the unit's heap for nothing).
SubBlock titleRowsOf(std::int64_t base, const ArchiveUnitRows& rows) {
  // Rows already held as columns pass through as they are. An array takes a round trip through
  // encode and decode, so that addEntries meets a single form of rows.
  if (rows.storage() == ArchiveUnitRows::Storage::sub) return rows.subBlock();
  ArchiveColumns wanted = titleColumns();
  wanted.insert(ArchiveColumn::present);
  const Bytes bytes = ArchiveSubBlock::encode(rows.rowArray(), base, ColumnCodec::stored);
  return ArchiveSubBlock::decodeColumns(bytes, base, "stretch " + decimal(base), wanted);
}

// Appends one entry for each listed row; `sets` may lack the block, and then the entries are made
// without set totals.
void addEntries(std::vector<TitleEntry>& out, const SubBlock& rows, const SetTable& sets, std::int64_t block) {
  const auto table = sets.find(block);
  const bool hasSets = table != sets.end() && !table->second.empty();
  for (std::size_t i = 0; i < rows.count(); ++i) {
    if (!ArchiveListed::isListed(rows.kinds[i], rows.setRefs[i])) continue;
    const ArchiveSetAggregate* set = nullptr;
    // The lookup is skipped for rows that announce fewer than two parts and fewer than two files.
    // The table is keyed by lead article, so a member that is not the lead finds nothing and
    // passes a null set.
    if (hasSets && (rows.partTotal(i) >= 2 || rows.setTotal(i) >= 2)) {
      const auto found = table->second.find(rows.numbers[i]);
      if (found != table->second.end()) set = &found->second;
    }
    out.push_back(ArchiveTitleBuilder::entry(rows.numbers[i], rows.flags[i].rawValue, rows.dates[i], rows.bytes[i],
                                             rows.setTotal(i), set, rows.subjects[i], rows.froms[i]));
  }
}

// a + b, held at the ends of the 64-bit range: run files are read back from disk, and a
// damaged one must not make the sums overflow.
std::int64_t clampedPlus(std::int64_t a, std::int64_t b) noexcept {
  // A sum overflows only when both values have the same sign, so the sign of b tells which end was
  // passed: INT64_MAX plus 1 stays INT64_MAX, INT64_MIN plus -1 stays INT64_MIN.
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

// The running sums of the title being merged.
struct OpenTitle {
  std::uint64_t hash = 0;
  std::int64_t posts = 0;
  // The first entry always replaces dateMin, while dateMax never falls below 0.
  std::int64_t dateMin = INT64_MAX, dateMax = 0, bytes = 0, partsSeen = 0, partsTotal = 0;
  std::int64_t fileTotal = 0, filesSeen = 0, filesComplete = 0, par2 = 0, archives = 0;
  // The lowest value there is, so the first entry added always becomes rep.
  std::int64_t repDate = INT64_MIN;
  TitleEntry rep;

  // Clears the sums and takes over the hash alone; the entry itself still has to go through add().
  void open(const TitleEntry& e) {
    *this = OpenTitle{};
    hash = e.hash;
  }
  void add(const TitleEntry& e) {
    ++posts;
    bytes = clampedPlus(bytes, e.bytes);
    partsSeen = clampedPlus(partsSeen, e.partsSeen);
    partsTotal = clampedPlus(partsTotal, e.partsTotal);
    fileTotal += e.fileTotal;
    filesSeen += e.filesSeen;
    filesComplete += e.filesComplete;
    par2 += e.par2;
    archives += e.archives;
    dateMin = std::min(dateMin, e.dateMin);
    dateMax = std::max(dateMax, e.dateMax);
    // Entries arrive by ascending number, so with >= the highest number wins among equal dates: of
    // posts 10 and 12 with one date, 12 represents the title.
    if (e.dateMax >= repDate) {
      rep = e;
      repDate = e.dateMax;
    }
  }
  // The share of parts seen, scaled by the share of files seen. With 90 of 100 parts and 4 files
  // seen of 5 announced this gives 0.9 * 4 / 5 = 0.72. Taking the larger file count for m keeps
  // the second factor at 1 or less, and the outer minimum holds back a part count above its total.
  // No parts or no files give 0.
  double completeness() const noexcept {
    const std::int64_t m = std::max(fileTotal, filesSeen);
    if (partsTotal <= 0 || m <= 0) return 0;
    const double share = static_cast<double>(partsSeen) / static_cast<double>(partsTotal);
    return std::min(1.0, share * static_cast<double>(filesSeen) / static_cast<double>(m));
  }
  // Reads the finished sums, so it may be called only after the title's last entry was added.
  ArchiveTitleBuilder::KeysRecord keys() const noexcept {
    ArchiveTitleBuilder::KeysRecord k;
    k.date = static_cast<std::uint64_t>(dateMax) ^ topBit;
    k.size = static_cast<std::uint64_t>(bytes) ^ topBit;
    // A title sorts by the name its row shows: a post alone is listed as its own row; the row
    // of several shows the title as its newest post names it.
    k.name0 = posts >= 2 ? rep.name0 : rep.own0;
    k.name1 = posts >= 2 ? rep.name1 : rep.own1;
    k.pname[0] = rep.pname0, k.pname[1] = rep.pname1, k.pname[2] = rep.pname2, k.pname[3] = rep.pname3;
    k.pnameHash = rep.pnameHash;
    k.pemail[0] = rep.pemail0, k.pemail[1] = rep.pemail1, k.pemail[2] = rep.pemail2, k.pemail[3] = rep.pemail3;
    k.pemailHash = rep.pemailHash;
    k.completeness = ArchiveSortKey::ratioKey(completeness());
    return k;
  }
  // Filled by position: the values have to stay in the order in which ArchiveTitleTotals declares
  // its fields.
  ArchiveTitleTotals totals() const noexcept {
    return {rep.number, posts, dateMin, dateMax, bytes, partsSeen, partsTotal, fileTotal, filesSeen, filesComplete,
            par2, archives};
  }
};

}  // namespace

// ---- Scratch files

ArchiveTitleBuilder::Appender::Appender(std::filesystem::path url)
    : url_(std::move(url)), fd_(SortFileCalls::open(url_, O_WRONLY | O_CREAT | O_TRUNC, 0644)) {
  buffer_.reserve(bufferBytes);
}

// Splits the input at the buffer's end, so a span of any length passes through a buffer of fixed
// size. The buffer is flushed as soon as it is full; otherwise the next round would find no room,
// take nothing and loop forever.
void ArchiveTitleBuilder::Appender::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t room = bufferBytes - std::min(buffer_.size(), bufferBytes);
    const std::size_t take = std::min(room, bytes.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    // Counts bytes accepted, including those still buffered, so written() is the logical end of
    // the file; assemble() pads and checks by it.
    written_ += static_cast<std::int64_t>(take);
    bytes = bytes.subspan(take);
    if (buffer_.size() >= bufferBytes) flush();
  }
}

template <class T>
void ArchiveTitleBuilder::Appender::put(T value) {
  std::uint8_t bytes[sizeof(T)];
  LittleEndian::put(bytes, value);
  append(bytes);
}
// The template's body is in this file, so other files can link to put() for just the types
// instantiated here.
template void ArchiveTitleBuilder::Appender::put<std::uint64_t>(std::uint64_t);
template void ArchiveTitleBuilder::Appender::put<std::int64_t>(std::int64_t);
template void ArchiveTitleBuilder::Appender::put<std::uint32_t>(std::uint32_t);

void ArchiveTitleBuilder::Appender::flush() {
  if (buffer_.empty()) return;
  // Where the buffered bytes begin: with 5000 bytes accepted and 1000 of them buffered, they go to
  // offset 4000.
  const auto at = written_ - static_cast<std::int64_t>(buffer_.size());
  SortFileCalls::writeAt(fd_.get(), buffer_, at, SortFileCalls::nameOf(url_));
  buffer_.clear();
}

// Flushes first, as the system cannot sync bytes that are still in the buffer.
void ArchiveTitleBuilder::Appender::sync() {
  flush();
  SortFileCalls::sync(fd_.get(), SortFileCalls::nameOf(url_));
}

// Maps a scratch file as records of `stride` bytes. A counted file starts with an 8-byte record
// count, as makeRuns() writes it; any other file holds as many records as fit its length, and a
// shorter rest at the end is ignored. A stride of 0 is raised to 1, so the divisions stay defined.
ArchiveTitleBuilder::Mapped::Mapped(const std::filesystem::path& url, std::size_t stride, bool counted)
    : file_(std::make_unique<SortFileCalls::MappedFile>(url, counted ? 8 : 0)),
      base_(file_->data()),
      stride_(std::max<std::size_t>(stride, 1)) {
  const std::size_t length = file_->size();
  if (!counted) {
    count_ = static_cast<std::int64_t>(length / stride_);
    return;
  }
  offset_ = 8;
  const auto stored = LittleEndian::read<std::int64_t>(base_);
  // Dividing the length avoids the overflow that multiplying a damaged count could cause. Room for
  // 10 records refuses a stored count of 11, while a smaller count than the room allows is
  // accepted.
  if (stored < 0 || static_cast<std::uint64_t>(stored) > (length - 8) / stride_) {
    throw ArchiveError::damaged(SortFileCalls::nameOf(url) + ": count");
  }
  count_ = stored;
}

ArchiveTitleBuilder::Mapped::~Mapped() = default;

// Gives back the memory of the records before `below`, which the caller has finished reading. This
// keeps a long sequential read from holding the whole file in memory.
void ArchiveTitleBuilder::Mapped::release(std::int64_t below) noexcept {
  // In steps of at least 1 MiB, so that the calls stay rare beside the records read.
  constexpr std::size_t step = std::size_t{1} << 20;
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (below <= 0 || base_ == nullptr) return;
  // Rounded down to a whole page, so the page holding the next record stays. With 4096-byte pages,
  // 1050000 finished bytes become 1048576, just enough for a first step. The minimum lets a caller
  // pass an index beyond the end, as assemble() does with its last piece.
  const std::size_t end = std::min(file_->size(), offset_ + static_cast<std::size_t>(below) * stride_) / page * page;
  if (end < released_ + step) return;
  // The mapping is private and read-only: dropped pages come back from the file unchanged.
  ::madvise(const_cast<std::uint8_t*>(base_) + released_, end - released_, MADV_DONTNEED);
  // Stays a multiple of the page size, which madvise requires of its start address. The call's
  // result is ignored, because a failure costs memory and not correctness.
  released_ = end;
}

// Writes 15 words of 8 bytes, 120 in all. Their order is the record's format: decode() lists the
// same fields in the same order, and a change to one needs the same change to the other.
void ArchiveTitleBuilder::KeysRecord::encode(std::uint8_t* out) const noexcept {
  const std::uint64_t words[15] = {date,      size,      name0,     name1,     pname[0],  pname[1],  pname[2],    pname[3],
                                   pnameHash, pemail[0], pemail[1], pemail[2], pemail[3], pemailHash, completeness};
  for (std::size_t i = 0; i < 15; ++i) LittleEndian::put(out + 8 * i, words[i]);
}

ArchiveTitleBuilder::KeysRecord ArchiveTitleBuilder::KeysRecord::decode(const std::uint8_t* in) noexcept {
  KeysRecord k;
  std::uint64_t* words[15] = {&k.date,      &k.size,      &k.name0,     &k.name1,     &k.pname[0],
                              &k.pname[1],  &k.pname[2],  &k.pname[3],  &k.pnameHash, &k.pemail[0],
                              &k.pemail[1], &k.pemail[2], &k.pemail[3], &k.pemailHash, &k.completeness};
  for (std::size_t i = 0; i < 15; ++i) *words[i] = LittleEndian::read<std::uint64_t>(in + 8 * i);
  return k;
}

// ---- The build

ArchiveTitleBuilder::ArchiveTitleBuilder(ArchiveReadSource& source, std::filesystem::path folder)
    : source_(source), folder_(std::move(folder)) {}

ArchiveTitleBuild ArchiveTitleBuilder::run(const std::function<bool()>& pause,
                                           const std::function<void(double)>& progress) {
  return build(pause, progress);
}

// Empty functions mean that the build is never paused and reports nothing.
ArchiveTitleBuild ArchiveTitleBuilder::buildFile() { return build(nullptr, nullptr); }

// Works in four stages: sorted runs, their merge into titles, one table per sort order, and the
// assembled file. Reported shares follow them: runs reach 0.7, the merge 0.85, and the orders go
// on from 0.875 in steps of 0.025. A pause or an exception leaves the target file as it was, since
// that is replaced by the rename near the end, and the scratch folder goes either way, so a later
// build starts from the beginning.
ArchiveTitleBuild ArchiveTitleBuilder::build(const std::function<bool()>& pause,
                                             const std::function<void(double)>& progress) {
  const auto start = std::chrono::steady_clock::now();
  const auto report = [&](double share) {
    if (progress) progress(share);
  };
  const auto asked = [&] { return pause && pause(); };
  // Taken before the units, so if the source changes in between, the file carries the earlier mark
  // and does not claim the newer state.
  const auto mark = source_.mark();
  const auto units = source_.units();

  const auto scratch = buildFolder();
  {
    std::error_code ignored;
    // A folder left behind by a build that was cut off would make the mkdir below fail.
    std::filesystem::remove_all(scratch, ignored);
  }
  if (::mkdir(scratch.c_str(), 0755) < 0) throw ArchiveError::fromErrno(errno, std::string("create folder ") + buildFolderName);
  // Created only once the folder exists. On success file.part has been moved out before this
  // removes the rest.
  const ScratchFolder cleanup{scratch};

  const std::size_t width = workers > 0 ? static_cast<std::size_t>(workers)
                                        : std::min<std::size_t>(Executors::processorCount(), 4);
  // Runs of whole units, each closed by the unit that brings it to runRows or to its share of
  // memoryRows.
  const std::int64_t closeAt = std::min(runRows, memoryRows / static_cast<std::int64_t>(width));
  std::vector<std::vector<ArchiveUnit>> runs;
  std::vector<std::int64_t> runSizes;
  std::int64_t allRows = 0;
  for (const auto& unit : units) {
    const auto rows = unit.counts.listed();
    // The size is tested before the unit is added, so a run can pass the limit by part of one
    // unit. With a limit of 100 and units of 60 rows, a run takes two units, 120 rows, and the
    // third opens the next run.
    if (runs.empty() || runSizes.back() >= closeAt) {
      runs.emplace_back();
      runSizes.push_back(0);
    }
    runs.back().push_back(unit);
    runSizes.back() += rows;
    allRows += rows;
  }

  ArchiveTitleBuild result;
  std::vector<std::filesystem::path> runFiles;
  std::int64_t rowsDone = 0;
  // At most `width` runs are in memory at a time. Pause is asked between these groups and not
  // inside one, so a stop waits for the group under way.
  for (std::size_t first = 0; first < runs.size(); first += width) {
    if (asked()) return {.paused = true};
    const std::size_t last = std::min(runs.size(), first + width);
    const std::vector<std::vector<ArchiveUnit>> group(runs.begin() + static_cast<std::ptrdiff_t>(first),
                                                      runs.begin() + static_cast<std::ptrdiff_t>(last));
    const auto made = makeRuns(group, static_cast<std::int64_t>(first));
    runFiles.insert(runFiles.end(), made.begin(), made.end());
    for (std::size_t r = first; r < last; ++r) rowsDone += runSizes[r];
    // The maximum avoids a division by zero when no unit lists any rows.
    report(static_cast<double>(rowsDone) * 0.7 / static_cast<double>(std::max<std::int64_t>(allRows, 1)));
  }
  result.runs = static_cast<std::int64_t>(runFiles.size());

  const auto merged = mergeRuns(scratch, runFiles, pause, progress);
  // mergeRuns() asks only at intervals, so the question is put once more before the orders begin.
  if (merged.paused || asked()) return {.runs = result.runs, .paused = true};
  result.members = merged.members;
  result.titles = merged.titles;
  result.multi = merged.multi;

  const auto& orders = ArchiveSortOrders::allCases;
  for (std::size_t k = 0; k < orders.size(); ++k) {
    writeOrder(scratch, orders[k], merged.titles, orderChunk);
    report(0.875 + 0.025 * static_cast<double>(k));
    // Not asked after the last order: little but the assembly remains, and stopping there would
    // throw away the whole build.
    if (k + 1 < orders.size() && asked()) {
      result.paused = true;
      return result;
    }
  }
  assemble(scratch, merged.titles, merged.members, merged.multi, markHash(mark));
  const auto part = scratch / "file.part";
  const auto target = folder_ / ArchiveTitleFile::fileName;
  // Rename replaces the old file in one step, so a reader opening the name gets the old file or
  // the new one, never a mixture. It works only within one file system, so the scratch folder has
  // to be on the same one as the target.
  if (std::rename(part.c_str(), target.c_str()) < 0) {
    throw ArchiveError::io(errno, std::string("rename ") + ArchiveTitleFile::fileName);
  }
  // Comes after the rename, since it is the folder that records the new name.
  ArchiveFiles::syncFolder(folder_);
  result.seconds = steadySecondsSince(start);
  return result;
}

// Builds one sorted run file for each list of units, side by side, and returns the paths in the
// order of the lists. `first` is the number of the group's first run, which keeps file names apart
// between groups: a group starting at 4 writes run-4, run-5 and so on.
std::vector<std::filesystem::path> ArchiveTitleBuilder::makeRuns(const std::vector<std::vector<ArchiveUnit>>& runs,
                                                                 std::int64_t first) {
  // Serially: the set totals of every block the group touches.
  SetTable sets;
  for (const auto& run : runs) {
    for (const auto& unit : run) {
      const auto block = unit.blockID();
      // Several units can share a block; its sets are read just once. The table is complete before
      // the workers start and is only read by them, so it needs no lock.
      if (!sets.contains(block)) {
        auto& table = sets[block];
        for (const auto& set : source_.sets(block)) table[set.lead] = set;
      }
    }
  }
  // The rows that only the source's row call gives (held rows, units without a sealed block)
  // are read by the run that needs them, one unit at a time: read all at once beforehand, a
  // group's million rows doubled the build's heap. The row calls take turns.
  std::mutex rowsLock;
  const auto byRowCall = [](const ArchiveUnit& unit) { return unit.held || !unit.block; };
  const auto readRows = [&](const ArchiveUnit& unit) {
    ArchiveReadRows read;
    {
      // Held for the source's call alone; converting the rows below goes on in parallel.
      std::lock_guard held(rowsLock);
      read = source_.rows(unit);
    }
    SubBlock sub = titleRowsOf(unit.base, read.rows);
    sub.markComplete(unit.completeLate);
    return sub;
  };

  std::vector<std::filesystem::path> files;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    files.push_back(buildFolder() / ("run-" + decimal(first + static_cast<std::int64_t>(r))));
  }
  std::mutex lock;
  std::exception_ptr failure;
  // An exception is caught within its own run, so the other runs carry on to their end. The first
  // one caught is kept and thrown again in the calling thread.
  concurrentFor(runs.size(), [&](std::size_t r) {
    try {
      const auto& units = runs[r];
      // Sized once from the units' counts: growing by doubling would hold up to twice the run.
      std::vector<TitleEntry> entries;
      std::int64_t listed = 0;
      for (const auto& unit : units) listed += unit.counts.listed();
      entries.reserve(static_cast<std::size_t>(std::max<std::int64_t>(listed, 0)));
      for (std::size_t u = 0; u < units.size();) {
        if (byRowCall(units[u])) {
          addEntries(entries, readRows(units[u]), sets, units[u].blockID());
          ++u;
          continue;
        }
        // The longest stretch of units of one sealed block read by one scan.
        std::size_t end = u + 1;
        while (end < units.size() && !byRowCall(units[end]) && units[end].blockID() == units[u].blockID()) ++end;
        // A view into `units`, which must not change while the scan uses it.
        const std::span<const ArchiveUnit> stretch(units.data() + u, end - u);
        // The filter accepts everything, as the titles need all listed rows.
        auto scanned = source_.scan(stretch, titleColumns(), [](const TokenFilter&) { return true; });
        // Results are matched to units by position, and a result without rows adds no entries.
        for (std::size_t s = 0; s < scanned.size() && s < stretch.size(); ++s) {
          if (!scanned[s].rows) continue;
          scanned[s].rows->markComplete(stretch[s].completeLate);
          addEntries(entries, *scanned[s].rows, sets, stretch[s].blockID());
        }
        u = end;
      }
      std::sort(entries.begin(), entries.end(), before);
      Appender out(files[r]);
      // The count goes first, where Mapped expects it when mergeRuns() opens the run.
      out.put(static_cast<std::int64_t>(entries.size()));
      std::uint8_t record[entrySize];
      for (const auto& e : entries) {
        encode(e, record);
        out.append(record);
      }
      // Flushed inside the try, so a failed write is reported like any other failure. There is no
      // sync, because run files are dropped with the scratch folder.
      out.flush();
    } catch (...) {
      std::lock_guard held(lock);
      if (!failure) failure = std::current_exception();
    }
  }, runs.size());
  if (failure) std::rethrow_exception(failure);
  return files;
}

// Merges the sorted runs with a heap that holds the index of each run with entries left, while
// current[i] is that run's smallest unmerged entry. Posts of one title come out side by side, so
// one OpenTitle is enough. Entries with hashes A, A, B give starts 0, 2, 3, three members, two key
// records, and one multi and one totals record for title 0.
ArchiveTitleBuilder::Merged ArchiveTitleBuilder::mergeRuns(const std::filesystem::path& build,
                                                           const std::vector<std::filesystem::path>& runs,
                                                           const std::function<bool()>& pause,
                                                           const std::function<void(double)>& progress) {
  std::vector<std::unique_ptr<Mapped>> inputs;
  std::int64_t all = 0;
  for (const auto& run : runs) {
    inputs.push_back(std::make_unique<Mapped>(run, entrySize, true));
    all += inputs.back()->count();
  }
  Appender members(build / "members"), starts(build / "starts"), multi(build / "multi"), totals(build / "totals"),
      keys(build / "keys");

  std::vector<std::int64_t> next(inputs.size(), 0);
  std::vector<TitleEntry> current(inputs.size());
  const auto load = [&](std::size_t i) {
    current[i] = decode(std::span<const std::uint8_t, entrySize>(inputs[i]->record(next[i]), entrySize));
  };
  // The queue puts its largest element on top, so the comparison is turned round to bring up the
  // smallest entry.
  const auto later = [&](std::size_t a, std::size_t b) { return before(current[b], current[a]); };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i]->count() > 0) {
      load(i);
      heap.push(i);
    }
  }

  Merged out;
  OpenTitle title;
  bool opened = false;
  std::uint8_t record[ArchiveTitleFile::totalsSize > KeysRecord::recordSize ? ArchiveTitleFile::totalsSize
                                                                              : KeysRecord::recordSize];
  // Writes out the open title; its position among the titles is the number that multi stores.
  const auto close = [&] {
    // Titles are numbered from 0 in 32 bits, so 4294967295 is the last number that fits.
    if (out.titles > 0xFFFFFFFFLL) throw ArchiveError::badRows("titles: more than 4294967296 titles");
    title.keys().encode(record);
    keys.append({record, KeysRecord::recordSize});
    // A title of one post gets a key record but no totals. The multi and totals files grow
    // together, so their records match by position.
    if (title.posts >= 2) {
      multi.put(static_cast<std::uint32_t>(out.titles));
      ArchiveTitleFile::encodeTotals(title.totals(), record);
      totals.append({record, static_cast<std::size_t>(ArchiveTitleFile::totalsSize)});
      ++out.multi;
    }
    ++out.titles;
  };
  while (!heap.empty()) {
    const std::size_t i = heap.top();
    heap.pop();
    // Copied, because load(i) overwrites current[i]. The index also has to leave the heap before
    // that, as changing an entry the heap still orders by would break its order.
    const TitleEntry e = current[i];
    if (++next[i] < inputs[i]->count()) {
      load(i);
      heap.push(i);
    }
    inputs[i]->release(next[i]);
    // The flag marks the first entry, as its hash might equal the 0 of an unused title. The old
    // title is closed before open() clears its sums.
    if (!opened || e.hash != title.hash) {
      if (opened) close();
      starts.put(static_cast<std::uint64_t>(out.members));
      title.open(e);
      opened = true;
    }
    members.put(e.number);
    title.add(e);
    ++out.members;
    if (out.members % pauseEvery == 0) {
      // Returns without flushing, since a paused build drops these files.
      if (pause && pause()) return {.paused = true};
      if (progress) progress(0.7 + 0.15 * static_cast<double>(out.members) / static_cast<double>(std::max<std::int64_t>(all, 1)));
    }
  }
  if (opened) close();
  // One start more than there are titles: title t owns the members from starts[t] up to starts[t +
  // 1]. Without any entries the file holds a single 0.
  starts.put(static_cast<std::uint64_t>(out.members));
  for (auto* appender : {&members, &starts, &multi, &totals, &keys}) appender->flush();
  return out;
}

// Joins the scratch parts into file.part in the order of the layout. The header can come first
// here, unlike in a file written in place, because the file gets its final name only when it is
// whole.
void ArchiveTitleBuilder::assemble(const std::filesystem::path& build, std::int64_t titles, std::int64_t members,
                                   std::int64_t multi, std::uint64_t markHash) {
  const auto layout = ArchiveTitleFile::Layout::of(static_cast<std::uint64_t>(titles), static_cast<std::uint64_t>(members),
                                                   static_cast<std::uint64_t>(multi));
  if (!layout || titles < 0 || members < 0 || multi < 0) throw ArchiveError::badRows("titles: counts out of range");
  Appender file(build / "file.part");
  std::uint8_t header[ArchiveTitleFile::headerSize];
  ArchiveTitleFile::encodeHeader(header, LikelyTitle::rulesVersion, static_cast<std::uint64_t>(titles),
                                 static_cast<std::uint64_t>(members), static_cast<std::uint64_t>(multi), markHash);
  file.append(header);
  static constexpr std::uint8_t zeros[8]{};
  // Copies one part and pads it with zeros up to `end`, where the next section starts. A part that
  // is already longer gets no padding and fails the check that follows.
  const auto appendPart = [&](const std::string& name, std::int64_t end) {
    // With a stride of 1 the records are bytes, so count() is the part's length.
    Mapped part(build / name, 1, false);
    constexpr std::int64_t piece = std::int64_t{4} << 20;
    for (std::int64_t at = 0; at < part.count(); at += piece) {
      file.append({part.record(at), static_cast<std::size_t>(std::min(piece, part.count() - at))});
      part.release(at + piece);
    }
    while (file.written() < end) file.append({zeros, static_cast<std::size_t>(std::min<std::int64_t>(8, end - file.written()))});
    if (file.written() != end) {
      throw ArchiveError::badRows("titles: " + name + " is " + decimal(file.written()) + " bytes, not " +
                                  decimal(end));
    }
  };
  appendPart("starts", layout->membersAt);
  appendPart("members", layout->multiAt);
  appendPart("multi", layout->totalsAt);
  appendPart("totals", layout->ordersAt);
  const auto& orders = ArchiveSortOrders::allCases;
  for (std::size_t k = 0; k < orders.size(); ++k) {
    // The end of order k: the first ends one stride after ordersAt, the second two strides after
    // it.
    appendPart("order-" + std::string(ArchiveSortOrders::word(orders[k])),
               layout->ordersAt + static_cast<std::int64_t>(k + 1) * layout->orderStride);
  }
  // On disk before the rename, so a crash never leaves a title file with a hollow body.
  file.sync();
  // Compares the bytes really accepted with the length the layout promises, which the checks of
  // the single sections do not cover.
  if (file.written() != layout->length) {
    throw ArchiveError::badRows("titles: file is " + decimal(file.written()) + " bytes, not " +
                                decimal(layout->length));
  }
}

}  // namespace plimsa
