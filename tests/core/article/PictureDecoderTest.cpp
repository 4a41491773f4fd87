// Pictures decoded into plain bitmaps: scaled down while decoding to fit a side, turned
// upright, their stated size checked against the limits before a pixel is made, and only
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

constexpr PictureDecoder::Limits kPreview{100'000, 64'000'000, 4096};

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
  for (const Case c : {Case{ImageProbe::Format::jpeg, "jpeg", 6000, 4000, 4096, 4096, 2731},
                       Case{ImageProbe::Format::png, "png", 300, 900, 100, 33, 100},
                       Case{ImageProbe::Format::bmp, "bmp", 40, 30, 4096, 40, 30}}) {
    SCOPED_TRACE(std::string(c.qtFormat) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto bytes = test::encoded(test::halves(c.width, c.height), c.qtFormat);
    const auto outcome = PictureDecoder::decode(bytes, c.format, {100'000, 64'000'000, c.fit});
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
                       Case{8000, 8001, kPreview, Kind::tooLarge}, Case{1025, 10, {1024, 1 << 20, 1024}, Kind::tooLarge},
                       Case{8000, 8000, kPreview, Kind::failed}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto outcome = PictureDecoder::decode(test::pngClaiming(c.width, c.height), ImageProbe::Format::png, c.limits);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.width, c.width);
    EXPECT_EQ(outcome.height, c.height);
    EXPECT_TRUE(outcome.bitmap.empty());
  }
  // The JPEG's own header tells the same before its decoder would.
  const auto jpeg = PictureDecoder::decode(test::jpegOf(1025, 10), ImageProbe::Format::jpeg, {1024, 1 << 20, 1024});
  EXPECT_EQ(jpeg.kind, Kind::tooLarge);
  EXPECT_EQ(jpeg.width, 1025);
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
