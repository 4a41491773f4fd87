// KindPlaceholder: what stands where a set or a file has no picture (yet): a soft top-to-
// bottom wash with the symbol of the file's kind, sized as a share of the frame's shorter
// side and never below 12 pt. It has no text and nothing to read out.
#pragma once

#include <QPalette>
#include <QRectF>

#include "core/headers/FileKind.h"

class QPainter;

namespace plimsa::ui {

namespace KindPlaceholder {

inline constexpr double leastSymbol = 12;

const char* symbolOf(FileKind kind);
// The symbol's side in a frame of `frame` at `scale`.
double symbolSide(double scale, QSizeF frame);
// The symbol's box, centred on the frame.
QRectF symbolBox(const QRectF& frame, double scale);
void paint(QPainter& painter, const QRectF& frame, FileKind kind, double scale, const QPalette& palette);

}  // namespace KindPlaceholder

}  // namespace plimsa::ui
