// ArchiveStore: one group's header archive as it lies on disk, opened for writing or for
// reading. The folder holds
//   "meta.json"              the description (ArchiveMeta), written once
//   ".metadata_never_index"  an empty marker that keeps desktop search indexers out
//   "writer.lock"            flock'ed by the one process that writes (WriterLockRegistry)
//   "index.sqlite"           the index: blocks, staged windows, coverage, holes, set
//                            totals (a blob per block and the pieces saved after it; see
//                            ArchiveSets.cpp), list counts, crosspost names, clear totals
//                            (WAL mode)
//   "pack-0001.plp" ...      the sealed blocks, appended one after another
//
// Writing: the header fetch stages every fetched window (stage), then seals a block
// (seal) when it is ready: the block is appended to the current pack and fdatasync'ed,
// and only then is the index row that points at it committed. A crash between the two
// leaves bytes nobody refers to at the pack's tail; the next writer open cuts them off.
// Reading: blocks(), directory(), readSubBlock(), staged rows, coverage, set totals.
//
// A store is used by one thread at a time (its SQLite connection has no mutex). Any
// number of stores may be open on one folder, each with its own connection; writers of
// one process share the writer lock, writers of other processes get ArchiveError::busy.
// Errors: ArchiveError (format, files, folder) and DBError (the index).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/format/ArchiveError.h"
#include "core/archive/format/ArchiveRow.h"
#include "core/archive/format/ArchiveSetTotals.h"
#include "core/archive/format/ArchiveSubBlock.h"
#include "core/archive/format/ArchiveUnitCounts.h"
#include "core/archive/format/ColumnCodec.h"
#include "core/archive/format/SubBlock.h"
#include "core/db/ArchiveCleared.h"
#include "core/archive/store/ArchiveMeta.h"
#include "core/db/SQLiteHandle.h"
#include "core/db/Statement.h"

namespace plimsa {

struct ArchiveStoreOptions {
  ColumnCodec codec = ColumnCodecs::standard;        // sealed blocks
  ColumnCodec stagingCodec = ColumnCodecs::staging;  // staged windows
  ColumnCodec setsCodec = ColumnCodecs::setTotals;   // set totals put together whole
  std::int64_t packLimit = std::int64_t{1} << 30;    // size from which a new pack begins
  // Unix seconds now (meta.json's creation time, the times of holes); the system clock
  // when not given.
  std::function<std::int64_t()> unixNow;
};

class ArchiveStore {
 public:
  // The format of meta.json and the packs.
  static constexpr std::int64_t format = 1;
  // The index's format (its user_version): 2 since set totals may lie in pieces beside a
  // block's blob, which an index of format 1 never holds. An older program refuses such an
  // index rather than read totals without their pieces; an index of format 1 opens as it is
  // (the pieces' table is added). 3 since set totals may carry the state of the set's runs
  // after their keys, which a reader of format 2 takes for damage.
  static constexpr std::int64_t indexFormat = 3;
  // A save puts a block's pieces together with its blob once they hold (counted with
  // repeats) as many totals as the blob, and at least this many.
  static constexpr std::int64_t setPiecesBound = 1024;
  static constexpr const char* indexFileName = "index.sqlite";
  static constexpr const char* lockFileName = "writer.lock";
  static constexpr const char* noIndexFileName = ".metadata_never_index";
  // The pack head: "PLPK", version 1 (u32), eight zero bytes.
  static constexpr std::int64_t packHeadSize = 16;

  using Meta = ArchiveMeta;
  using SetAggregate = ArchiveSetAggregate;
  using Cleared = ArchiveCleared;

  // One sealed block as the index records it.
  struct BlockInfo {
    std::int64_t id = 0;
    int pack = 0;
    std::int64_t offset = 0;  // in the pack file
    std::int64_t length = 0;
    std::uint32_t crc = 0;    // CRC-32 of the block's bytes
    int format = 1;
    std::int64_t rows = 0;
    std::int64_t dateMin = 0;  // 0 when the block has no dated row
    std::int64_t dateMax = 0;
    bool expired = false;
    friend bool operator==(const BlockInfo&, const BlockInfo&) = default;
  };

