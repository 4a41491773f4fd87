// Repairing one set: refusals first (too few recovery slices, a matrix too large, no room),
// then a repaired copy beside every damaged or missing file, filled with the slices found
// anywhere and the slices computed from recovery data, checked whole against the set, and
// only then put in place.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/PlimsaError.h"
#include "core/base/Processors.h"
#include "core/base/text/Decimal.h"
#include "core/platform/SafeFileName.h"
#include "core/par2/FileAccess.h"
#include "core/par2/FileDigests.h"
#include "core/par2/FolderHelpers.h"
#include "core/par2/Md5.h"
#include "core/par2/Md5Lanes.h"
#include "core/par2/Par2Error.h"
#include "core/par2/Par2Field.h"
#include "core/par2/Par2Repairer.h"
#include "core/par2/ReadCache.h"
#include "core/platform/Quarantine.h"
#include "core/queue/PostWords.h"

namespace plimsa::Par2Repairer {

namespace {

constexpr std::int64_t kCopyPiece = 1 << 20;
constexpr std::int64_t kRoomBeyondFiles = std::int64_t{64} << 20;
constexpr std::int64_t kMaxMatrixEntries = 134217728;

using State = FileVerdict::State;

// The repaired copies of one repair; removed on every way out until they are kept.
class Copies {
 public:
  ~Copies() {
    if (keep_) return;
    for (const auto& [index, path] : paths_) ::unlink(path.c_str());
  }
  void add(std::size_t index, std::string path) { paths_[index] = std::move(path); }
  void keep() { keep_ = true; }
  const std::map<std::size_t, std::string>& paths() const noexcept { return paths_; }

 private:
  std::map<std::size_t, std::string> paths_;
  bool keep_ = false;
};

// Sends the repaired copies to storage from a thread of its own while the missing slices
// are computed: the flush before the check then finds little left to write, and the waits
// for the device are this thread's alone.
class Writeback {
 public:
  Writeback() : thread_([this] { run(); }) {}
  ~Writeback() { finish(); }
  Writeback(const Writeback&) = delete;
  Writeback& operator=(const Writeback&) = delete;

  void add(const std::string& path) {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(path);
    }
    wake_.notify_one();
  }
  // Returns once every copy added has been handed to the device.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    while (true) {
      std::string path;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return done_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
        path = std::move(waiting_.front());
        waiting_.pop_front();
      }
      const FileHandle fd = par2io::openForReading(path);
      if (fd) par2io::startWriteback(fd.get(), 0, 0);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> waiting_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once everything it uses exists
};

std::string numberedCopy(const std::string& name, int k) {
  return name + "." + decimal(k) + Par2Folder::kRepairSuffix;
}

// Reads a flushed copy back whole: its length and MD5 must be the set's.
void checkCopy(const Par2File& file, const std::string& name, const std::string& copy, Par2Progress& progress,
               const Par2StopCheck& shouldStop) {
  const auto fd = par2io::openForReading(copy);
  if (!fd) throw Par2Error::unreadable(name);
  const auto size = par2io::regularFileSize(copy);
  if (!size || *size != file.desc.length) throw Par2Error::problem(PostWords::repairWentWrong);
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[static_cast<std::size_t>(kCopyPiece)]);
  Md5 md5;
  for (std::int64_t at = 0; at < file.desc.length;) {
    throwIfStopped(shouldStop);
    const std::int64_t piece = std::min(kCopyPiece, file.desc.length - at);
    if (!par2io::readFully(fd.get(), buffer.get(), static_cast<std::size_t>(piece), at)) {
      throw Par2Error::problem(PostWords::repairWentWrong);
    }
    md5.update(buffer.get(), static_cast<std::size_t>(piece));
    at += piece;
  }
  if (md5.finish() != file.desc.md5) throw Par2Error::problem(PostWords::repairWentWrong);
  progress.addDone(file.desc.length);
}

