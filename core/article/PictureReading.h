// What every decoding of an outside picture with QtGui shares: one process-wide limit on
// what a decoder may allocate, the decoder named for each probed format, and the size that
// fits a longest side.
#pragma once

#include <QImageReader>
#include <QSize>

#include <cstdint>

#include "core/article/ImageProbe.h"

namespace plimsa::PictureReading {

// The most pixels any decoding of the program may hold at once (64 MiB as 32-bit pixels):
// the picture a decoder makes, a canvas, or a frame.
inline constexpr std::int64_t largestPixels = std::int64_t{4096} * 4096;

// No decoder may allocate more than that takes as 32-bit pixels, whatever sizes it read
// before: the last guard behind every decoding's own, smaller or equal, limits. Qt's limit is
// process-wide, so it is set once, before the first read.
void limitAllocations();

// Qt's name of the decoder for a probed format ("jpeg", "png", ...).
const char* qtFormat(ImageProbe::Format format);

// A reader of exactly that format over `device`: it never guesses another decoder from the
// content, so only the five probed formats are ever decoded.
void prepare(QImageReader& reader, ImageProbe::Format format);

// The size within `side` pixels on the longer side, in the same proportions (at least one
// pixel each way); a picture that fits keeps its size.
QSize fitted(int width, int height, int side);

}  // namespace plimsa::PictureReading
