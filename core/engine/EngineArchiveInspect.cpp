// The engine's archive operations, third part: inspecting an archive without changing it:
// building and checking sort orders, statistics, date pages, the search count with its
// plain-scan check, and taking the archive's text posts into the library. All of them open
// the archive read-only and read it on the engine's blocking pool.
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/archive/store/LibraryArchiveSink.h"
#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/order/ArchiveSortFile.h"
#include "core/archive/order/ArchiveSortFileView.h"
#include "core/archive/order/ArchiveSortKey.h"
#include "core/archive/order/ArchiveSorts.h"
#include "core/archive/read/ArchiveList.h"
#include "core/archive/read/ArchiveSearch.h"
#include "core/archive/read/ArchiveStoreSource.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/archive/store/RefiledFacts.h"
#include "core/base/CRC32.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/PlimsaError.h"
#include "core/base/text/Decimal.h"
#include "core/db/Database.h"
#include "core/engine/Engine.h"
#include "core/engine/EngineArchiveWords.h"
#include "core/refresh/archive/ArchiveIngest.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// Positions read per step by allNumbers and by the reference scan of archiveSortCheck. A stop is
// noticed between steps, so a larger value makes a cancel wait longer. A list of 150000 rows is
// read as 0 to 65536, 65536 to 131072 and 131072 to 150000, the upper end left out.
constexpr std::int64_t kStretch = 65536;
// archiveSearch notes the seconds passed once this many matches are found; a search that ends with
// fewer leaves firstPage unset.
constexpr std::int64_t kFirstPage = 200;

// Turns the polled flag into an exception, so a stop unwinds the work on the pool. It has to be
// called between units of work; a unit already begun runs to its end.
void stopIf(const Offload::CancelCheck& cancelled) {
  if (cancelled()) throw Cancelled();
}

// Every post class, complete or not, without dates: the whole list.
ArchiveListFilter wholeList(bool ascending) {
  ArchiveListFilter filter;
  filter.classes = 0x0f;
  filter.ascending = ascending;
  return filter;
}

// The list's numbers at every position, a stretch at a time.
std::vector<std::int64_t> allNumbers(ArchiveList& list, const Offload::CancelCheck& cancelled,
                                     const std::function<void(double)>& share) {
  std::vector<std::int64_t> numbers;
  const std::int64_t total = list.total();
  numbers.reserve(static_cast<std::size_t>(total));
  // An empty list skips the loop, so the division by total below never meets 0.
  for (std::int64_t lo = 0; lo < total; lo += kStretch) {
    stopIf(cancelled);
    const auto part = list.numbers(lo, std::min(lo + kStretch, total));
    numbers.insert(numbers.end(), part.begin(), part.end());
    // The callback may be empty, as in the search check, which passes {}.
    if (share) share(static_cast<double>(std::min(lo + kStretch, total)) / static_cast<double>(total));
  }
  return numbers;
}

// One row of the order that archiveSortCheck works out for itself. Rows compare by key, then by
// the bytes of text, then by number, so two rows with equal keys still have one fixed order and
// the result can be compared position by position.
struct ReferenceEntry {
  std::uint64_t key = 0;
  std::vector<std::uint8_t> text;
  std::int64_t number = 0;
};

// The archive's text posts of a run of rows; `fallback` carries the date of the last dated
// row across runs, for the rows whose date did not read.
std::vector<TextPost> textPostsOf(const std::vector<ArchiveRow>& rows, std::int64_t& fallback) {
  std::vector<TextPost> posts;
  for (const auto& row : rows) {
    // Rows of every kind move the fallback, not just text posts, and it moves before the post is
    // made. Rows dated 100, unreadable and 200 hand on 100, 100 and 200.
    if (!row.flags.contains(ArchiveFlags::unknownDate)) fallback = row.date;
    if (row.kind == static_cast<std::uint8_t>(ArchiveKind::text)) posts.push_back(ArchiveIngest::textPost(row, fallback));
  }
  return posts;
}

