/*
 * Turns the reason for stopping an extraction into the sentence its error carries, while the
 * reason itself stays readable through kind().
 */
#include "core/post/unpack/UnpackLimits.h"

#include "core/queue/PostWords.h"

namespace plimsa {
namespace {

const char* sentenceOf(UnpackTrip::Kind kind) {
  switch (kind) {
    case UnpackTrip::Kind::tooLarge: return PostWords::unpackTooLarge;
    case UnpackTrip::Kind::diskFull: return PostWords::diskFilledWhileUnpacking;
    case UnpackTrip::Kind::stalled: return PostWords::unpackStalled;
  }
  // Reached only by a value outside the enumerators, since the switch covers each of them.
  return PostWords::unpackFailed;
}

}  // namespace

UnpackTrip::UnpackTrip(Kind kind) : Error(sentenceOf(kind)), kind_(kind) {}

}  // namespace plimsa
