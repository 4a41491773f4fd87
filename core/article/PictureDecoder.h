// PictureDecoder: an outside picture decoded with QtGui into a Bitmap, for the interface's
// picture previews, card pictures and looks at downloaded files. Every size the picture
// states is checked before any pixel is made: its header's, each frame's a decoder may make
// a canvas for, and the decoder's own reading; a picture that would cost too much memory is
// refused undecoded. A decoder that cannot reduce a picture while reading it makes it whole,
// so such a picture's whole size counts against the pixels a decoding may hold; a JPEG is
// reduced while it is decoded to stay within them. The decoded picture is checked again,
// comes out upright (its stored orientation applied) and, where it is larger, scaled down
// to fit a longest side. Only the probed format's own decoder is used. Stateless; any
// thread, no display needed.
#pragma once

#include <cstdint>

#include "core/article/Bitmap.h"
#include "core/article/ImageProbe.h"
#include "core/base/text/Utf8.h"

namespace plimsa::PictureDecoder {

struct Limits {
  std::int64_t maxSide = 0;    // most pixels the picture may state on either side
  std::int64_t maxPixels = 0;  // most pixels it may state in all
  int fitSide = 0;             // the bitmap's longer side at most
  // Most pixels a decoding may hold at once: a canvas, a frame, or a picture its decoder
  // makes whole (at most PictureReading::largestPixels).
  std::int64_t heldPixels = 0;
};

struct Outcome {
  enum class Kind {
    decoded,
    unreadable,  // no picture of the format, or one without a size
    tooLarge,    // it states (or its decoder makes) more than the limits allow
    failed,      // it states a fitting size but its pixels do not decode
  };
  Kind kind = Kind::unreadable;
  // The size the picture states, before its orientation is applied (decoded); the size
  // that is over the limits (tooLarge): the picture's, a canvas's or a frame's.
  std::int64_t width = 0;
  std::int64_t height = 0;
  Bitmap bitmap;  // decoded
};

Outcome decode(ByteView bytes, ImageProbe::Format format, const Limits& limits);

}  // namespace plimsa::PictureDecoder