// A block's rows with the newer sizes of those the server filed again.
std::vector<ArchiveRow> withNewerSizes(ArchiveStore& store, std::int64_t block, std::vector<ArchiveRow> rows) {
  // Reads only the facts for the block's own number range and applies them to the rows in place;
  // rows is taken by value, so the caller's move avoids a copy. It reads the store, so its callers
  // run it on the pool.
  RefiledFacts::read(store, ArchiveBlock::firstNumber(block), ArchiveBlock::lastNumber(block)).apply(rows);
  return rows;
}

}  // namespace

// ---- Sort orders

Task<ArchiveSortBuild> Engine::buildArchiveOrder(std::int64_t group, ArchiveSortOrder order,
                                                 std::optional<std::int64_t> runRows, CancelToken token,
                                                 ArchiveWorkProgress progress) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  // Shared rather than unique, because the source made on the pool takes the store too while the
  // builder still asks it for its folder.
  std::shared_ptr<ArchiveStore> store = co_await openArchive(group, true);
  co_return co_await Offload::run(
      [store = std::move(store), order, runRows, progress](const Offload::CancelCheck& cancelled) {
        ArchiveStoreSource source(store);
        ArchiveSortBuilder builder(source, store->folder(), order);
        // Without a value the builder keeps its own run length. A given value is raised to at
        // least 1, so 0 or -5 becomes 1.
        if (runRows) builder.runRows = std::max<std::int64_t>(*runRows, 1);
        // A stop pauses the build: its finished runs stay for the next build.
        auto build = builder.run([&] { return cancelled(); }, [&](double share) { tell(progress, share); });
        // A paused build comes back as an ordinary result, so it is turned into Cancelled here;
        // otherwise the caller would take an unfinished order for a finished one.
        if (build.paused) throw Cancelled();
        return build;
      },
      token, executors_->offload());
}

// Tells how far the preparing of an order has come, by asking the same registry that fetchArchive
// hands its prepare requests to. The registry goes by folder, so the folder is worked out first;
// the archive itself is not opened. A group without an archive row, or with one not in the ready
// state, gives nullopt.
Task<std::optional<double>> Engine::archiveOrderPreparing(std::int64_t group, SetSort sort) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  const auto row = co_await db->perform([group](Database& d) { return d.archiveGroup(group); });
  if (!row || row->state != "ready") co_return std::nullopt;
  const fs::path folder = co_await Offload::run(
      [row = *row](const Offload::CancelCheck&) { return readyArchiveFolder(row); }, {}, executors_->offload());
  co_return registries_->sorts.preparing(folder, ArchiveSortOrders::fromSetSort(sort));
}