  // The header fetch's verdict on a stored window (coverage.state).
  enum class WindowState : std::uint8_t { accepted = 0, short_ = 1, shortVerified = 2, emptyVerified = 3 };

  // A closed range of article numbers.
  struct Range {
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    friend bool operator==(const Range&, const Range&) = default;
  };

  struct Coverage {
    std::int64_t hi = 0;
    std::int64_t asked = 0;
    std::int64_t received = 0;
    WindowState state = WindowState::accepted;
    std::int64_t tries = 1;
    friend bool operator==(const Coverage&, const Coverage&) = default;
  };

  struct StagedWindow {
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    SubBlock rows;
  };

  struct DirectoryEntry {
    BlockInfo info;
    std::optional<std::vector<ArchiveUnitCounts>> counts;  // none when not stored or damaged
  };

  // What a reseal keeps of the old block: its expired mark, and the cut-off date of the
  // message-ids it dropped.
  struct Keep {
    bool expired = false;
    std::int64_t dropped = 0;
  };

  // What damage() finds of a block that failed to seal.
  struct Damage {
    std::vector<std::int64_t> windows;  // lo of every damaged staged window
    bool sealedCopy = false;            // the sealed copy does not read either
    friend bool operator==(const Damage&, const Damage&) = default;
  };

  struct Dropped {
    std::int64_t rows = 0;
    std::int64_t asked = 0;
    friend bool operator==(const Dropped&, const Dropped&) = default;
  };

  struct PackPlace {
    int pack = 0;
    std::int64_t offset = 0;
    friend bool operator==(const PackPlace&, const PackPlace&) = default;
  };

  // A step that may change each of a block's rows before a seal encodes them.
  using Adjust = std::function<void(ArchiveRow&)>;
  // A block's rows by sub-block: entry k holds the rows of numbers first + k * 8192 ...
  // first + k * 8192 + 8191.
  using SubBlockRows = std::array<std::vector<ArchiveRow>, ArchiveBlock::subBlocks>;
  // The word filters staging built, by sub-block: entry k, when there, is the filter of
  // exactly the rows handed over for sub-block k.
  using SubBlockFilters = std::array<std::optional<TokenFilter>, ArchiveBlock::subBlocks>;
  using SubBlockColumns = std::array<std::unique_ptr<ArchiveSubBlock::Columns>, ArchiveBlock::subBlocks>;
  // The stored bytes staging packed, by sub-block: entry k, when not empty, is the whole of
  // sub-block k packed with the seal's codec (stage's `packed`).
  using SubBlockPacked = std::array<Bytes, ArchiveBlock::subBlocks>;
  // Sub-blocks a seal moves as they are stored, by sub-block: entry k, when there, holds
  // what a seal reads of their rows (numbers, dates, kinds, set references, flags) as
  // columns, in place of rows, and entry k of the packed bytes holds their stored form.
  using SubBlockRead = std::array<std::optional<SubBlock>, ArchiveBlock::subBlocks>;
  // Those columns.
  static constexpr ArchiveColumns sealReadColumns{ArchiveColumn::present, ArchiveColumn::date, ArchiveColumn::kind,
                                                  ArchiveColumn::setRef, ArchiveColumn::flags};

  using Options = ArchiveStoreOptions;

  // Opens (creating when needed) the archive folder of a group. A writer takes the writer
  // lock and, when it is the first writer of this process, repairs what an interrupted
  // seal left (pack tails, blocks whose bytes are gone) and stores missing list counts.
  // A reader takes no lock and repairs nothing, but creates what is missing like a writer.
  ArchiveStore(std::filesystem::path folder, std::string libraryID, std::int64_t groupID, bool readOnly,
               Options options = {});
  ~ArchiveStore();
  ArchiveStore(const ArchiveStore&) = delete;
  ArchiveStore& operator=(const ArchiveStore&) = delete;

