// Pictures for the picture tests: JPEGs made with QtGui, PNGs whose header claims any
// size, and a JPEG carrying an EXIF orientation.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/base/CRC32.h"
#include "testsupport/Synthetic.h"

namespace plimsa::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes encoded(const QImage& image, const char* format, int quality = 90) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  if (!writer.write(image)) return {};
  return Bytes(data.begin(), data.end());
}

// The colours of the halves below, and whether a decoded pixel is close to a colour (a JPEG
// shifts colours a little).
inline const QColor red(220, 20, 20), blue(20, 20, 220);

inline bool near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

// A picture whose left half is red and right half blue, so a turn shows where they went.
inline QImage halves(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  const QRgb left = red.rgb(), right = blue.rgb();
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    std::fill(row, row + width / 2, left);
    std::fill(row + width / 2, row + width, right);
  }
  return image;
}

inline Bytes jpegOf(int width, int height, int quality = 85) { return encoded(halves(width, height), "jpeg", quality); }

// A PNG of one pixel whose header claims another size (with a correct header checksum).
inline Bytes pngClaiming(std::uint32_t width, std::uint32_t height) {
  Bytes png = testsupport::Synthetic::png(1, 1, 1);
  for (int i = 0; i < 4; ++i) {
    png[static_cast<std::size_t>(16 + i)] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    png[static_cast<std::size_t>(20 + i)] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  const std::uint32_t crc = CRC32::checksumRaw(png.data() + 12, 17);
  for (int i = 0; i < 4; ++i) png[static_cast<std::size_t>(29 + i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return png;
}

// The JPEG with an EXIF segment saying how it is to be turned (6: a quarter turn clockwise).
inline Bytes withOrientation(Bytes jpeg, int orientation) {
  const Bytes exif = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,
                      'M',  'M',  0x00, 0x2A, 0,   0,   0,   8,                      // TIFF header, IFD at 8
                      0,    1,                                                       // one entry
                      0x01, 0x12, 0x00, 0x03, 0, 0, 0, 1, 0, static_cast<std::uint8_t>(orientation), 0, 0,  // orientation
                      0,    0,    0,    0};                                          // no next IFD
  jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());
  return jpeg;
}

}  // namespace plimsa::test