// Checks a finished order file against an order sorted in memory from the archive's rows. The work
// has three parts, each a third of the progress: reading through the file newest first, building
// the reference, and reading through the file oldest first. The reference keeps an entry for each
// row of the list, so memory grows with the archive.
Task<ArchiveSortCheck> Engine::archiveSortCheck(std::int64_t group, ArchiveSortOrder order, CancelToken token,
                                                ArchiveWorkProgress progress) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  std::shared_ptr<ArchiveStore> store = co_await openArchive(group, true);
  co_return co_await Offload::run(
      [store = std::move(store), order, progress](const Offload::CancelCheck& cancelled) {
        auto source = std::make_shared<ArchiveStoreSource>(store);
        std::shared_ptr<const ArchiveSortFile> file = ArchiveSortFile::open(store->folder(), order);
        // A missing file is an error and not a failed check, since there is nothing to compare.
        if (!file) throw PlimsaError::invalid(EngineArchiveWords::orderNotMade(std::string(ArchiveSortOrders::word(order))));

        ArchiveSortCheck check;
        auto start = Steady::now();
        ArchiveList newest(source, wholeList(false));
        const bool attached = newest.attach(ArchiveSortFileView::maker(file));
        check.openSeconds = steadySecondsSince(start);
        check.rows = newest.total();
        // The cast gives null when the list has no sorted view or one of another type; fileRows
        // and deltaRows then keep their initial values.
        if (const auto* view = dynamic_cast<const ArchiveSortFileView*>(newest.sorted())) {
          check.fileRows = view->fileRows();
          check.deltaRows = view->deltaRows();
        }
        // A file that does not attach ends the check early: the caller gets the row counts and the
        // opening time, with attached and equal left at their initial values.
        if (!attached) return check;
        check.attached = true;

        start = Steady::now();
        const auto read = allNumbers(newest, cancelled, [&](double s) { tell(progress, s / 3); });
        check.readSeconds = steadySecondsSince(start);

        start = Steady::now();
        // A second list over the same source with no order file attached, so the reference does
        // not depend on the file under test. The order its rows arrive in does not matter, as they
        // are sorted below.
        ArchiveList plain(source, wholeList(false));
        std::vector<ReferenceEntry> entries;
        entries.reserve(static_cast<std::size_t>(plain.total()));
        for (std::int64_t lo = 0; lo < plain.total(); lo += kStretch) {
          stopIf(cancelled);
          for (const auto& row : plain.unitRows(lo, std::min(lo + kStretch, plain.total()))) {
            auto key = archiveSortKey(row, order);
            entries.push_back({key.key, std::move(key.text), row.row.number});
          }
          tell(progress, (1 + static_cast<double>(lo + kStretch) / static_cast<double>(plain.total())) / 3);
        }
        // The number as last key makes the order total, which std::sort needs here because it does
        // not keep equal entries in place. Entries (5, a, 9), (5, a, 7) and (4, b, 12) come out as
        // numbers 12, 7, 9.
        std::sort(entries.begin(), entries.end(), [](const ReferenceEntry& a, const ReferenceEntry& b) {
          if (a.key != b.key) return a.key < b.key;
          if (const int c = compareBytes(a.text, b.text); c != 0) return c < 0;
          return a.number < b.number;
        });
        check.referenceSeconds = steadySecondsSince(start);

        // The reference is ascending, so the newest-first reading must be its mirror image: with 3
        // rows, read[0] is held against entries[2]. The sizes are compared first, which keeps both
        // indexes in range.
        bool newestHolds = read.size() == entries.size();
        for (std::size_t i = 0; newestHolds && i < read.size(); ++i) {
          newestHolds = read[i] == entries[entries.size() - 1 - i].number;
        }
        // The oldest-first pass runs only when the first comparison held, and equal is set only
        // inside it. So equal means that both directions agree with the reference, not just one.
        if (newestHolds) {
          ArchiveList oldest(source, wholeList(true));
          if (oldest.attach(ArchiveSortFileView::maker(file))) {
            const auto ascending = allNumbers(oldest, cancelled, [&](double s) { tell(progress, (2 + s) / 3); });
            check.equal = ascending.size() == entries.size();
            for (std::size_t i = 0; check.equal && i < ascending.size(); ++i) {
              check.equal = ascending[i] == entries[i].number;
            }
          }
        }
        tell(progress, 1);
        return check;
      },
      token, executors_->offload());
}

// ---- Statistics and date pages

