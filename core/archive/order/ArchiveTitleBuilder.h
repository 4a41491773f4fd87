// ArchiveTitleBuilder: builds the title file ("titles2.plt") of one archive folder, and the
// record from which titles are formed.
//
// Two posts share a title exactly when their title keys are equal: the likely-title key of
// subject and poster, or, for a post whose subject names no title, a key of its own made
// from its article number. An entry carries the key, the post's totals and the leading key
// words of its title text and of both poster strings, 168 bytes with no padding, written to
// run files byte for byte (little-endian, in field order).
//
// The build is an external sort with bounded memory: the lead rows are cut into runs of
// about `runRows` entries (`workers` built at once), each sorted by (key, number) and
// written to a run file; the runs are merged into titles (starts, members, multi, totals
// and one keys record per title), each of the six order tables is sorted in chunks of
// `orderChunk` titles, and the parts are assembled into one file that replaces the old one
// by a rename. Every scratch file lives in "titles2.build", made afresh at the start and
// removed at every exit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/format/ArchiveSetTotals.h"
#include "core/archive/order/ArchiveSortOrder.h"
#include "core/archive/read/ArchiveUnit.h"
#include "core/archive/store/ArchiveFiles.h"

namespace plimsa {

class ArchiveReadSource;
namespace SortFileCalls {
class MappedFile;
}

// The result of a title build.
struct ArchiveTitleBuild {
  std::int64_t members = 0;
  std::int64_t titles = 0;
  std::int64_t multi = 0;  // titles of two or more members
  std::int64_t runs = 0;   // run files made
  double seconds = 0;      // wall time of a finished build
  bool paused = false;
  friend bool operator==(const ArchiveTitleBuild&, const ArchiveTitleBuild&) = default;
};

class ArchiveTitleBuilder {
 public:
  static constexpr const char* buildFolderName = "titles2.build";
  static constexpr std::size_t bufferBytes = 1048576;

  ArchiveTitleBuilder(ArchiveReadSource& source, std::filesystem::path folder);

  std::int64_t runRows = 524288;
  std::int64_t workers = 0;  // runs built at once; 0: the processors, at most 4
  // Entries held by all the runs built at once: each run closes by runRows or by its share of
  // this, so that the heap stays bounded on any number of cores.
  std::int64_t memoryRows = 1048576;
  std::int64_t orderChunk = 1048576;

  // Builds the file. `pause` is asked between groups of runs, every 1048576 merged members
  // and between the order tables; on true the build stops, writes nothing and reports
  // paused. `progress` gets 0 ... 0.7 over the runs, up to 0.85 over the merge and the rest
  // over the order tables. Both are called on the calling thread. Errors of the source, the
  // scratch files and the rename are thrown; the old file stays as it was.
  ArchiveTitleBuild run(const std::function<bool()>& pause, const std::function<void(double)>& progress);
  // The same, never paused.
  ArchiveTitleBuild buildFile();

  std::filesystem::path buildFolder() const { return folder_ / buildFolderName; }

  // ---- The scratch files of a build.

  // A file written through a 1 MiB buffer; created or truncated, mode 0644.
  class Appender {
   public:
    explicit Appender(std::filesystem::path url);
    void append(std::span<const std::uint8_t> bytes);
    template <class T>
    void put(T value);
    void flush();
    // Flushes and syncs the file to disk.
    void sync();
    std::int64_t written() const noexcept { return written_; }

   private:
    std::filesystem::path url_;
    ArchiveFiles::Descriptor fd_;
    std::vector<std::uint8_t> buffer_;
    std::int64_t written_ = 0;
  };

  // A scratch file mapped read-only as records of `stride` bytes. A counted file starts with
  // its record count (8 bytes); since scratch files are read back from disk, a count the
  // file cannot hold is refused ("<name>: count") rather than trusted.
  class Mapped {
   public:
    Mapped(const std::filesystem::path& url, std::size_t stride, bool counted);
    ~Mapped();
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    std::int64_t count() const noexcept { return count_; }
    const std::uint8_t* record(std::int64_t i) const noexcept { return base_ + offset_ + static_cast<std::size_t>(i) * stride_; }
    // Gives back the resident pages wholly before record `below`. A build reads each scratch
    // file once from front to back, and the pages it has passed would otherwise count as the
    // process's memory until the file is unmapped: the runs alone are 168 bytes a row.
    // Records before `below` may still be read (from the file again).
    void release(std::int64_t below) noexcept;

   private:
    std::unique_ptr<SortFileCalls::MappedFile> file_;
    const std::uint8_t* base_ = nullptr;
    std::size_t stride_ = 1;
    std::int64_t count_ = 0;
    std::size_t offset_ = 0;
    std::size_t released_ = 0;  // bytes from the start given back so far
  };

