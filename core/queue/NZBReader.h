// NZBReader: an NZB file (the XML list of the articles that make up a post's files) read
// as a stream of plain records: one NZBHead with the title, password and category the
// file declares, and one NZBFileEntry per file element.
//
// The reader is built for hostile input. Before the XML parser sees the file, two cheap
// scans refuse files that declare entities or hold very long stretches without a tag;
// while parsing it enforces fixed limits on counts, nesting, attributes and text lengths,
// and the parser's own memory is capped, so a crafted file can neither exhaust memory nor
// run for ever. Entities are never expanded and nothing outside the file is ever loaded.
//
// Elements are matched by lower-cased local name (any namespace or prefix); attribute
// names exactly. The reader blocks on file reads and parsing: run it on the offload pool.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace plimsa {

struct NZBHead {
  std::optional<std::string> title;
  std::optional<std::string> password;  // at most 1024 characters
  std::optional<std::string> category;
  friend bool operator==(const NZBHead&, const NZBHead&) = default;
};

struct NZBSegment {
  std::int64_t number = 0;
  std::int64_t bytes = 0;
  std::string messageID;  // as written, trimmed; may be empty
  friend bool operator==(const NZBSegment&, const NZBSegment&) = default;
};

struct NZBFileEntry {
  std::string subject;
  std::string poster;
  std::int64_t date = 0;            // seconds since 1970; 0 when missing or not a number
  std::vector<std::string> groups;  // at most 64, none empty
  std::vector<NZBSegment> segments;  // document order, duplicates and all
  friend bool operator==(const NZBFileEntry&, const NZBFileEntry&) = default;
};

// The reader's bounds. It has no defaults: the importer passes its own.
struct NZBLimits {
  std::int64_t files = 0;            // file elements
  std::int64_t segments = 0;         // segment elements in the whole file
  std::int64_t segmentsPerFile = 0;  // segments kept in one entry
  std::int64_t fieldBytes = 0;       // UTF-8 bytes of subject, poster and each collected text
  std::int64_t depth = 0;            // open elements around a new one
  std::int64_t otherElements = 0;    // elements of names the format does not know
  std::int64_t attributes = 0;       // attributes on one element
  std::int64_t tagBytes = 0;         // bytes between two "<" of the file
  // Memory the XML parser may hold at once (a comment, for one, is held whole); a
  // document needing more is refused.
  std::int64_t parserBytes = std::int64_t{32} << 20;
};

using NZBItem = std::variant<NZBHead, NZBFileEntry>;

class NZBReader {
 public:
  using StopCheck = std::function<bool()>;

  // `isStopped` is asked before each element, for each piece of collected text and per
  // MiB of the scans; once it answers true the reader stops with Cancelled.
  NZBReader(std::string path, NZBLimits limits, StopCheck isStopped = {});
  ~NZBReader();
  NZBReader(const NZBReader&) = delete;
  NZBReader& operator=(const NZBReader&) = delete;

  // Parses on to the next record and gives it: the head once (at the start of the first
  // file element, or at the end of a file without any), then each file entry as its
  // element ends. Nothing once the document has ended. Throws NZBError, Cancelled, or
  // (the first time and every time after) the error that stopped the reader.
  std::optional<NZBItem> next();

  // The head as it stands: complete once next() has given nothing.
  const NZBHead& head() const noexcept;

  // The whole file with callbacks, on the calling thread: onHead exactly once, onFile per
  // file element. An error of onFile stops the reader and is thrown.
  void read(const std::function<void(const NZBHead&)>& onHead, const std::function<void(NZBFileEntry)>& onFile);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace plimsa
