// Pictures for the picture tests: JPEGs made with QtGui, pictures whose headers, canvases
// or frames claim any size over a few real bytes, and a JPEG carrying an EXIF orientation.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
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

// A GIF of 43 bytes: a screen of the given size and one image of one transparent pixel (or
// the size given) lying at (left, top).
inline Bytes gifOnScreen(std::uint16_t screenWidth, std::uint16_t screenHeight, std::uint16_t left = 0,
                         std::uint16_t top = 0, std::uint16_t width = 1, std::uint16_t height = 1) {
  const auto low = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
  const auto high = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
  return {'G', 'I', 'F', '8', '9', 'a', low(screenWidth), high(screenWidth), low(screenHeight), high(screenHeight),
          0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0,                             // two colours
          0x21, 0xF9, 0x04, 0x01, 0, 0, 0, 0,                                // colour 0 transparent
          0x2C, low(left), high(left), low(top), high(top), low(width), high(width), low(height), high(height), 0,
          0x02, 0x02, 0x44, 0x01, 0x00,                                      // one pixel's codes
          0x3B};
}

// A PNG chunk with its length and checksum.
inline Bytes pngChunk(const char* type, const Bytes& data) {
  Bytes chunk;
  const auto size = static_cast<std::uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(size >> (24 - 8 * i)));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  const std::uint32_t crc = CRC32::checksumRaw(chunk.data() + 4, chunk.size() - 4);
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
  return chunk;
}

inline void bigEndian32(Bytes& into, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) into.push_back(static_cast<std::uint8_t>(value >> (24 - 8 * i)));
}

// An animated PNG of one real pixel whose frame control states a frame of another size.
inline Bytes apngFrameClaiming(std::uint32_t width, std::uint32_t height) {
  Bytes png = testsupport::Synthetic::png(1, 1, 1);
  Bytes animation;
  bigEndian32(animation, 1);  // frames
  bigEndian32(animation, 0);  // plays
  Bytes frame;
  for (const std::uint32_t v : {0u, width, height, 0u, 0u}) bigEndian32(frame, v);
  frame.insert(frame.end(), {0, 1, 0, 1, 0, 0});  // delay 1/1, no disposal, no blending
  Bytes chunks = pngChunk("acTL", animation);
  const Bytes control = pngChunk("fcTL", frame);
  chunks.insert(chunks.end(), control.begin(), control.end());
  png.insert(png.begin() + 33, chunks.begin(), chunks.end());  // after the header chunk
  return png;
}

inline void littleEndian(Bytes& into, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) into.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An extended WebP stating a canvas and, when `frameWidth` is not zero, an animation frame of
// that size at the canvas's corner; it carries no picture data.
inline Bytes webpClaiming(std::uint32_t canvasWidth, std::uint32_t canvasHeight, std::uint32_t frameWidth = 0,
                          std::uint32_t frameHeight = 0) {
  Bytes body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  littleEndian(body, 10, 4);
  body.push_back(frameWidth ? 0x02 : 0x00);  // animated
  littleEndian(body, 0, 3);
  littleEndian(body, canvasWidth - 1, 3);
  littleEndian(body, canvasHeight - 1, 3);
  if (frameWidth) {
    body.insert(body.end(), {'A', 'N', 'I', 'M'});
    littleEndian(body, 6, 4);
    littleEndian(body, 0, 4);  // background
    littleEndian(body, 0, 2);  // loops
    body.insert(body.end(), {'A', 'N', 'M', 'F'});
    littleEndian(body, 16, 4);
    littleEndian(body, 0, 3);
    littleEndian(body, 0, 3);
    littleEndian(body, frameWidth - 1, 3);
    littleEndian(body, frameHeight - 1, 3);
    littleEndian(body, 100, 3);
    body.push_back(0);
    littleEndian(body, 0, 4);  // an empty frame picture
  }
  Bytes webp = {'R', 'I', 'F', 'F'};
  littleEndian(webp, static_cast<std::uint32_t>(body.size()), 4);
  webp.insert(webp.end(), body.begin(), body.end());
  return webp;
}

// A JPEG of a few real pixels (baseline or progressive) whose frame states another size.
inline Bytes jpegClaiming(std::uint16_t width, std::uint16_t height, bool progressive = false) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setProgressiveScanWrite(progressive);
  writer.write(halves(16, 16));
  Bytes jpeg(data.begin(), data.end());
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height & 0xFF);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width & 0xFF);
      break;
    }
  }
  return jpeg;
}

// A BMP of one real pixel whose header states another size.
inline Bytes bmpClaiming(std::uint32_t width, std::uint32_t height) {
  Bytes bmp = encoded(halves(1, 1), "bmp");
  for (int i = 0; i < 4; ++i) {
    bmp[static_cast<std::size_t>(18 + i)] = static_cast<std::uint8_t>(width >> (8 * i));
    bmp[static_cast<std::size_t>(22 + i)] = static_cast<std::uint8_t>(height >> (8 * i));
  }
  return bmp;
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