  // Fifteen words per title, in title order (the scratch file "keys").
  struct KeysRecord {
    std::uint64_t date = 0, size = 0, name0 = 0, name1 = 0;
    std::uint64_t pname[4]{}, pnameHash = 0, pemail[4]{}, pemailHash = 0, completeness = 0;
    static constexpr std::size_t recordSize = 120;
    void encode(std::uint8_t* out) const noexcept;
    static KeysRecord decode(const std::uint8_t* in) noexcept;
  };

  // One title in one order's sort: seven keys, then the title index.
  struct OrderItem {
    std::uint64_t k[7]{};
    std::uint32_t title = 0;
    static constexpr std::size_t recordSize = 64;
    static OrderItem of(const KeysRecord& keys, ArchiveSortOrder order, std::uint32_t title) noexcept;
    friend bool operator<(const OrderItem& a, const OrderItem& b) noexcept;
  };

  struct Merged {
    std::int64_t titles = 0, members = 0, multi = 0;
    bool paused = false;
  };

  // The steps, each on a build folder; public for the tests and the fuzz target.
  // Merges the sorted run files into starts, members, multi, totals and keys.
  static Merged mergeRuns(const std::filesystem::path& build, const std::vector<std::filesystem::path>& runs,
                          const std::function<bool()>& pause, const std::function<void(double)>& progress);
  // "order-<word>": the titles in the order, through chunk files when there are more than
  // `chunk` of them.
  static void writeOrder(const std::filesystem::path& build, ArchiveSortOrder order, std::int64_t titles,
                         std::int64_t chunk);
  // "file.part" from the scratch parts.
  static void assemble(const std::filesystem::path& build, std::int64_t titles, std::int64_t members,
                       std::int64_t multi, std::uint64_t markHash);
  struct Entry {
    std::uint64_t hash = 0;  // the title key, never 0
    std::int64_t number = 0;
    std::int64_t dateMin = 0;
    std::int64_t dateMax = 0;
    std::int64_t bytes = 0;
    std::int64_t partsSeen = 0;
    std::int64_t partsTotal = 0;
    std::uint32_t fileTotal = 0;
    std::uint32_t filesSeen = 0;
    std::uint32_t filesComplete = 0;
    std::uint16_t par2 = 0;
    std::uint16_t archives = 0;
    std::uint64_t name0 = 0, name1 = 0;  // the folded title text from bytes 0 and 8
    std::uint64_t pname0 = 0, pname1 = 0, pname2 = 0, pname3 = 0;
    std::uint64_t pnameHash = 0;  // of the poster's name key alone
    std::uint64_t pemail0 = 0, pemail1 = 0, pemail2 = 0, pemail3 = 0;
    std::uint64_t pemailHash = 0;  // of the poster's e-mail key alone
    // The folded name of the post's own row from bytes 0 and 8: a title of this post alone
    // is listed as that row, and sorts by its name.
    std::uint64_t own0 = 0, own1 = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  static constexpr std::size_t entrySize = 184;

  // The entry of one listed post. `set` is the aggregate of the post's set when the post has
  // several parts or files and its block stores one. Pure; safe on any thread.
  static Entry entry(std::int64_t number, std::uint32_t flags, std::int64_t date, std::int64_t bytes,
                     std::uint32_t setTotal, const ArchiveSetAggregate* set, std::string_view subject,
                     std::string_view poster);

  // The key of a post whose subject names no title: the SplitMix64 output function of its
  // number, made odd so it never meets 0.
  static std::uint64_t ownKey(std::int64_t number) noexcept;
  // The name a title row shows for this post as its newest: the likely title's display text,
  // else the post's own name as its row would show it.
  static std::string shownName(std::string_view subject, std::string_view poster, std::uint32_t setTotal);
  // The folded text a title of several posts sorts by (the source of name0 and name1): its
  // shown name, so that the list of titles stands in the order of the names it shows, as a
  // list of posts does.
  static std::string titleText(std::string_view subject, std::string_view poster, std::uint32_t setTotal = 1);
  // The 8 bytes from `offset`, big-endian, missing bytes 0.
  static std::uint64_t keyWord(std::string_view bytes, std::size_t offset) noexcept;

  // The hash of an archive source's mark kept in the title file (fnv1aHash64).
  static std::uint64_t markHash(std::span<const std::int64_t> mark) noexcept;

  // The entry as stored, and back.
  static void encode(const Entry& entry, std::span<std::uint8_t, entrySize> out) noexcept;
  static Entry decode(std::span<const std::uint8_t, entrySize> in) noexcept;

 private:
  ArchiveTitleBuild build(const std::function<bool()>& pause, const std::function<void(double)>& progress);
  std::vector<std::filesystem::path> makeRuns(const std::vector<std::vector<ArchiveUnit>>& runs, std::int64_t first);

  ArchiveReadSource& source_;
  std::filesystem::path folder_;
};

}  // namespace plimsa