Task<ArchiveStats> Engine::archiveStats(std::int64_t group, CancelToken token, ArchiveWorkProgress progress) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  std::shared_ptr<ArchiveStore> store = co_await openArchive(group, true);
  auto db = db_;
  const auto row = co_await db->perform([group](Database& d) { return d.group(group); });
  ArchiveStats stats = co_await Offload::run(
      [store = std::move(store), progress](const Offload::CancelCheck& cancelled) {
        ArchiveStats s;
        for (const auto& block : store->blocks()) {
          ++s.blocks;
          if (block.expired) ++s.expiredBlocks;
          s.sealedRows += block.rows;
          // A block without rows has no dates to offer, so it must not pull the range. Expired
          // blocks do count here, both in the sealed rows and in the dates.
          if (block.rows > 0) {
            s.dateMin = s.dateMin ? std::min(*s.dateMin, block.dateMin) : block.dateMin;
            s.dateMax = s.dateMax ? std::max(*s.dateMax, block.dateMax) : block.dateMax;
          }
        }
        tell(progress, 0.25);
        stopIf(cancelled);
        s.stagedWindows = static_cast<std::int64_t>(store->stagedWindows().size());
        s.stagedRows = store->intValue("SELECT coalesce(sum(rows), 0) FROM staging");
        // Both ends of a range belong to it, hence the + 1: a range from 10 to 12 adds 3.
        for (const auto& range : store->covered(true)) s.covered += range.hi - range.lo + 1;
        for (const auto& range : store->holes()) s.holes += range.hi - range.lo + 1;
        s.crosspostGroups = static_cast<std::int64_t>(store->groupNames().size());
        tell(progress, 0.5);
        stopIf(cancelled);
        // Only the entries right inside the folder; whatever does not tell its size adds 0.
        std::error_code error;
        // The error-code forms keep a failed listing from throwing: a folder that cannot be opened
        // gives no entries, and an error on the way ends the loop with the sizes added so far.
        for (fs::directory_iterator it(store->folder(), error); !error && it != fs::directory_iterator();
             it.increment(error)) {
          std::error_code sizeError;
          const auto size = fs::file_size(it->path(), sizeError);
          if (!sizeError) s.diskBytes += static_cast<std::int64_t>(size);
        }
        tell(progress, 0.75);
        return s;
      },
      token, executors_->offload());
  // A group without a library row reports 0 for both ends instead of failing.
  stats.low = row ? row->low : 0;
  stats.high = row ? row->high : 0;
  const auto [texts, ingest] = co_await db->perform([group](Database& d) {
    return std::pair{d.intValue("SELECT count(*) FROM text_posts WHERE group_id=?", {group}), d.ingestTotals(group)};
  });
  stats.textPosts = texts;
  stats.ingest = ingest;
  tell(progress, 1);
  co_return stats;
}

// Finds where a date falls among the rows of the blocks that have not expired. Blocks that end
// before the date are counted from their stored row counts alone; the first one reaching the date
// is the only one whose rows are read. With blocks of 100 rows up to date 50 and 200 rows up to
// date 90, date 70 skips the first; if 30 rows of the second are older than 70, the position is
// 130.
Task<ArchivePage> Engine::archivePage(std::int64_t group, std::int64_t at) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  std::shared_ptr<ArchiveStore> store = co_await openArchive(group, true);
  co_return co_await Offload::run(
      [store = std::move(store), at](const Offload::CancelCheck&) {
        std::vector<ArchiveStore::BlockInfo> kept;
        for (const auto& block : store->blocks()) {
          if (!block.expired) kept.push_back(block);
        }
        ArchivePage page;
        // Summed in a pass of its own, because the loop below returns at the first block that
        // reaches the date and would miss the later ones.
        for (const auto& block : kept) page.total += block.rows;
        std::int64_t before = 0;
        for (const auto& block : kept) {
          if (block.rows == 0) continue;
          // Strictly less: a block whose newest row is dated exactly at the date holds a match and
          // must be read.
          if (block.dateMax < at) {
            before += block.rows;
            continue;
          }
          const auto rows = ArchiveBlock::rows(store->readBytes(block), block.id);
          page.rowsInBlock = static_cast<std::int64_t>(rows.size());
          std::int64_t earlier = 0;
          for (const auto& row : rows) {
            // Undated rows count in rowsInBlock and total but neither move the position nor become
            // the found post.
            if (row.flags.contains(ArchiveFlags::unknownDate)) continue;
            if (row.date < at) {
              ++earlier;
            } else if (!page.found || row.number < *page.found) {
              // Keeps the lowest number among rows at or after the date, so the result does not
              // depend on the order of the rows in the block.
              page.found = row.number;
            }
          }
          page.position = before + earlier;
          page.block = block.id;
          page.numbers = ClosedRange{ArchiveBlock::firstNumber(block.id), ArchiveBlock::lastNumber(block.id)};
          page.blockDates = ClosedRange{block.dateMin, block.dateMax};
          return page;
        }
        // Reached when no kept block with rows extends to the date, or when there are none at all.
        // The position is then just past the last row, and found and block stay unset.
        page.position = page.total;
        return page;
      },
      {}, executors_->offload());
}

