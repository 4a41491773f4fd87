// PlimsaError: the core's general error, for refusals that have no error of their own (a
// record that is not there, a file name that would leave the download folder, a picture
// that cannot be previewed). Its sentence is what the user sees.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/Error.h"

namespace plimsa {

class PlimsaError : public Error {
 public:
  enum class Kind {
    notFound,
    tooLarge,
    undecodable,
    pathEscapes,
    invalid,
    pictureTooLarge,
    notAPicture,
    incomplete,
    notAShowablePicture,
  };

  static PlimsaError notFound(std::string what) { return {Kind::notFound, std::move(what), 0, 0}; }
  static PlimsaError tooLarge(std::int64_t bytes) { return {Kind::tooLarge, {}, bytes, 0}; }
  static PlimsaError undecodable(std::string why) { return {Kind::undecodable, std::move(why), 0, 0}; }
  static PlimsaError pathEscapes(std::string fileName) { return {Kind::pathEscapes, std::move(fileName), 0, 0}; }
  static PlimsaError invalid(std::string sentence) { return {Kind::invalid, std::move(sentence), 0, 0}; }
  static PlimsaError pictureTooLarge(std::int64_t width, std::int64_t height) {
    return {Kind::pictureTooLarge, {}, width, height};
  }
  static PlimsaError notAPicture() { return {Kind::notAPicture, {}, 0, 0}; }
  static PlimsaError incomplete() { return {Kind::incomplete, {}, 0, 0}; }
  static PlimsaError notAShowablePicture() { return {Kind::notAShowablePicture, {}, 0, 0}; }

  Kind kind() const noexcept { return kind_; }
  // The text of notFound, undecodable, pathEscapes and invalid.
  const std::string& text() const noexcept { return text_; }
  // The bytes of tooLarge, the width of pictureTooLarge.
  std::int64_t first() const noexcept { return first_; }
  // The height of pictureTooLarge.
  std::int64_t second() const noexcept { return second_; }

  friend bool operator==(const PlimsaError& a, const PlimsaError& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_ && a.first_ == b.first_ && a.second_ == b.second_;
  }

 private:
  PlimsaError(Kind kind, std::string text, std::int64_t first, std::int64_t second);
  static std::string sentenceFor(Kind kind, const std::string& text, std::int64_t first, std::int64_t second);

  Kind kind_;
  std::string text_;
  std::int64_t first_;
  std::int64_t second_;
};

}  // namespace plimsa
