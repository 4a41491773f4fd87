// CardImage: a set card drawn once into an image and blitted on every frame after. Qt's
// raster engine hands large translucent fills and blits through complex clips to its thread
// pool in pieces and waits for them, and on a busy machine those waits cost more than the
// drawing; a plain blit of a finished image is never split. So a scrolling shelf draws only
// the cards that come into view. The image is drawn again when anything the card shows
// changes: its focus, its picture, the palette or the device's pixel ratio (the set and the
// font belong to the card itself, which its strip makes anew when they change).
#pragma once

#include <QImage>
#include <QPalette>
#include <QPointF>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/article/Bitmap.h"

class QPainter;

namespace plimsa::ui {

class SetCard;

class CardImage {
 public:
  // Room around the card in the image: the focus ring is centred on the card's edge, so
  // half of its 3 points (and its smoothing) falls outside.
  static constexpr int margin = 3;

  struct Key {
    bool focused = false;
    // Held, so that the address cannot be taken by another picture while the image shows it.
    std::shared_ptr<const std::uint8_t> picture;
    int pictureWidth = 0;
    int pictureHeight = 0;
    qint64 palette = 0;
    double ratio = 1;
    int dpiX = 0;
    int dpiY = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };

  // Draws `card` with its top left corner at `origin`, from the image when the painter can
  // blit it (a raster device, moved and evenly scaled only), else straight onto the device.
  // True when the image was drawn anew.
  bool paint(QPainter& painter, QPointF origin, const SetCard& card, bool focused,
             const std::optional<Bitmap>& picture, const QPalette& palette);

  // The memory the image takes; 0 without one.
  std::size_t bytes() const noexcept { return static_cast<std::size_t>(image_.sizeInBytes()); }
  bool held() const noexcept { return !image_.isNull(); }
  void release();

 private:
  Key key_;
  QImage image_;
};

}  // namespace plimsa::ui
