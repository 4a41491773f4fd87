// ExtractError: what an extractor reports when an archive set could not be listed or
// unpacked. The cases carry what the unpack step needs to word its sentence; what() is a
// short sentence of its own for logs and for callers that show the error as it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/Error.h"

namespace plimsa {

class ExtractError : public Error {
 public:
  enum class Kind { unsupported, damaged, partly, missingPart, noSpace, failed, needsPassword, wrongPassword };

  static ExtractError unsupported(std::string reason) { return ExtractError(Kind::unsupported, std::move(reason)); }
  static ExtractError damaged(std::string reason) { return ExtractError(Kind::damaged, std::move(reason)); }
  static ExtractError partly(std::int64_t good, std::vector<std::string> bad);
  static ExtractError missingPart(std::int64_t part);
  static ExtractError noSpace(std::int64_t needed, std::int64_t free);
  static ExtractError failed(std::string text) { return ExtractError(Kind::failed, std::move(text)); }
  static ExtractError needsPassword() { return ExtractError(Kind::needsPassword, {}); }
  static ExtractError wrongPassword() { return ExtractError(Kind::wrongPassword, {}); }

  Kind kind() const noexcept { return kind_; }
  // The reason of unsupported and damaged, the text of failed.
  const std::string& text() const noexcept { return text_; }
  std::int64_t good() const noexcept { return good_; }
  const std::vector<std::string>& bad() const noexcept { return bad_; }
  std::int64_t part() const noexcept { return part_; }
  std::int64_t needed() const noexcept { return needed_; }
  std::int64_t free() const noexcept { return free_; }

  friend bool operator==(const ExtractError& a, const ExtractError& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_ && a.good_ == b.good_ && a.bad_ == b.bad_ &&
           a.part_ == b.part_ && a.needed_ == b.needed_ && a.free_ == b.free_;
  }

 private:
  ExtractError(Kind kind, std::string text);
  void reword();

  Kind kind_;
  std::string text_;
  std::int64_t good_ = 0;
  std::vector<std::string> bad_;
  std::int64_t part_ = 0;
  std::int64_t needed_ = 0;
  std::int64_t free_ = 0;
};

}  // namespace plimsa
