// PictureDecoder: an outside picture decoded with QtGui into a Bitmap, for the interface's
// picture previews and card pictures. The size the picture states is checked before any
// pixel is made, first from its header bytes and then as the decoder reads it, so a picture
// that would cost too much memory is refused undecoded; it comes out upright (its stored
// orientation applied) and, where it is larger, scaled down while it is decoded to fit a
// longest side. Only the probed format's own decoder is used. Stateless; any thread, no
// display needed.
#pragma once

#include <cstdint>

#include "core/article/Bitmap.h"
#include "core/article/ImageProbe.h"
#include "core/base/Utf8.h"

namespace plimsa::PictureDecoder {

struct Limits {
  std::int64_t maxSide = 0;    // most pixels the picture may state on either side
  std::int64_t maxPixels = 0;  // most pixels it may state in all
  int fitSide = 0;             // the bitmap's longer side at most
};

struct Outcome {
  enum class Kind {
    decoded,
    unreadable,  // no picture of the format, or one without a size
    tooLarge,    // it states more than the limits allow
    failed,      // it states a fitting size but its pixels do not decode
  };
  Kind kind = Kind::unreadable;
  // The size the picture states, before its orientation is applied (decoded, tooLarge).
  std::int64_t width = 0;
  std::int64_t height = 0;
  Bitmap bitmap;  // decoded
};

Outcome decode(ByteView bytes, ImageProbe::Format format, const Limits& limits);

}  // namespace plimsa::PictureDecoder
