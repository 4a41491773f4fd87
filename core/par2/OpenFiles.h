// The descriptors a repair keeps open across its many scattered reads and writes, so each
// file is opened once rather than once per slice: the repaired copies being written (at
// most 48 at once, the oldest closed first) and the files read (at most 96; all closed at
// once when the table is full). And the free space of the volume that holds a folder.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plimsa {

class OutputFiles {
 public:
  static constexpr std::size_t kMaxOpen = 48;
  OutputFiles() = default;
  ~OutputFiles() { closeAll(); }
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // Opens an existing repaired copy for writing (no create, no truncate, no final link).
  std::optional<int> descriptor(const std::string& path);
  // Flushes the copy to stable storage and closes it; true when the flush succeeded.
  bool finish(const std::string& path);
  void closeAll();

  std::size_t openCount() const noexcept { return open_.size(); }

 private:
  std::map<std::string, int> open_;
  std::vector<std::string> order_;  // oldest first
};

class SourceFiles {
 public:
  static constexpr std::size_t kMaxOpen = 96;
  SourceFiles() = default;
  ~SourceFiles() { closeAll(); }
  SourceFiles(const SourceFiles&) = delete;
  SourceFiles& operator=(const SourceFiles&) = delete;

  std::optional<int> descriptor(const std::string& path);
  void closeAll();

  std::size_t openCount() const noexcept { return open_.size(); }

 private:
  std::map<std::string, int> open_;
};

// Free bytes for an ordinary user (f_bavail x f_frsize) of the volume holding `folder`;
// nothing when unknown.
std::optional<std::int64_t> volumeFreeSpace(const std::string& folder);

}  // namespace plimsa
