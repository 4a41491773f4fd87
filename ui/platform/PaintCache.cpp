#include "ui/platform/PaintCache.h"

#include <QImage>
#include <QPainter>
#include <QTransform>

#include <cmath>
#include <list>
#include <mutex>
#include <unordered_map>

namespace plimsa::ui::PaintCache {
namespace {

// Device pixels around the bounds, for a stroke's antialiased edge.
constexpr int pad = 2;
constexpr std::size_t mostBytes = 24u << 20;

struct Kept {
  std::list<std::pair<std::string, QImage>> order;  // newest first
  std::unordered_map<std::string, std::list<std::pair<std::string, QImage>>::iterator> byKey;
  std::size_t bytes = 0;
  std::mutex mutex;
};

// Never destroyed: views may draw while statics go at exit.
Kept& kept() {
  static auto* all = new Kept;
  return *all;
}

std::size_t sizeOf(const QImage& image) { return static_cast<std::size_t>(image.sizeInBytes()); }

// The drawing as straight painting would put it on the device: only a translation and one
// scale, full opacity, source over.
bool cachable(const QPainter& painter, const QTransform& device) {
  return device.type() <= QTransform::TxScale && device.m11() > 0 && device.m11() == device.m22() &&
         painter.opacity() == 1.0 && painter.compositionMode() == QPainter::CompositionMode_SourceOver;
}

}  // namespace

void draw(QPainter& painter, const QRectF& bounds, const std::string& key,
          const std::function<void(QPainter&)>& paint) {
  const QTransform device = painter.deviceTransform();
  if (bounds.isEmpty() || !cachable(painter, device)) {
    paint(painter);
    return;
  }
  const double scale = device.m11();
  const QPointF at = device.map(bounds.topLeft());
  // The offset within a device pixel, in quarters.
  const int qx = static_cast<int>(std::lround((at.x() - std::floor(at.x())) * 4)) % 4;
  const int qy = static_cast<int>(std::lround((at.y() - std::floor(at.y())) * 4)) % 4;
  const double fx = qx / 4.0;
  const double fy = qy / 4.0;
  const int w = static_cast<int>(std::ceil(bounds.width() * scale + fx)) + 2 * pad;
  const int h = static_cast<int>(std::ceil(bounds.height() * scale + fy)) + 2 * pad;
  if (static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4 > mostBytes / 8) {
    paint(painter);
    return;
  }
  const std::string whole = key + "|" + std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(scale) + "+" +
                            std::to_string(qx) + "," + std::to_string(qy) + "|" +
                            std::to_string(painter.renderHints().toInt());
  QImage picture;
  {
    Kept& all = kept();
    std::lock_guard lock(all.mutex);
    if (const auto found = all.byKey.find(whole); found != all.byKey.end()) {
      all.order.splice(all.order.begin(), all.order, found->second);
      picture = found->second->second;
    }
  }
  if (picture.isNull()) {
    picture = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    picture.setDevicePixelRatio(scale);
    {
      QPainter inside(&picture);
      inside.setRenderHints(painter.renderHints());
      inside.setFont(painter.font());
      inside.setPen(painter.pen());
      inside.setBrush(painter.brush());
      // The bounds' corner falls on the picture's device pixel (pad + fx, pad + fy).
      inside.translate((pad + fx) / scale - bounds.left(), (pad + fy) / scale - bounds.top());
      paint(inside);
    }
    Kept& all = kept();
    std::lock_guard lock(all.mutex);
    if (!all.byKey.count(whole)) {
      all.order.emplace_front(whole, picture);
      all.byKey[whole] = all.order.begin();
      all.bytes += sizeOf(picture);
      while (all.bytes > mostBytes && all.order.size() > 1) {
        all.bytes -= sizeOf(all.order.back().second);
        all.byKey.erase(all.order.back().first);
        all.order.pop_back();
      }
    }
  }
  painter.drawImage(QPointF(bounds.left() - (pad + fx) / scale, bounds.top() - (pad + fy) / scale), picture);
}

std::size_t pictures() {
  Kept& all = kept();
  std::lock_guard lock(all.mutex);
  return all.order.size();
}

std::size_t bytes() {
  Kept& all = kept();
  std::lock_guard lock(all.mutex);
  return all.bytes;
}

void clear() {
  Kept& all = kept();
  std::lock_guard lock(all.mutex);
  all.order.clear();
  all.byKey.clear();
  all.bytes = 0;
}

}  // namespace plimsa::ui::PaintCache
