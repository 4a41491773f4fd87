/*
 * Turns a kind of refusal and its details into the sentence a user reads. The constructor has
 * sentenceFor build that sentence for the Error base, then keeps the raw parts for the accessors
 * and for comparison.
 */
#include "core/base/PlimsaError.h"

#include "core/base/text/Decimal.h"

namespace plimsa {

// The base is initialized before the members, so sentenceFor still reads the whole text before
// text_ moves it away.
PlimsaError::PlimsaError(Kind kind, std::string text, std::int64_t first, std::int64_t second)
    : Error(sentenceFor(kind, text, first, second)), kind_(kind), text_(std::move(text)), first_(first), second_(second) {}

std::string PlimsaError::sentenceFor(Kind kind, const std::string& text, std::int64_t first, std::int64_t second) {
  switch (kind) {
    case Kind::notFound: return "Not found: " + text;
    case Kind::tooLarge: return "Too large to preview (" + decimal(first) + " bytes).";
    case Kind::undecodable: return "Could not decode: " + text;
    case Kind::pathEscapes: return "The file name would leave the download folder: " + text;
    case Kind::invalid: return text;
    case Kind::pictureTooLarge:
      return "This picture is too large to show (" + decimal(first) + " x " + decimal(second) +
             " pixels). Press Return to download it.";
    case Kind::notAPicture: return "Preview is only for pictures.";
    case Kind::incomplete: return "The file is not complete, so it cannot be previewed.";
    case Kind::notAShowablePicture:
      return "This file is not a JPEG, PNG, GIF, WebP or BMP picture, so Veldrian does not show it. Press Return to "
             "download it.";
  }
  // Reached only by a value outside the enumerators, since every named kind returns above.
  return text;
}

}  // namespace plimsa
