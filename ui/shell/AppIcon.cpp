/*
 * Paints the icon from fractions of one side length, so a single set of proportions serves every
 * size. writeAll() walks sizes(), and for each entry png() calls draw() and encodes the result in
 * memory before the file is opened. A null image from draw() becomes an empty optional in png()
 * and false in writeAll(), which stops at the first failure.
 */
#include "ui/shell/AppIcon.h"

#include "core/base/text/Decimal.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace plimsa::ui::AppIcon {

std::string Size::fileName() const {
  const std::string side = decimal(points);
  return "icon_" + side + "x" + side + (scale == 2 ? "@2x.png" : ".png");
}

const std::vector<Size>& sizes() {
  static const std::vector<Size> all = {{16, 1},  {16, 2},  {32, 1},  {32, 2},  {128, 1},
                                        {128, 2}, {256, 1}, {256, 2}, {512, 1}, {512, 2}};
  return all;
}

namespace {
double margin(int pixels) { return 0.09 * pixels; }
double side(int pixels) { return pixels - 2 * margin(pixels); }
}  // namespace

// With the margins off, this is about 0.053 of the full width: 32 pixels give about 1.7, while 16
// give about 0.85, which is raised to 1.
double strokeWidth(int pixels) { return std::max(0.065 * side(pixels), 1.0); }

QImage draw(int pixels) {
  if (pixels <= 0) return {};
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return image;
  // A new QImage has uninitialised pixels, which would show in the margin and around the rounded
  // corners.
  image.fill(Qt::transparent);
  const double s = pixels;
  const double m = margin(pixels);
  const double d = side(pixels);

  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The drawing is given with the origin at the bottom left and y growing upwards.
  painter.translate(0, s);
  painter.scale(1, -1);

  // Background: A along the top edge, B along the bottom edge.
  const QRectF square(m, m, d, d);
  QLinearGradient gradient(QPointF(0, m + d), QPointF(0, m));
  gradient.setColorAt(0, QColor::fromRgbF(0.1f, 0.55f, 0.56f, 1));
  gradient.setColorAt(1, QColor::fromRgbF(0.09f, 0.2f, 0.42f, 1));
  QPainterPath background;
  background.addRoundedRect(square, 0.225 * d, 0.225 * d);
  painter.fillPath(background, gradient);

  const auto ink = [](double alpha) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha)); };
  struct Bar {
    double width, bottom, alpha;
  };
  // Fractions of d, from the top bar down. Bottoms lie 0.13 apart and a bar is 0.075 high, which
  // leaves gaps of 0.055.
  const Bar bars[] = {{0.26, 0.74, 0.55}, {0.38, 0.61, 0.75}, {0.50, 0.48, 0.96}};
  const double barHeight = 0.075 * d;
  for (const auto& bar : bars) {
    const double width = bar.width * d;
    QPainterPath path;
    path.addRoundedRect(QRectF(m + d / 2 - width / 2, m + bar.bottom * d, width, barHeight), barHeight / 2,
                        barHeight / 2);
    painter.fillPath(path, ink(bar.alpha));
  }

  // The tray: an open path, stroked.
  const double left = m + 0.2 * d, right = m + d - 0.2 * d, top = m + 0.36 * d, base = m + 0.2 * d, k = 0.05 * d;
  QPainterPath tray;
  tray.moveTo(left, top);
  tray.lineTo(left, base + k);
  // Both control points sit on the corner itself, so the curve rounds it within k of each side.
  tray.cubicTo(QPointF(left, base), QPointF(left, base), QPointF(left + k, base));
  tray.lineTo(right - k, base);
  tray.cubicTo(QPointF(right, base), QPointF(right, base), QPointF(right, base + k));
  tray.lineTo(right, top);
  QPen pen(ink(0.96), strokeWidth(pixels), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.strokePath(tray, pen);
  painter.end();
  return image;
}

std::optional<QByteArray> png(int pixels) {
  const QImage image = draw(pixels);
  if (image.isNull()) return std::nullopt;
  QByteArray data;
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
  return data;
}

bool writeAll(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder, error)) return false;
  for (const auto& size : sizes()) {
    const auto data = png(size.pixels());
    if (!data) return false;
    std::ofstream out(std::filesystem::path(folder) / size.fileName(), std::ios::binary | std::ios::trunc);
    out.write(data->constData(), data->size());
    // Closing flushes what is still buffered, so a failed last write shows in the stream's state
    // tested next.
    out.close();
    if (!out) return false;
  }
  return true;
}

}  // namespace plimsa::ui::AppIcon