  // Whether this process holds the writer lock of the folder.
  static bool writerOpen(const std::filesystem::path& folder);
  static bool holdsWriterLock(const std::string& lockPath);

  const std::filesystem::path& folder() const noexcept { return folder_; }
  const Meta& meta() const noexcept { return meta_; }
  bool readOnly() const noexcept { return readOnly_; }
  // Blocks the repair of this open removed from the index (their numbers are fetched again).
  const std::vector<std::int64_t>& lostBlocks() const noexcept { return lostBlocks_; }
  // Bytes the repair of this open cut from pack tails.
  std::int64_t cutBytes() const noexcept { return cutBytes_; }
  const Dropped& dropped() const noexcept { return dropped_; }
  ColumnCodec codec() const noexcept { return options_.codec; }
  void setCodec(ColumnCodec codec) noexcept { options_.codec = codec; }
  ColumnCodec stagingCodec() const noexcept { return options_.stagingCodec; }
  void setStagingCodec(ColumnCodec codec) noexcept { options_.stagingCodec = codec; }
  std::int64_t packLimit() const noexcept { return options_.packLimit; }
  void setPackLimit(std::int64_t limit) noexcept { options_.packLimit = limit; }

  // Column 0 of the first row of a statement without parameters, 0 without a row.
  std::int64_t intValue(std::string_view sql);

  // ---- Pack files (ArchivePacks.cpp)

  std::filesystem::path packPath(int pack) const;
  // The numbers of the pack files in the folder, ascending.
  std::vector<int> packNumbers() const;
  // Appends one sealed block to the current pack (a new one past the pack limit) and
  // makes it durable (fdatasync; the folder is fsync'ed when a pack is begun).
  PackPlace appendToPack(ByteView block);
  // `length` bytes from `start` bytes into the block. damaged "block <id>: pack <n> cut
  // short" when the pack ends first; io for any other failure.
  Bytes readPack(const BlockInfo& block, std::int64_t start, std::int64_t length) const;
  // The whole block, its format and CRC-32 checked.
  Bytes readBytes(const BlockInfo& block) const;
  // Deletes the packs no block uses (never the highest); gives the bytes freed.
  std::int64_t freeUnusedPacks();

  // ---- Writing (ArchiveWrite.cpp)

