// PaintCache: drawings that do not change between frames (the symbols at their size, the
// glass backgrounds), drawn once into a picture at the device's pixels and blitted after.
// An antialiased shape is many spans of coverage, and Qt's raster engine hands a drawing of
// more than a few dozen spans to its thread pool and waits for it: a list of symbols woke the
// pool's threads for every cell of every frame. A blit is one pass over the pixels.
//
// The picture is kept per key (what the caller draws: the shape, its colours) and per size,
// device scale and offset within a device pixel (in quarters), so it lands on the pixels the
// drawing would have; a painter that rotates, shears, fades or composes otherwise, or draws
// on anything but pixels (a printer, a recording), draws straight. The picture resolves
// texts at the device's dots per inch, as the device would. The pictures are kept up to a
// few megabytes, the oldest let go first.
#pragma once

#include <QRectF>

#include <functional>
#include <memory>
#include <string>

class QPainter;

namespace plimsa::ui::PaintCache {

// Draws what `paint` draws within `bounds` (the painter's coordinates; the drawing may spill
// a pixel over its edges), from the picture kept under `key` when there is one.
void draw(QPainter& painter, const QRectF& bounds, const std::string& key,
          const std::function<void(QPainter&)>& paint);
// The same, for a drawing of something kept apart from the key (a decoded picture, named in
// the key by its address): the kept picture serves only while `owner` is the one it was drawn
// for, so a later picture at a freed address is drawn anew, never shown as the old one. The
// kept picture does not hold the owner alive.
void draw(QPainter& painter, const QRectF& bounds, const std::string& key, const std::weak_ptr<const void>& owner,
          const std::function<void(QPainter&)>& paint);

// Draws the drawings whose keys begin with `prefix` straight, keeping nothing of them, as a
// measure to compare their kept pictures with; an empty prefix (the default) keeps all.
void setStraight(const std::string& prefix);

// The pictures kept, and their bytes (for tests).
std::size_t pictures();
std::size_t bytes();
// Lets every picture go.
void clear();

}  // namespace plimsa::ui::PaintCache
