// Output: the one way extracted entries reach the disk, and the helper's safety boundary.
// Whatever an entry name holds, it becomes a path inside the output folder or is refused;
// every folder on the way is made or entered through the descriptor of its parent without
// following a link, and files are created exclusively, so nothing already there is ever
// followed or replaced. Entries left out or lost are reported as "skip" and "bad" lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plimsa::unpack {

class Output {
 public:
  explicit Output(std::string out);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // The safe components of an entry name, or false when the name is unusable: a zero byte,
  // a ".." anywhere, nothing left, or more than 100 components. Long components are cut.
  static bool place(std::string_view name, std::vector<std::string>& parts);

  // For a folder entry: makes the folder and its parents; failures are silent.
  void folder(std::string_view name);
  // Reports an entry left out ("outside", "clash" or "link").
  void skipped(std::string_view name, std::string_view reason);
  // Opens a new file for the entry (closing and removing one still open). False after a
  // "skip" line, or with the failed mark set when the disk is full.
  bool begin(std::string_view name);
  // Writes to the open file; with none open the bytes are dropped and the answer is true.
  // False (with the failed mark set) when writing failed.
  bool write(const void* data, std::size_t count);
  // Closes the open file: kept when ok, else removed and reported by a "bad" line. A time
  // of 1 or more (Unix seconds) becomes the file's modification time.
  void end(bool ok, std::int64_t mtime);
  // Closes and removes the open file, if any, without a line.
  void abandon();
  // Empties the open file for another attempt at the same entry; false, with the failed mark
  // set, when it cannot be emptied.
  bool restart();

  // What became of an entry handed to start.
  enum class Start {
    file,     // a file is open for its data
    handled,  // a folder made, a link left out, or a name refused with a "skip" line
    noSpace,  // the output failed
  };
  // The common way in for an entry: folders are made, links left out ("skip link"), and
  // anything else begun as a file.
  Start start(std::string_view name, bool isDir, bool isLink);

  bool fileOpen() const noexcept { return fd_ >= 0; }
  int written() const noexcept { return written_; }
  int bad() const noexcept { return bad_; }
  int left() const noexcept { return left_; }
  bool failed() const noexcept { return failed_; }

 private:
  // Makes the first n components as nested folders; the descriptor of the deepest one (the
  // output folder itself for n = 0), or -1. With `cache` the descriptor is kept for the
  // next call and owned here; without, the caller closes it unless it is the output folder.
  int folders(const std::vector<std::string>& parts, std::size_t n, bool cache);
  int outFolder();
  bool writeHole(std::size_t count);
  void closeCached();
  void removeOpenFile();

  std::string out_;
  unsigned fileMode_;  // of a whole file
  int outFd_ = -1;
  std::vector<std::string> cachedParts_;
  int cachedFd_ = -1;

  int fd_ = -1;
  int dirFd_ = -1;
  std::string leaf_;
  std::string name_;
  std::uint64_t offset_ = 0;

  int written_ = 0;
  int bad_ = 0;
  int left_ = 0;
  bool failed_ = false;
};

}  // namespace plimsa::unpack