  // Stores one fetched window lo ... hi (inside one sub-block) with its rows, its coverage
  // and the holes between the rows. Throws badRows for a window or rows out of place.
  // Gives the rows back as stored (by number, one per number), so that a caller keeping
  // them needs no copy, and their word filter in `filter` when asked, so that a seal of
  // the same rows need not build it again.
  // `words`, when given, is that filter built already by the caller (as
  // ArchiveSubBlock::tokenFilter builds it of the rows stored), so that staging need not.
  // `columns`, when given, receives the columns of the rows given back, as staging built
  // them, so that a seal of the same rows packs them without building them again.
  // `packed`, when given, asks for a window over its whole sub-block to be packed as a seal
  // packs it (with the seal's codec rather than staging's), so that the seal moves its
  // bytes rather than read its rows and pack them again, and receives those bytes; it is
  // left empty for any other window. A caller asks it for a block it expects to seal soon:
  // the seal's codec costs more than staging's.
  std::vector<ArchiveRow> stage(std::int64_t lo, std::int64_t hi, std::vector<ArchiveRow> rows, WindowState state,
                                TokenFilter* filter = nullptr, const TokenFilter* words = nullptr,
                                ArchiveSubBlock::Columns* columns = nullptr, Bytes* packed = nullptr);
  // Seals a block from its old rows and `staged` (or all its staged rows when none is
  // given), with the set totals of the block's sets. Returns the new block's place.
  BlockInfo seal(std::int64_t block, std::span<const SetAggregate> sets = {},
                 std::optional<std::vector<ArchiveRow>> staged = std::nullopt, std::optional<Keep> keep = std::nullopt,
                 const Adjust& adjust = {});
  // The same from staged rows handed over by sub-block: each entry ascending by number
  // unless windows overlapped in it (then a later row replaces an earlier one of the same
  // number). A caller that kept its staged rows apart need not join a block's worth of them.
  // `filters` holds what staging gave for sub-blocks staged in one window; a sub-block
  // that also has sealed rows is packed without its filter. With filters, `adjust` must
  // leave subjects and posters as they are. `columns`, when given, likewise holds the
  // columns staging built for such sub-blocks (its `columns`); with them, `adjust` may only
  // change flags and clear message-ids. They are used up, but stay the caller's, so that
  // their memory can serve again. `packed` holds the stored bytes staging gave for such
  // sub-blocks (its `packed`); with them, `adjust` may only change flags and clear
  // message-ids.
  // `handed`, when given, names the windows the handed rows were staged in (windows without
  // rows too) and says that the block also holds windows staged before them (by an earlier
  // run): those are read from the staged table, and a handed row replaces one of theirs of
  // the same number. A caller that kept what it staged need not read it back.
  // A sub-block with stored bytes in `packed` and no rows is handed over as those bytes alone
  // (a caller that let its rows go once they were staged): the seal reads what it needs of
  // them from the bytes.
  // `sealed`, when given, gets the rows once they are sealed (their memory can serve again).
  BlockInfo sealSubBlocks(std::int64_t block, std::span<const SetAggregate> sets, SubBlockRows staged,
                          std::optional<Keep> keep = std::nullopt, const Adjust& adjust = {},
                          SubBlockFilters filters = {}, SubBlockColumns* columns = nullptr, SubBlockPacked packed = {},
                          const std::vector<Range>* handed = nullptr, SubBlockRows* sealed = nullptr);
  void saveSets(std::span<const SetAggregate> sets);
  // The message-ids (as 32-bit hashes of their article keys) of the rows of window lo ... hi
  // that belong to no set, beside their numbers: a later fetch finds an article filed again
  // under a new number among them without reading the rows. Only a hint: a hash is checked
  // against the row it names before anything is decided on it.
  using LooseID = std::pair<std::uint32_t, std::int64_t>;
  void saveLooseIDs(std::int64_t lo, std::int64_t hi, std::span<const LooseID> ids);
  // Those of every window that meets lo ... hi, numbers outside it left out.
  std::vector<LooseID> looseIDs(std::int64_t lo, std::int64_t hi);
  // The newer size and line count of a stored row whose article the server filed again
  // under a newer number (a caching server once it holds the body of an article it had only
  // the headers of): a stored row is never rewritten, so this record is read over it.
  struct Refiled {
    std::int64_t number = 0;
    std::int64_t bytes = 0;
    std::int64_t lines = 0;
    friend bool operator==(const Refiled&, const Refiled&) = default;
  };
  void saveRefiled(std::span<const Refiled> rows);
  std::optional<Refiled> refiled(std::int64_t number);
  // The records of the numbers lo ... hi, ascending (RefiledFacts lays them over rows read).
  std::vector<Refiled> refiledWithin(std::int64_t lo, std::int64_t hi);
  // Names of crosspost groups by the ids rows use; a known id keeps its first name.
  void saveGroupNames(std::span<const std::pair<std::uint32_t, std::string>> names);
  // Which staged windows of a block fail to read, and whether its sealed copy does.
  Damage damage(std::int64_t block);
  void dropStaged(std::int64_t lo);
  void dropBlock(std::int64_t block);
  // Drops a block whose seal failed and gives the numbers to fetch again.
  std::vector<Range> dropDamagedBlock(std::int64_t block);

  // ---- Reading (ArchiveReads.cpp)

