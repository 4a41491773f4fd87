// Pictures decoded into plain bitmaps: fitted to a side, turned upright, every size they
// state (the picture's, a canvas's, a frame's, the decoder's) checked against the limits
// before a pixel is made, JPEGs reduced while decoding to hold no more than allowed, and only
// ever read by the decoder of the format they were probed as.
#include "core/article/PictureDecoder.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <sstream>
#include <string>
#include <vector>

#include "core/article/PictureSamples.h"
#include "support/BuildPaths.h"
#include "support/ChildProcess.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using Kind = PictureDecoder::Outcome::Kind;

constexpr std::int64_t kHeld = std::int64_t{4096} * 4096;
constexpr PictureDecoder::Limits kPreview{100'000, 64'000'000, 4096, kHeld};

// The bitmap's pixel as a colour: the words are premultiplied ARGB in the machine's order.
QColor pixel(const Bitmap& bitmap, int x, int y) {
  const auto* row = reinterpret_cast<const QRgb*>(bitmap.pixels.get() + y * bitmap.bytesPerRow);
  return QColor::fromRgba(qUnpremultiply(row[x]));
}

using test::blue;
using test::near;
using test::red;

TEST(PictureDecoder, APictureIsScaledToFitItsLongerSide) {
  struct Case {
    ImageProbe::Format format;
    const char* qtFormat;
    int width, height, fit, outWidth, outHeight;
  };
  // A JPEG is read whole while that holds few enough pixels, else at a half (or less).
  for (const Case c : {Case{ImageProbe::Format::jpeg, "jpeg", 5000, 3000, 4096, 4096, 2458},
                       Case{ImageProbe::Format::jpeg, "jpeg", 6000, 4000, 4096, 3000, 2000},
                       Case{ImageProbe::Format::jpeg, "jpeg", 2000, 1000, 300, 300, 150},
                       Case{ImageProbe::Format::png, "png", 300, 900, 100, 33, 100},
                       Case{ImageProbe::Format::bmp, "bmp", 40, 30, 4096, 40, 30}}) {
    SCOPED_TRACE(std::string(c.qtFormat) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto bytes = test::encoded(test::halves(c.width, c.height), c.qtFormat);
    const auto outcome = PictureDecoder::decode(bytes, c.format, {100'000, 64'000'000, c.fit, kHeld});
    ASSERT_EQ(outcome.kind, Kind::decoded);
    EXPECT_EQ(outcome.width, c.width) << "the stated size, not the bitmap's";
    EXPECT_EQ(outcome.height, c.height);
    EXPECT_EQ(outcome.bitmap.width, c.outWidth);
    EXPECT_EQ(outcome.bitmap.height, c.outHeight);
    EXPECT_GE(outcome.bitmap.bytesPerRow, std::int64_t{c.outWidth} * 4);
    EXPECT_EQ(outcome.bitmap.bytes(), outcome.bitmap.bytesPerRow * c.outHeight);
    EXPECT_TRUE(near(pixel(outcome.bitmap, 0, 0), red));
    EXPECT_TRUE(near(pixel(outcome.bitmap, c.outWidth - 1, c.outHeight - 1), blue));
  }
}

TEST(PictureDecoder, TheStoredOrientationIsAppliedAndTheStoredSizeReported) {
  // A quarter turn clockwise: the left (red) half ends at the top.
  const auto outcome =
      PictureDecoder::decode(test::withOrientation(test::jpegOf(1280, 640), 6), ImageProbe::Format::jpeg, kPreview);
  ASSERT_EQ(outcome.kind, Kind::decoded);
  EXPECT_EQ(outcome.width, 1280);
  EXPECT_EQ(outcome.height, 640);
  EXPECT_EQ(outcome.bitmap.width, 640);
  EXPECT_EQ(outcome.bitmap.height, 1280);
  EXPECT_TRUE(near(pixel(outcome.bitmap, 320, 10), red));
  EXPECT_TRUE(near(pixel(outcome.bitmap, 320, 1270), blue));
}

TEST(PictureDecoder, AStatedSizeBeyondTheLimitsIsRefusedBeforeDecoding) {
  struct Case {
    std::uint32_t width, height;
    PictureDecoder::Limits limits;
    Kind kind;
  };
  for (const Case c : {Case{100'000, 100'000, kPreview, Kind::tooLarge}, Case{100'001, 1, kPreview, Kind::tooLarge},
                       Case{8000, 8001, kPreview, Kind::tooLarge}, Case{1025, 10, {1024, 1 << 20, 1024, 1 << 20}, Kind::tooLarge},
                       // Within the stated limits, but its decoder would make all of it at once.
                       Case{8000, 8000, kPreview, Kind::tooLarge}, Case{4097, 4096, kPreview, Kind::tooLarge},
                       Case{4096, 4096, kPreview, Kind::failed}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto outcome = PictureDecoder::decode(test::pngClaiming(c.width, c.height), ImageProbe::Format::png, c.limits);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.width, c.width);
    EXPECT_EQ(outcome.height, c.height);
    EXPECT_TRUE(outcome.bitmap.empty());
  }
  // The JPEG's own header tells the same before its decoder would.
  const auto jpeg = PictureDecoder::decode(test::jpegOf(1025, 10), ImageProbe::Format::jpeg, {1024, 1 << 20, 1024, 1 << 20});
  EXPECT_EQ(jpeg.kind, Kind::tooLarge);
  EXPECT_EQ(jpeg.width, 1025);
}

// Pictures whose few bytes state sizes their decoders would make whole before reading any
// pixel: a canvas (GIF's screen, WebP's), a frame (GIF, APNG, WebP), a header (PNG, BMP, a
// progressive JPEG). Each is refused with the size that is over; a JPEG read a scan at a time
// is reduced while it is decoded instead, to a bitmap that holds no more than allowed.
TEST(PictureDecoder, HostileShapesAreRefusedOrReducedBeforeTheirPixelsAreMade) {
  using Format = ImageProbe::Format;
  struct Case {
    const char* name;
    test::Bytes bytes;
    Format format;
    Kind kind;
    std::int64_t width, height;  // the size refused, or the bitmap's
  };
  const Case cases[] = {
      {"GIF: a screen of 8000 x 8000, one image of 1 x 1", test::gifOnScreen(8000, 8000), Format::gif, Kind::tooLarge,
       8000, 8000},
      {"GIF: a screen of 4097 x 4096", test::gifOnScreen(4097, 4096), Format::gif, Kind::tooLarge, 4097, 4096},
      {"GIF: a screen of 1 x 1, an image of 8000 x 8000", test::gifOnScreen(1, 1, 0, 0, 8000, 8000), Format::gif,
       Kind::tooLarge, 8000, 8000},
      {"GIF: no screen, an image reaching to 8000 x 8000", test::gifOnScreen(0, 0, 7999, 7999, 1, 1), Format::gif,
       Kind::tooLarge, 8000, 8000},
      {"GIF: a screen of 4096 x 4096", test::gifOnScreen(4096, 4096), Format::gif, Kind::decoded, 4096, 4096},
      {"APNG: a header of 1 x 1, a frame of 8000 x 8000", test::apngFrameClaiming(8000, 8000), Format::png,
       Kind::tooLarge, 8000, 8000},
      {"WebP: a canvas of 8000 x 8000", test::webpClaiming(8000, 8000), Format::webp, Kind::tooLarge, 8000, 8000},
      {"WebP: a canvas of 1 x 1, a frame of 8000 x 8000", test::webpClaiming(1, 1, 8000, 8000), Format::webp,
       Kind::tooLarge, 8000, 8000},
      {"BMP: a header of 8000 x 8000", test::bmpClaiming(8000, 8000), Format::bmp, Kind::tooLarge, 8000, 8000},
      {"progressive JPEG: 8000 x 8000", test::jpegClaiming(8000, 8000, true), Format::jpeg, Kind::tooLarge, 8000, 8000},
      {"JPEG: 30000 x 30000", test::jpegClaiming(30000, 30000), Format::jpeg, Kind::tooLarge, 30000, 30000},
      // Its first segment is too short for the probe to walk past, but its decoder steps over
      // it to a progressive frame: no frame the probe has not seen is taken as reducible.
      {"progressive JPEG: 8000 x 8000 behind a segment of length 1",
       [] {
         test::Bytes b = test::jpegClaiming(8000, 8000, true);
         b.insert(b.begin() + 4, {0x00, 0x01});
         return b;
       }(),
       Format::jpeg, Kind::tooLarge, 8000, 8000},
      {"JPEG: 8000 x 8000, read at a half", test::jpegClaiming(8000, 8000), Format::jpeg, Kind::decoded, 4000, 4000},
      {"JPEG: 7999 x 7999, read at a quarter", test::jpegClaiming(7999, 7999), Format::jpeg, Kind::decoded, 1999, 1999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = PictureDecoder::decode(c.bytes, c.format, kPreview);
    EXPECT_EQ(outcome.kind, c.kind);
    if (c.kind == Kind::tooLarge) {
      EXPECT_EQ(outcome.width, c.width);
      EXPECT_EQ(outcome.height, c.height);
      EXPECT_TRUE(outcome.bitmap.empty());
    } else {
      EXPECT_EQ(outcome.bitmap.width, c.width);
      EXPECT_EQ(outcome.bitmap.height, c.height);
      EXPECT_LE(outcome.bitmap.bytes(), kHeld * 4);
    }
  }
}

TEST(PictureDecoder, OnlyTheProbedFormatsDecoderReadsTheBytes) {
  const auto png = test::encoded(test::halves(20, 10), "png");
  EXPECT_EQ(PictureDecoder::decode(png, ImageProbe::Format::jpeg, kPreview).kind, Kind::unreadable);
  EXPECT_EQ(PictureDecoder::decode(png, ImageProbe::Format::png, kPreview).kind, Kind::decoded);
  EXPECT_EQ(PictureDecoder::decode({}, ImageProbe::Format::png, kPreview).kind, Kind::unreadable);
  const std::vector<std::uint8_t> noise = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  EXPECT_EQ(PictureDecoder::decode(noise, ImageProbe::Format::jpeg, kPreview).kind, Kind::unreadable);
}

TEST(PictureDecoder, CopiesShareTheirPixelsAndTwoDecodingsDiffer) {
  const auto bytes = test::jpegOf(8, 8);
  const auto one = PictureDecoder::decode(bytes, ImageProbe::Format::jpeg, kPreview).bitmap;
  const auto two = PictureDecoder::decode(bytes, ImageProbe::Format::jpeg, kPreview).bitmap;
  const Bitmap copy = one;
  EXPECT_EQ(copy, one);
  EXPECT_EQ(copy.pixels.get(), one.pixels.get());
  EXPECT_NE(one, two);
}

// Pictures decoded on pools that then stop, as the models and an engine decode them, leave
// Qt's main thread to the process's main thread: Qt's application object made there afterwards
// draws no warning that it was made on another thread. (Had a pool thread become Qt's main
// thread, the decoder plugins living in it would touch its freed bookkeeping at exit.) In a
// child process, so that no picture this process decoded before decides.
TEST(PictureDecoder, PoolsThatStopLeaveQtsMainThreadToTheProcess) {
  test::ScratchFolder scratch;
  const std::string output = scratch.file("child.txt");
  const int status = test::runProcess({test::binaryDir() + "/tests/plimsa-child-PicturePools"}, {}, output);
  std::vector<std::string> lines;
  std::istringstream in(test::readWholeFile(output));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(status, 0) << testing::PrintToString(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"decoded 2", "made"}));
}

}  // namespace
}  // namespace plimsa