// ---- Search count and text backfill

Task<ArchiveSearchCount> Engine::archiveSearch(std::int64_t group, std::string text, std::optional<std::string> poster,
                                               bool check, CancelToken token, ArchiveWorkProgress progress) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  std::shared_ptr<ArchiveStore> store = co_await openArchive(group, true);
  co_return co_await Offload::run(
      [store = std::move(store), text = std::move(text), poster = std::move(poster), check,
       progress](const Offload::CancelCheck& cancelled) {
        auto source = std::make_shared<ArchiveStoreSource>(store);
        const ArchiveSearchQuery query(text, poster);
        // With the check on, the search fills the first half of the progress and the plain scan
        // the rest; without it the search has the whole range.
        const double searchShare = check ? 0.5 : 1.0;
        ArchiveSearchCount count;
        const auto start = Steady::now();
        auto search = std::make_shared<ArchiveSearch>(source, query);
        const std::size_t processors = Executors::processorCount();
        while (!search->done()) {
          stopIf(cancelled);
          // The search advances in steps so that a stop and the progress are handled between them;
          // the step is sized by the processor count.
          search->step(processors);
          if (!count.firstPage && search->found() >= kFirstPage) count.firstPage = steadySecondsSince(start);
          tell(progress, search->searchedShare() * searchShare);
        }
        count.seconds = steadySecondsSince(start);
        // Built on the finished search, so its positions run over the matches only. It is read
        // just for the comparison at the end, while plain gives the count of all list rows.
        ArchiveList searched(source, wholeList(false), search);
        ArchiveList plain(source, wholeList(false));
        count.listRows = plain.total();
        count.matches = search->found();
        count.work = search->work();
        if (!check) {
          tell(progress, 1);
          return count;
        }

        // The plain scan defines what a match is: every stored row, sealed (expired blocks
        // too) and staged, the last of a number kept, the set leads whose text matches.
        const auto scanStart = Steady::now();
        std::vector<ArchiveRow> rows;
        const auto blocks = store->blocks();
        for (std::size_t i = 0; i < blocks.size(); ++i) {
          stopIf(cancelled);
          const auto& block = blocks[i];
          // Checked before the bytes are read, so a block written in a later format is reported as
          // such and not as damage.
          if (block.format > ArchiveBlock::format) throw ArchiveError::newerFormat(block.format);
          // The whole block is read and its checksum compared before any row is decoded; a
          // mismatch ends the check with an error instead of giving a false difference in the
          // matches.
          const auto bytes = store->readPack(block, 0, block.length);
          if (CRC32::checksumBytes(bytes) != block.crc) {
            throw ArchiveError::damaged("block " + decimal(block.id) + ": checksum");
          }
          auto blockRows = ArchiveBlock::rows(bytes, block.id);
          rows.insert(rows.end(), std::make_move_iterator(blockRows.begin()), std::make_move_iterator(blockRows.end()));
          tell(progress, 0.5 + 0.4 * static_cast<double>(i + 1) / static_cast<double>(blocks.size()));
        }
        // Staged rows must be appended after the sealed ones: where a number is stored in both,
        // the later entry is the one kept, so the staged row wins.
        for (const std::int64_t block : store->stagedBlocks()) {
          auto staged = store->stagedRows(block);
          rows.insert(rows.end(), std::make_move_iterator(staged.begin()), std::make_move_iterator(staged.end()));
        }
        rows = ArchiveRow::sortedByNumber(std::move(rows));
        std::vector<std::int64_t> expected;
        // The rows are ascending by number here. Walking them backwards gives the expected numbers
        // highest first, to line up with searched, which is not ascending.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
          const bool lead = it->setRef == 0 && (it->kind == static_cast<std::uint8_t>(ArchiveKind::part) ||
                                                it->kind == static_cast<std::uint8_t>(ArchiveKind::file));
          if (lead && query.matchesByDefinition(it->subject, it->from)) expected.push_back(it->number);
        }
        stopIf(cancelled);
        // Compares size, numbers and their order at once, so a missing, extra or misplaced match
        // makes it false.
        count.referenceEqual = allNumbers(searched, cancelled, {}) == expected;
        count.referenceSeconds = steadySecondsSince(scanStart);
        tell(progress, 1);
        return count;
      },
      token, executors_->offload());
}