  std::optional<std::int64_t> clearedBelow();
  std::vector<BlockInfo> blocks();
  std::optional<BlockInfo> block(std::int64_t id);
  // The stored windows as disjoint ranges; `final` leaves out windows whose state is short.
  std::vector<Range> covered(bool final);
  // Windows and sealed blocks near from ... to, merged (ranges may reach beyond both ends).
  std::vector<Range> covered(std::int64_t from, std::int64_t to);
  // Whether a sealed block or a staged window meets lo ... hi: where neither does, no row of
  // those numbers is stored.
  bool mayHoldRows(std::int64_t lo, std::int64_t hi);
  std::optional<Coverage> coverage(std::int64_t lo);
  std::vector<Range> holes();
  std::int64_t holeCount();
  std::vector<Range> stagedWindows(std::optional<std::int64_t> block = std::nullopt);
  std::vector<std::int64_t> stagedBlocks();
  std::int64_t stagedRowCount();
  std::vector<StagedWindow> stagedSubBlocks();
  std::vector<ArchiveRow> stagedRows(std::int64_t block);
  // The staged rows of the windows of one sub-block (its base): every column, or only those
  // in `only` (the others as a row's defaults).
  std::vector<ArchiveRow> stagedRowsOfStretch(std::int64_t stretch, std::optional<ArchiveColumns> only = std::nullopt);
  // The same windows as they are decoded, in the order they were staged (a later one's row
  // in place of an earlier one's of its number), for a reader that wants only a few rows.
  std::vector<StagedWindow> stagedWindowsOfStretch(std::int64_t stretch, std::optional<ArchiveColumns> only = std::nullopt);
  std::vector<ArchiveRow> readRows(const BlockInfo& block);
  ArchiveBlock::Header readHeader(const BlockInfo& block);
  SubBlock readSubBlock(const BlockInfo& block, int index, const ArchiveBlock::Header& header,
                        std::optional<ArchiveColumns> only = std::nullopt);
  SubBlock readSubBlock(const BlockInfo& block, int index);
  // The dates of one sealed sub-block, from its header alone.
  ArchiveSubBlock::Dates readSubBlockDates(const BlockInfo& block, int index, const ArchiveBlock::Header& header);
  std::vector<DirectoryEntry> directory();
  std::vector<ArchiveUnitCounts> listCounts(const BlockInfo& block);
  std::vector<std::int64_t> completeLate();
  std::map<std::int64_t, std::uint32_t> setsMarks();
  // A block's set totals (its blob with its pieces laid over), read, checked and decoded
  // whole on every call; with `states`, only the run states of the sets it picks are kept.
  std::vector<SetAggregate> setsOfBlock(std::int64_t block, const std::function<bool(const SetAggregate&)>& states = {});
  std::optional<SetAggregate> set(std::int64_t lead);
  // The blob or a piece of a block's set totals as stored.
  struct StoredSets {
    std::int64_t piece = 0;  // 0 for the block's blob
    std::uint32_t crc = 0;
    Bytes blob;
  };
  // A block's set totals read and checked once, then decoded from those very bytes: without
  // their run states first (unpacked only as far as the keys), whole with the states of the
  // sets a reader turns out to need later, even when the block's totals were saved anew
  // meanwhile.
  struct BlockSets {
    std::int64_t block = 0;
    std::vector<StoredSets> stored;  // oldest first
    // Where each one's states start, once read without them.
    std::vector<ArchiveSetTotals::StatesPlace> places;
    std::vector<SetAggregate> withoutStates();
    std::vector<SetAggregate> withStates(const std::function<bool(const SetAggregate&)>& states) const;
    // The run states of `set`, one of this block's: those of the newest of the blob and the
    // pieces that holds it. A piece's states are unpacked the first time one of its sets is
    // asked for, found by the leads of its read without states: a reach whose sets all lie
    // in the newer pieces never unpacks the blob's, which hold every older set of the block.
    std::shared_ptr<const ArchiveRunState> statesOf(const SetAggregate& set);
    std::vector<std::optional<ArchiveSetStates>> states;  // by place in `stored`, once unpacked
  };
  BlockSets readSetsOfBlock(std::int64_t block);
  // The highest last number of the block's sets as their totals were saved (-1 when it has
  // none), read without their totals; none when totals of an earlier writer, which kept no
  // such number, are among them.
  std::optional<std::int64_t> setsReach(std::int64_t block);
  std::map<std::string, std::uint32_t> groupNames();
  // Counts, rows and extents of the blocks and the staged windows, to notice changes.
  std::vector<std::int64_t> changeMark();