// Checks the copies of toRepair[first, last) side by side, their MD5s in lanes; a copy
// whose check cannot be told apart from the others' (a read failed beside it) is checked
// alone. errors[i] receives the failure of toRepair[i].
void checkCopies(const Par2Set& set, const std::vector<const FileVerdict*>& toRepair, std::size_t first,
                 std::size_t last, const std::map<std::size_t, std::string>& paths,
                 std::vector<std::exception_ptr>& errors, Par2Progress& progress, const Par2StopCheck& shouldStop) {
  std::vector<FileHandle> handles;
  std::vector<FileDigests::WholeFile> reads;
  std::vector<std::size_t> readOf;
  for (std::size_t i = first; i < last; ++i) {
    const FileVerdict& verdict = *toRepair[i];
    const std::string& copy = paths.at(verdict.index);
    const std::int64_t length = set.files[verdict.index].desc.length;
    FileHandle fd = par2io::openForReading(copy);
    const auto size = par2io::regularFileSize(copy);
    if (!fd) {
      errors[i] = std::make_exception_ptr(Par2Error::unreadable(verdict.name));
    } else if (!size || *size != length) {
      errors[i] = std::make_exception_ptr(Par2Error::problem(PostWords::repairWentWrong));
    } else {
      reads.push_back({fd.get(), length, true});
      readOf.push_back(i);
      handles.push_back(std::move(fd));
    }
  }
  FileDigests::WholeFileResult whole;
  try {
    Md5Streams streams;
    whole = FileDigests::readWholeFiles(reads, streams, {}, {}, [&] { throwIfStopped(shouldStop); });
  } catch (...) {
    errors[readOf.empty() ? first : readOf.front()] = std::current_exception();
    return;
  }
  for (std::size_t k = 0; k < readOf.size(); ++k) {
    const std::size_t i = readOf[k];
    const Par2File& file = set.files[toRepair[i]->index];
    try {
      if (whole.failed == k) throw Par2Error::problem(PostWords::repairWentWrong);
      if (!whole.digests[k]) {
        checkCopy(file, toRepair[i]->name, paths.at(toRepair[i]->index), progress, shouldStop);
        continue;
      }
      if (*whole.digests[k] != file.desc.md5) throw Par2Error::problem(PostWords::repairWentWrong);
      progress.addDone(file.desc.length);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  }
}

}  // namespace

