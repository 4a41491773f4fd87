// Assembler: owns every file the download engine writes. For each download file it
// reserves one safe, unique final name inside the download's destination folder, stores it
// in the library before anything is created, creates the part file (the final name with
// ".plimsa-part" behind it) on first use, and hands out the file's FileSink, through which
// the crews write decoded parts outside the actor. When every part of a file is settled it
// syncs and closes the part file, marks it as saved from the network and renames it to its
// final name without replacing anything.
//
// Folders and files are made relative to the destination with mkdirat/openat and never
// through a symbolic link: a link planted where a folder or part file belongs is refused.
#pragma once

#include "core/base/concurrency/Actor.h"
#include "core/base/concurrency/Task.h"
#include "core/download/FileSink.h"
#include "core/queue/DownloadStore.h"
#include "core/platform/FileHandle.h"
#include "core/platform/WorkFiles.h"

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace plimsa {

class Database;

class Assembler : public Actor, public std::enable_shared_from_this<Assembler> {
 public:
  static constexpr const char* kPartSuffix = WorkFiles::kDownloading;
  static constexpr int kMostNumbered = 9999;

  // `executor`: where the actor runs (file-system calls run on it, so never the network
  // threads); `blocking`: where closes and syncs wait for running writes.
  Assembler(Database& db, asio::any_io_executor executor, asio::any_io_executor blocking);

  // The sink of the file, opened (and reserved) on first use, for a part of `length` bytes
  // at `offset`. `fileSize` (what the part says of the whole file) sizes the file once.
  // `name`: the name the part itself carries; `origin`: the part's message-id, for the mark.
  Task<std::shared_ptr<FileSink>> write(std::int64_t file, std::int64_t offset, std::int64_t length,
                                        std::optional<std::int64_t> fileSize, std::string name, std::string origin = {});
  // Syncs, closes, marks and renames the part file; gives the final path, or none when
  // nothing of the file was ever written.
  Task<std::optional<std::filesystem::path>> finalize(std::int64_t file);
  // Releases the reservations of these files and paths, then closes the files.
  Task<void> forget(std::vector<std::int64_t> files, std::vector<std::string> paths);
  // Closes the files' sinks without renaming; their part files stay for a later run.
  Task<void> closeFiles(std::vector<std::int64_t> files);

  // The farthest end a part of the file may reach (at most 256 GiB).
  static std::int64_t sizeLimit(const DownloadFilePlan& plan);

  // For tests: the final paths reserved now.
  Task<std::set<std::string>> reservedPaths();

 private:
  struct Open {
    std::shared_ptr<FileSink> sink;
    std::shared_ptr<FileHandle> folder;  // the folder that holds the part file
    std::filesystem::path partPath;
    std::filesystem::path finalPath;
    bool sized = false;
    std::string origin;
  };

  Task<Open> openFile(std::int64_t file, std::string name, std::string origin);
  using Siblings = std::vector<std::pair<std::int64_t, DownloadFilePlan>>;
  // One copy number serves every file of a download, so that no file of another copy
  // (finished, or left whole by a removal) is ever taken for one of its pieces: the number
  // a file of the download already holds, else the first one free for all of its files.
  std::filesystem::path reserve(std::int64_t file, const DownloadFilePlan& plan, const Siblings& siblings,
                                const std::string& partName, bool forFAT);
  Task<void> closeSinks(std::vector<std::shared_ptr<FileSink>> sinks);

  Database& db_;
  asio::any_io_executor blocking_;
  std::map<std::int64_t, Open> open_;
  std::set<std::string> reserved_;
  std::map<std::int64_t, std::filesystem::path> chosen_;
};

// The error of a part file that cannot be created: a FileError for a disk that cannot take
// it (EACCES, ENOSPC, EROFS, EDQUOT, EIO), which stops the download, else
// PlimsaError::invalid, which fails only the part.
std::exception_ptr fileCreateError(int code);

}  // namespace plimsa