  // ---- Clearing and expiry (ArchiveClearing.cpp)

  // Removes whole blocks older than the cut-off, oldest first; none when nothing went.
  std::optional<Cleared> clearOlder(std::int64_t cutOff);
  std::optional<Cleared> clearTotals();
  // Empties the message-ids of posts dated before the cut-off; gives the blocks resealed.
  int dropMessageIDs(std::int64_t before);
  // Gives the rows and asked numbers dropped since the last call, and resets them.
  Dropped takeDropped();
  // Marks blocks wholly below the block of `number` expired; gives how many were new.
  int markExpired(std::int64_t number);

  // Runs the writes of `body` (stage, saveSets, ...) as one transaction: a crash keeps all
  // of them or none, so rows never land without the set totals they changed.
  void together(const std::function<void()>& body);

  // Crash tests stop the process at fixed points of a seal, and after a together() commits.
  enum class SealStep { packWritten, packFlushed, committed };
  std::function<void(SealStep)> sealProbe;
  std::function<void()> landedProbe;
  // Crash tests stop the process at the writes of set totals, inside their transaction:
  // a piece written, a piece folded into a newer one, a block's totals put together whole.
  enum class SetsStep { pieceWritten, piecesFolded, putTogether };
  std::function<void(SetsStep)> setsProbe;
  // How many times a block's set totals were read and decoded (setsOfBlock, readSetsOfBlock),
  // for tests of what a read costs.
  std::int64_t setTotalsDecoded() const noexcept { return setTotalsDecoded_; }
  // How many sealed sub-blocks and stretches of staged rows were read for their rows.
  std::int64_t rowPiecesRead() const noexcept { return rowPiecesRead_; }
  // How many set totals were encoded into blobs and pieces, for tests of what a save costs.
  std::int64_t setsEncoded() const noexcept { return setsEncoded_; }
  // How many sub-blocks seals packed from rows (the others were moved as stored), for tests
  // of what a seal costs.
  std::int64_t subBlocksPacked() const noexcept { return subBlocksPacked_; }

 private:
  // Open steps (ArchiveStore.cpp).
  void readOrWriteMeta(const std::string& libraryID, std::int64_t groupID);
  void openIndex();
  void prepareSchema();
  void migrateOldSetTotals();
  void recoverPacks();
  void backfillListCounts();

  Statement& statement(std::string_view sql);
  // Runs `body` inside BEGIN IMMEDIATE ... COMMIT; on any failure ROLLBACK and the first
  // error is thrown again.
  template <class F>
  decltype(auto) transaction(F&& body);
  void rollbackQuietly() noexcept;
  void refuseWhenReadOnly() const;
  std::int64_t unixNow() const;
  void probe(SealStep step) const;

