// ArchiveError: the one error of the header archive. Its cases say what a caller may do
// about it: `damaged` bytes are dropped and fetched again, `newerFormat` and
// `codecUnavailable` bytes are left alone (fetching them again would not help), `badRows`
// is a caller's fault, and `io`, `diskFull`, `busy` and `wrongArchive` are about the disk
// and the folder. what() is the sentence the user sees.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "core/base/Error.h"

namespace plimsa {

class ArchiveError : public Error {
 public:
  enum class Kind {
    damaged,           // text: whereabouts followed by a fixed ending
    newerFormat,       // number: the format or codec byte this program does not know
    badRows,           // text
    io,                // code: errno; text: the operation and the file
    wrongArchive,      // text
    busy,              // text
    diskFull,          // nothing
    codecUnavailable,  // number: a known codec byte that this build cannot decode (LZFSE)
  };

  static ArchiveError damaged(std::string text) { return {Kind::damaged, std::move(text), 0}; }
  static ArchiveError newerFormat(std::int64_t format) { return {Kind::newerFormat, {}, format}; }
  static ArchiveError badRows(std::string text) { return {Kind::badRows, std::move(text), 0}; }
  static ArchiveError io(int code, std::string text) { return {Kind::io, std::move(text), code}; }
  static ArchiveError wrongArchive(std::string text) { return {Kind::wrongArchive, std::move(text), 0}; }
  static ArchiveError busy(std::string text) { return {Kind::busy, std::move(text), 0}; }
  static ArchiveError diskFull() { return {Kind::diskFull, {}, 0}; }
  static ArchiveError codecUnavailable(std::uint8_t codec) { return {Kind::codecUnavailable, {}, codec}; }

  // A failed file-system call: diskFull for ENOSPC and EDQUOT, io with the code otherwise.
  static ArchiveError fromErrno(int code, std::string text);
  // The refusal of every change on a store opened for reading (io with EPERM).
  static ArchiveError readOnly();

  Kind kind() const noexcept { return kind_; }
  // The text of damaged, badRows, io, wrongArchive and busy.
  const std::string& text() const noexcept { return text_; }
  // The format of newerFormat, the codec byte of codecUnavailable.
  std::int64_t number() const noexcept { return number_; }
  // The errno of io.
  int code() const noexcept { return static_cast<int>(number_); }

  Meaning meaning() const noexcept override { return kind_ == Kind::diskFull ? Meaning::diskFull : Meaning::other; }

  friend bool operator==(const ArchiveError& a, const ArchiveError& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_ && a.number_ == b.number_;
  }

 private:
  ArchiveError(Kind kind, std::string text, std::int64_t number);
  static std::string sentenceFor(Kind kind, const std::string& text, std::int64_t number);

  Kind kind_;
  std::string text_;
  std::int64_t number_;
};

// Tests print the sentence.
inline void PrintTo(const ArchiveError& e, std::ostream* out) { *out << "ArchiveError(" << e.what() << ")"; }

}  // namespace plimsa
