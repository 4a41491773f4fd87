// NZBError: why an NZB file was not read or not imported; what() is the sentence the user
// is shown. GunzipError: why a compressed NZB file could not be unpacked (the import
// turns it into an NZBError sentence).
#pragma once

#include <cstdint>
#include <string>

#include "core/base/Error.h"

namespace plimsa {

class NZBError : public Error {
 public:
  enum class Kind { notAnNZB, tooLarge, unreadable, duplicate, empty };

  // `line` below 1: the file was refused before it was parsed.
  static NZBError notAnNZB(std::int64_t line);
  // `what` names what was too large: "more than 200000 files".
  static NZBError tooLarge(std::string what);
  // A whole sentence.
  static NZBError unreadable(std::string sentence);
  // An NZB download of the same content exists already.
  static NZBError duplicate(std::int64_t existing, std::string title);
  static NZBError empty();

  Kind kind() const noexcept { return kind_; }
  std::int64_t line() const noexcept { return number_; }
  std::int64_t existing() const noexcept { return number_; }
  // What was too large, the unreadable sentence, or the duplicate's title.
  const std::string& text() const noexcept { return text_; }

  friend bool operator==(const NZBError& a, const NZBError& b) {
    return a.kind_ == b.kind_ && a.number_ == b.number_ && a.text_ == b.text_;
  }

 private:
  NZBError(Kind kind, std::int64_t number, std::string text);

  Kind kind_;
  std::int64_t number_;
  std::string text_;
};

class GunzipError : public Error {
 public:
  enum class Kind { notGzip, damaged, truncated, tooLarge };

  explicit GunzipError(Kind kind);
  Kind kind() const noexcept { return kind_; }
  friend bool operator==(const GunzipError& a, const GunzipError& b) { return a.kind_ == b.kind_; }

 private:
  Kind kind_;
};

}  // namespace plimsa