  // Shared steps of writing and clearing.
  void updateHoles(std::int64_t lo, std::int64_t hi, const std::vector<ArchiveRow>& sortedRows);
  // The end of every seal, from the block's final rows sorted into its sub-blocks.
  BlockInfo sealRows(std::int64_t block, std::span<const SetAggregate> sets, SubBlockRows& rows,
                     std::optional<Keep> keep, const Adjust& adjust, const SubBlockFilters* filters = nullptr,
                     SubBlockColumns* columns = nullptr, SubBlockPacked* packed = nullptr,
                     SubBlockRead* read = nullptr);
  // The staged rows of a block for its seal, by sub-block, sorted. A sub-block staged in one
  // window over all of it in the sealed form gives its stored bytes in `packed` and, in
  // `read` rather than as rows, only what a seal reads besides, unless `whole` asks it read
  // whole. Windows beginning where one of `skip` does are left out.
  SubBlockRows stagedForSeal(std::int64_t block, SubBlockPacked& packed, SubBlockRead& read,
                             std::span<const Range> skip = {},
                             const std::array<bool, ArchiveBlock::subBlocks>* whole = nullptr);
  // Set totals (ArchiveSets.cpp).
  void mergeSets(std::span<const SetAggregate> sets, std::optional<std::int64_t> sealing,
                 const SubBlockRows* sealedRows, const SubBlockRead* sealedRead = nullptr);
  // The blob and the pieces of a block, oldest first.
  std::vector<StoredSets> storedSets(std::int64_t block);
  // What readable() found: the blob's totals (none without a blob), the pieces', and
  // whether any of them did not read.
  struct ReadCounts {
    std::optional<std::int64_t> blob;
    std::int64_t inPieces = 0;
    bool unread = false;
  };
  // Their totals laid over each other, leaving out those that do not read; without their
  // run states unless `states`.
  std::vector<SetAggregate> readable(std::int64_t block, const std::vector<StoredSets>& stored,
                                     ReadCounts* counted = nullptr, bool states = true);
  void writeWholeSets(std::int64_t block, std::vector<SetAggregate> sets);
  void appendSets(std::int64_t block, std::vector<SetAggregate> sets);
  // The totals this store wrote last, beside the very bytes they were written as: a save
  // folds the pieces it wrote a landing before, and putting a block's totals together reads
  // back what it wrote itself. Bytes equal to those written decode to these totals, so
  // they are taken without decoding; any other bytes (another writer's, a rolled back
  // write's) are decoded.
  struct WrittenSets {
    std::int64_t block = 0;
    std::int64_t piece = 0;  // 0 for the block's blob
    Bytes blob;
    std::vector<SetAggregate> sets;
  };
  void noteWritten(std::int64_t block, std::int64_t piece, Bytes blob, std::vector<SetAggregate> sets);
  const WrittenSets* written(std::int64_t block, const StoredSets& stored) const;
  void probeSets(SetsStep step) const;
  void markCompleteLate(std::int64_t block, std::vector<std::int64_t> leads, const SubBlockRows* rows,
                        const SubBlockRead* read = nullptr);
  // Whether a lead is among the late completeness marks.
  bool marked(std::int64_t lead);
  void saveListCounts(std::int64_t block, std::span<const ArchiveUnitCounts> counts);
  void deleteStagedWindow(std::int64_t lo, std::optional<std::int64_t> hi);
  void dropSealedBlock(std::int64_t block, const std::vector<Range>& stagedWindows);
  void deleteBlockRows(std::int64_t block, const std::vector<Range>& removed);
  std::vector<ArchiveRow> stagedRowsBetween(std::int64_t lo, std::int64_t hi, std::optional<std::int64_t> base,
                                            std::optional<ArchiveColumns> only = std::nullopt);
  std::vector<StagedWindow> stagedWindowsBetween(std::int64_t lo, std::int64_t hi, std::optional<std::int64_t> base,
                                                 std::optional<ArchiveColumns> only);
  BlockInfo blockFromRow(Statement& s, int firstColumn, std::int64_t id) const;

  std::filesystem::path folder_;
  Meta meta_;
  bool readOnly_;
  Options options_;
  std::vector<std::int64_t> lostBlocks_;
  std::int64_t cutBytes_ = 0;
  Dropped dropped_;
  std::optional<std::string> lockPath_;
  SQLiteHandle db_;
  // Found by the text itself: a lookup, made for every statement run, copies nothing.
  absl::flat_hash_map<std::string, std::unique_ptr<Statement>> statements_;
  bool together_ = false;  // inside together(): transactions join its own
  std::int64_t setTotalsDecoded_ = 0;
  std::int64_t rowPiecesRead_ = 0;
  std::int64_t setsEncoded_ = 0;
  std::vector<WrittenSets> written_;  // a few, oldest first
  std::int64_t subBlocksPacked_ = 0;
};

template <class F>
decltype(auto) ArchiveStore::transaction(F&& body) {
  if (together_) return body();
  execute(db_.get(), "BEGIN IMMEDIATE");
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      body();
      execute(db_.get(), "COMMIT");
    } else {
      auto result = body();
      execute(db_.get(), "COMMIT");
      return result;
    }
  } catch (...) {
    rollbackQuietly();
    throw;
  }
}

}  // namespace plimsa