RepairOutcome repair(const Par2Set& set, const std::vector<FileVerdict>& perFile, const FoundSlices& found,
                     std::vector<std::int64_t> missingSlices, const std::string& folder, const RepairOptions& options,
                     const Par2ProgressReport& report, const Par2StopCheck& shouldStop) {
  std::vector<const FileVerdict*> toRepair;
  for (const auto& verdict : perFile) {
    if (verdict.state == State::damaged || verdict.state == State::missing) toRepair.push_back(&verdict);
  }
  if (toRepair.empty()) return {};
  std::sort(missingSlices.begin(), missingSlices.end());
  const auto X = static_cast<std::int64_t>(missingSlices.size());

  const auto available = static_cast<std::int64_t>(set.recovery.size());
  if (available < X) throw Par2Error::problem(PostWords::notEnoughBlocks(X - available));
  if ((X + 32) * (2 * X + 32) > kMaxMatrixEntries) throw Par2Error::problem(PostWords::repairTooLarge(X));
  std::int64_t needed = kRoomBeyondFiles;
  for (const auto* verdict : toRepair) needed += set.files[verdict->index].desc.length;
  const auto free = options.freeSpace ? options.freeSpace(folder) : volumeFreeSpace(folder);
  if (free && *free < needed) throw Par2Error::problem(PostWords::noRoomToRepair(needed, *free));

  Par2Progress progress(report);
  const auto ended = [&options](const char* phase) {
    if (options.phaseEnded) options.phaseEnded(phase);
  };
  OutputFiles outputs;
  SourceFiles sourceFiles;
  Copies copies;
  const std::string standardFolder = par2io::standardized(folder);
  const std::int64_t S = set.sliceSize;

  if (options.displace) {
    for (const auto* verdict : toRepair) {
      if (par2io::existsNoFollow(verdict->target) && !par2io::regularFileSize(verdict->target)) {
        throw Par2Error::problem(PostWords::repairCannotWrite(verdict->name));
      }
    }
  }

  for (const auto* verdict : toRepair) {
    const std::string& name = verdict->name;
    std::string candidate = par2io::joinPath(folder, name + Par2Folder::kRepairSuffix);
    if (par2io::standardized(par2io::parentFolder(candidate)) != standardFolder ||
        par2io::standardized(par2io::parentFolder(verdict->target)) != standardFolder) {
      throw PlimsaError::pathEscapes(name);
    }
    if (options.displace) {
      for (int k = 2; par2io::existsNoFollow(candidate) && k <= 9999; ++k) {
        candidate = par2io::joinPath(folder, numberedCopy(name, k));
      }
    } else {
      ::unlink(candidate.c_str());
    }
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw Par2Error::problem(PostWords::repairCannotWrite(name));
    copies.add(verdict->index, candidate);
    const bool sized = ::ftruncate(fd, set.files[verdict->index].desc.length) == 0;
    ::close(fd);
    if (!sized) throw Par2Error::problem(PostWords::repairCannotWrite(name));
  }

  ended("making copies");

  // Progress: the copied slices, the rebuild (every source of every chunk) and the check.
  std::int64_t total = 0;
  for (const auto* verdict : toRepair) {
    const Par2File& file = set.files[verdict->index];
    total += file.desc.length;
    for (std::size_t k = 0; k < file.sums.size(); ++k) {
      if (found.contains(file.firstSlice + static_cast<std::int64_t>(k))) {
        total += std::min(std::max<std::int64_t>(0, file.desc.length - static_cast<std::int64_t>(k) * S), S);
      }
    }
  }
  if (X > 0) total += set.totalSlices * S;
  progress.setTotal(total);

  const std::size_t processors = processorCount();
  const std::size_t threads =
      std::max<std::size_t>(1, options.maxThreads ? std::min(processors, *options.maxThreads) : processors);

  // The found slices of toRepair[i] into its copy.
  const auto copyFound = [&](std::size_t i, SourceFiles& in, OutputFiles& out, std::vector<std::uint8_t>& buffer) {
    const FileVerdict& verdict = *toRepair[i];
    const Par2File& file = set.files[verdict.index];
    const std::string& copy = copies.paths().at(verdict.index);
    for (std::size_t k = 0; k < file.sums.size(); ++k) {
      const auto location = found.find(file.firstSlice + static_cast<std::int64_t>(k));
      if (location == found.end()) continue;
      const std::int64_t start = static_cast<std::int64_t>(k) * S;
      const std::int64_t n = std::min(std::max<std::int64_t>(0, file.desc.length - start), S);
      for (std::int64_t moved = 0; moved < n;) {
        throwIfStopped(shouldStop);
        const std::int64_t piece = std::min(kCopyPiece, n - moved);
        const auto from = in.descriptor(location->second.file);
        // Inside the kernel the bytes skip this process's buffer, a copy in and a copy out
        // fewer. A write hook (a test's window into each write) and a copy the kernel
        // cannot make take the plain road, which also tells a failed read from a failed write.
        if (const auto to = from && !options.writeHook ? out.descriptor(copy) : std::nullopt;
            to && par2io::copyInKernel(*from, location->second.offset + moved, *to, start + moved,
                                       static_cast<std::size_t>(piece))) {
          progress.addDone(piece);
          moved += piece;
          continue;
        }
        buffer.resize(static_cast<std::size_t>(kCopyPiece));
        if (!from || !par2io::readFully(*from, buffer.data(), static_cast<std::size_t>(piece), location->second.offset + moved)) {
          throw Par2Error::unreadable(par2io::lastPathComponent(location->second.file));
        }
        if (options.writeHook) options.writeHook(copy, start + moved);
        const auto to = out.descriptor(copy);
        if (!to || !par2io::writeFully(*to, buffer.data(), static_cast<std::size_t>(piece), start + moved)) {
          throw Par2Error::problem(PostWords::repairCannotWrite(file.desc.name));
        }
        progress.addDone(piece);
        moved += piece;
      }
    }
  };
  if (options.writeHook || threads == 1 || toRepair.size() == 1) {
    std::vector<std::uint8_t> buffer;
    for (std::size_t i = 0; i < toRepair.size(); ++i) copyFound(i, sourceFiles, outputs, buffer);
  } else {
    // The files side by side, each with descriptors of its own; the first failure in file
    // order is the one reported.
    std::vector<std::exception_ptr> errors(toRepair.size());
    ConcurrentLoop loop(std::min(threads, toRepair.size()));
    loop.run(toRepair.size(), [&](std::size_t i) {
      try {
        SourceFiles in;
        OutputFiles out;
        std::vector<std::uint8_t> buffer;
        copyFound(i, in, out, buffer);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    });
    for (const auto& error : errors) {
      if (error) std::rethrow_exception(error);
    }
  }

  ended("copying found slices");
  // Started only now: writing back while the copies are being filled slows the filling
  // more than it saves.
  Writeback writeback;
  for (const auto& [index, path] : copies.paths()) writeback.add(path);
  if (X > 0) {
    const auto constantExponents = Par2Field::constantExponents(static_cast<std::size_t>(set.totalSlices));
    std::vector<std::uint32_t> exponents;
    for (const auto& [exponent, ref] : set.recovery) exponents.push_back(exponent);
    ConcurrentLoop loop(threads);
    const Solution solution = solve(missingSlices, constantExponents, exponents, loop, shouldStop);
    ended("solving");
    const auto owners = set.sliceOwners();
    rebuild(RebuildJob{set, found, missingSlices, owners, constantExponents, solution, sourceFiles, outputs,
                       options.memoryBudget, loop, progress, shouldStop, copies.paths(), options.writeHook});
    ended("rebuilding");
  }

  // Every copy is flushed to storage and read back whole and checked. The checks read the
  // copies beside the flush, which mostly waits for the storage; a failed flush is reported
  // before any failed check, and of the checks the first failure in file order.
  std::vector<std::exception_ptr> errors(toRepair.size());
  std::exception_ptr checkingError;
  std::optional<std::string> unflushed;
  {
    std::jthread checking([&] {
      try {
        // Sixteen copies fill the lanes of one thread; fewer to a thread would leave most
        // of its hashing work undone for nothing.
        const std::size_t perBatch = Md5Lanes::kLanes;
        const std::size_t batches = (toRepair.size() + perBatch - 1) / perBatch;
        ConcurrentLoop loop(std::min(threads, batches));
        loop.run(batches, [&](std::size_t b) {
          const std::size_t first = b * perBatch;
          const std::size_t last = std::min(first + perBatch, toRepair.size());
          checkCopies(set, toRepair, first, last, copies.paths(), errors, progress, shouldStop);
        });
      } catch (...) {
        checkingError = std::current_exception();
      }
    });
    for (const auto* verdict : toRepair) {
      if (!outputs.finish(copies.paths().at(verdict->index))) {
        unflushed = verdict->name;
        break;
      }
    }
  }
  writeback.finish();
  if (unflushed) throw Par2Error::problem(PostWords::repairCannotWrite(*unflushed));
  if (checkingError) std::rethrow_exception(checkingError);
  for (const auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  ended("flushing and checking copies");
  throwIfStopped(shouldStop);
  outputs.closeAll();
  sourceFiles.closeAll();
  copies.keep();

  RepairOutcome outcome;
  outcome.computedSlices = X;
  std::optional<std::string> failed;
  for (const auto* verdict : toRepair) {
    const std::string& copy = copies.paths().at(verdict->index);
    if (failed) {
      ::unlink(copy.c_str());
      continue;
    }
    // A rebuilt file came from the network as much as any download, so it carries the same
    // mark; a file system without the mark takes the copy all the same.
    markQuarantined(copy);
    bool placed = false;
    if (options.displace) {
      if (par2io::regularFileSize(verdict->target)) {
        try {
          options.displace(verdict->target);
        } catch (...) {
          // The damaged file stays where it is; the copy then cannot take its place.
        }
      }
      placed = Par2Folder::moveWithoutReplacing(copy, verdict->target);
    } else {
      placed = ::rename(copy.c_str(), verdict->target.c_str()) == 0;
    }
    if (placed) {
      outcome.rebuilt.push_back(verdict->target);
    } else {
      failed = verdict->name;
      ::unlink(copy.c_str());
    }
  }
  if (failed) throw Par2Error::problem(PostWords::repairCannotWrite(*failed));
  return outcome;
}

}  // namespace plimsa::Par2Repairer
