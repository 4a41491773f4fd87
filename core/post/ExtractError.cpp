/*
 * Builds the error values and picks the sentence for each kind. The private constructor stores the
 * kind and text and words the sentence at once; the factories that carry figures fill in their
 * fields afterwards and word it again.
 */
#include "core/post/ExtractError.h"

#include "core/queue/PostWords.h"

namespace plimsa {

ExtractError::ExtractError(Kind kind, std::string text) : Error({}), kind_(kind), text_(std::move(text)) { reword(); }

ExtractError ExtractError::partly(std::int64_t good, std::vector<std::string> bad) {
  ExtractError error(Kind::partly, {});
  error.good_ = good;
  error.bad_ = std::move(bad);
  error.reword();
  return error;
}

ExtractError ExtractError::missingPart(std::int64_t part) {
  ExtractError error(Kind::missingPart, {});
  error.part_ = part;
  // The constructor worded this while part_ was still 0, so the sentence has to be set again now
  // that the number is in place.
  error.reword();
  return error;
}

ExtractError ExtractError::noSpace(std::int64_t needed, std::int64_t free) {
  ExtractError error(Kind::noSpace, {});
  error.needed_ = needed;
  error.free_ = free;
  error.reword();
  return error;
}

void ExtractError::reword() {
  switch (kind_) {
    case Kind::unsupported:
      setSentence(PostWords::cannotUnpackYet);
      break;
    case Kind::damaged:
      setSentence(PostWords::archiveDamaged);
      break;
    case Kind::partly:
      setSentence(PostWords::archiveIsDamaged);
      break;
    case Kind::missingPart:
      setSentence(PostWords::archiveIncomplete(part_));
      break;
    case Kind::noSpace:
      // A needed size of 0 or less means there are no figures to show, as in noSpace(0, 0), and
      // gives the sentence that takes none.
      setSentence(needed_ > 0 ? PostWords::noRoomToUnpack(needed_, free_) : PostWords::diskFilledWhileUnpacking);
      break;
    case Kind::failed:
      setSentence(PostWords::unpackFailed);
      break;
    case Kind::needsPassword:
      setSentence(PostWords::needsPassword);
      break;
    case Kind::wrongPassword:
      setSentence(PostWords::wrongPassword);
      break;
  }
}

}  // namespace plimsa