// Takes the text posts block by block, reading rows on the pool and writing them through the
// database between reads. The result is the number of text posts the library holds for the group
// afterwards, not the number added by this call.
Task<std::int64_t> Engine::backfillArchiveText(std::int64_t group, CancelToken token, ArchiveWorkProgress progress) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  std::shared_ptr<ArchiveStore> store = co_await openArchive(group, true);
  auto db = db_;
  const auto pool = executors_->offload();
  // Both lists are taken once at the start, so the step count and the test for blocks that are
  // also staged rest on the same picture throughout.
  const auto [staged, sealed] = co_await Offload::run(
      [store](const Offload::CancelCheck&) { return std::pair{store->stagedBlocks(), store->blocks()}; }, {}, pool);
  const std::size_t steps = staged.size() + sealed.size();
  std::size_t done = 0;
  std::int64_t fallback = 0;
  // The captures of a coroutine lambda live in the lambda object and not in the coroutine's frame.
  // It therefore has to stay a named local that outlives each awaited call; a temporary whose task
  // is awaited later would leave db and group dangling.
  const auto storePosts = [db, group](std::vector<TextPost> posts) -> Task<void> {
    if (posts.empty()) co_return;
    co_await db->perform([group, posts = std::move(posts)](Database& d) {
      // One transaction for each block's posts, so a failure leaves that block's posts either all
      // stored or none, and blocks stored earlier remain.
      d.transaction([&] { d.addTextPosts(group, posts, LibraryArchiveSink::kTextCap); });
    });
  };
  // Staged blocks first, newest first; a block both staged and sealed is taken from its
  // staged rows only.
  for (auto it = staged.rbegin(); it != staged.rend(); ++it) {
    const auto rows = co_await Offload::run(
        [store, block = *it](const Offload::CancelCheck&) {
          return withNewerSizes(*store, block, store->stagedRows(block));
        },
        {}, pool);
    co_await storePosts(textPostsOf(rows, fallback));
    tell(progress, static_cast<double>(++done) / static_cast<double>(steps));
  }
  for (auto it = sealed.rbegin(); it != sealed.rend(); ++it) {
    // Counted before the skip below, so blocks passed over still move the progress. With 2 staged
    // and 3 sealed blocks there are 5 steps, even if one sealed block is skipped.
    ++done;
    if (it->expired || std::find(staged.begin(), staged.end(), it->id) != staged.end()) continue;
    // Checked between blocks, when no write is under way; a stop here keeps the posts of the
    // blocks already taken.
    token.throwIfCancelled();
    const auto rows = co_await Offload::run(
        [store, block = *it](const Offload::CancelCheck&) {
          return withNewerSizes(*store, block.id, ArchiveBlock::rows(store->readBytes(block), block.id));
        },
        {}, pool);
    co_await storePosts(textPostsOf(rows, fallback));
    tell(progress, static_cast<double>(done) / static_cast<double>(steps));
  }
  tell(progress, 1);
  co_return co_await db->perform(
      [group](Database& d) { return d.intValue("SELECT count(*) FROM text_posts WHERE group_id=?", {group}); });
}

}  // namespace plimsa
