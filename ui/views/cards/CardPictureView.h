// CardPictureView: the picture area of a set card. The set's card picture once the card-
// picture model holds one, scaled to fill the frame and cut equally at both sides, never
// distorted; until then the kind placeholder. Which cards are on screen is told to the
// model by CardsOnScreen.
#pragma once

#include <QImage>
#include <QPalette>
#include <QRectF>

#include <optional>

#include "core/article/Bitmap.h"
#include "core/headers/FileKind.h"

class QPainter;

namespace plimsa::ui {

namespace CardPictureView {

inline constexpr double placeholderScale = 0.34;

// The part of a picture of `image` size shown in `frame`: the whole of one side, the middle
// of the other.
QRectF cropOf(QSizeF image, QSizeF frame);
// The bitmap as an image over the same pixels (no copy); the image keeps them alive.
QImage imageOf(const Bitmap& bitmap);
void paint(QPainter& painter, const QRectF& frame, const std::optional<Bitmap>& picture, FileKind kind,
           const QPalette& palette);

}  // namespace CardPictureView

}  // namespace plimsa::ui
