// PaintCache: drawings that do not change between frames (the symbols at their size, the
// glass backgrounds), drawn once into a picture at the device's pixels and blitted after.
// An antialiased shape is many spans of coverage, and Qt's raster engine hands a drawing of
// more than a few dozen spans to its thread pool and waits for it: a list of symbols woke the
// pool's threads for every cell of every frame. A blit is one pass over the pixels.
//
// The picture is kept per key (what the caller draws: the shape, its colours) and per size,
// device scale and offset within a device pixel (in quarters), so it lands on the pixels the
// drawing would have; a painter that rotates, shears, fades or composes otherwise draws
// straight. The pictures are kept up to a few megabytes, the oldest let go first.
#pragma once

#include <QRectF>

#include <functional>
#include <string>

class QPainter;

namespace plimsa::ui::PaintCache {

// Draws what `paint` draws within `bounds` (the painter's coordinates; the drawing may spill
// a pixel over its edges), from the picture kept under `key` when there is one.
void draw(QPainter& painter, const QRectF& bounds, const std::string& key,
          const std::function<void(QPainter&)>& paint);

// The pictures kept, and their bytes (for tests).
std::size_t pictures();
std::size_t bytes();
// Lets every picture go.
void clear();

}  // namespace plimsa::ui::PaintCache
