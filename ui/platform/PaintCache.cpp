#include "ui/platform/PaintCache.h"

#include "core/base/text/Decimal.h"

#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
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

struct Picture {
  std::string key;
  QImage image;
  std::weak_ptr<const void> owner;
};

// Whether two owners are one (both none, or one control block, alive or not).
bool sameOwner(const std::weak_ptr<const void>& a, const std::weak_ptr<const void>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

struct Kept {
  std::list<Picture> order;  // newest first
  std::unordered_map<std::string, std::list<Picture>::iterator> byKey;
  std::size_t bytes = 0;
  std::string straight;
  std::mutex mutex;
};

// Never destroyed: views may draw while statics go at exit.
Kept& kept() {
  static auto* all = new Kept;
  return *all;
}

std::size_t sizeOf(const QImage& image) { return static_cast<std::size_t>(image.sizeInBytes()); }

// The drawing as straight painting would put it on the device: only a translation and one
// scale, full opacity, source over, on pixels (a printer or a recording keeps its vectors).
bool cachable(const QPainter& painter, const QTransform& device) {
  const QPaintEngine* engine = painter.paintEngine();
  return engine && engine->type() == QPaintEngine::Raster && device.type() <= QTransform::TxScale &&
         device.m11() > 0 && device.m11() == device.m22() && painter.opacity() == 1.0 &&
         painter.compositionMode() == QPainter::CompositionMode_SourceOver;
}

}  // namespace

void draw(QPainter& painter, const QRectF& bounds, const std::string& key,
          const std::function<void(QPainter&)>& paint) {
  draw(painter, bounds, key, std::weak_ptr<const void>(), paint);
}

void draw(QPainter& painter, const QRectF& bounds, const std::string& key, const std::weak_ptr<const void>& owner,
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
  const QPaintDevice* target = painter.device();
  const int dpiX = target ? target->logicalDpiX() : 0;
  const int dpiY = target ? target->logicalDpiY() : 0;
  const std::string whole = key + "|" + decimal(w) + "x" + decimal(h) + "@" + std::to_string(scale) + "+" +
                            decimal(qx) + "," + decimal(qy) + "|" +
                            decimal(painter.renderHints().toInt()) + "|" + decimal(dpiX) + "," +
                            decimal(dpiY);
  QImage picture;
  bool drawStraight = false;
  {
    Kept& all = kept();
    std::lock_guard lock(all.mutex);
    if (!all.straight.empty() && key.starts_with(all.straight)) {
      drawStraight = true;
    } else if (const auto found = all.byKey.find(whole);
               found != all.byKey.end() && sameOwner(found->second->owner, owner)) {
      all.order.splice(all.order.begin(), all.order, found->second);
      picture = found->second->image;
    }
  }
  if (drawStraight) {
    paint(painter);
    return;
  }
  if (picture.isNull()) {
    picture = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    picture.setDevicePixelRatio(scale);
    // Texts are measured in points: the picture resolves them as the device would.
    if (dpiX > 0 && dpiY > 0) {
      picture.setDotsPerMeterX(static_cast<int>(std::lround(dpiX / 0.0254)));
      picture.setDotsPerMeterY(static_cast<int>(std::lround(dpiY / 0.0254)));
    }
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
    if (const auto found = all.byKey.find(whole); found != all.byKey.end()) {
      // Kept for another owner (or by another thread meanwhile): the newest drawing stands.
      all.bytes -= sizeOf(found->second->image);
      all.order.erase(found->second);
      all.byKey.erase(found);
    }
    all.order.push_front(Picture{whole, picture, owner});
    all.byKey[whole] = all.order.begin();
    all.bytes += sizeOf(picture);
    while (all.bytes > mostBytes && all.order.size() > 1) {
      all.bytes -= sizeOf(all.order.back().image);
      all.byKey.erase(all.order.back().key);
      all.order.pop_back();
    }
  }
  painter.drawImage(QPointF(bounds.left() - (pad + fx) / scale, bounds.top() - (pad + fy) / scale), picture);
}

void setStraight(const std::string& prefix) {
  Kept& all = kept();
  std::lock_guard lock(all.mutex);
  all.straight = prefix;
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
