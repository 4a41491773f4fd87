// Card pictures made with QtGui: size, orientation, transparency, and refusals of pictures
// that are too large or no pictures at all, decided before their pixels are decoded.
#include "core/article/Thumbnailer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QColor>
#include <QImage>

#include "core/article/ImageProbe.h"
#include "core/article/PictureSamples.h"
#include "support/Sanitized.h"

namespace plimsa {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Size = std::pair<std::int64_t, std::int64_t>;

// The result of loading is not checked here: a failed decode leaves a null image of size 0 x 0,
// which shows up in the size checks of the tests that make them.
QImage decoded(const Bytes& jpeg) {
  QImage image;
  image.loadFromData(jpeg.data(), static_cast<int>(jpeg.size()), "JPEG");
  return image;
}

using test::blue;
using test::near;
using test::red;

TEST(Thumbnailer, LargePicturesComeOutAtMostSixHundredFortyOnTheLongerSide) {
  struct Case {
    int width, height, outWidth, outHeight;
  };
  // The longer side sets the scale and the shape is kept: 4000 x 3000 shrinks by 640/4000 to 640 x
  // 480. A picture of 300 x 200 already fits and is not enlarged. For 1001 x 10 the short side
  // would be 6.39 and comes out as 6.
  for (const Case c : {Case{4000, 3000, 640, 480}, Case{3000, 4000, 480, 640}, Case{300, 200, 300, 200},
                       Case{1001, 10, 640, 6}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto jpeg = Thumbnailer::jpeg(test::jpegOf(c.width, c.height));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(ImageProbe::format(*jpeg), ImageProbe::Format::jpeg);
    EXPECT_EQ(ImageProbe::dimensions(*jpeg), Size(c.outWidth, c.outHeight));
    const QImage image = decoded(*jpeg);
    // Opposite corners show that the picture was neither cropped nor mirrored. Colours are
    // compared with a tolerance because JPEG does not keep them exactly.
    EXPECT_TRUE(near(image.pixelColor(0, 0), red));
    EXPECT_TRUE(near(image.pixelColor(image.width() - 1, image.height() - 1), blue));
  }
}

// The turn swaps the sides, 1280 x 640 to 640 x 1280, and the limit then halves them to 320 x 640.
// Ignoring the orientation would give 640 x 320, and a turn the other way would put blue at the
// top.
TEST(Thumbnailer, TheStoredOrientationIsApplied) {
  // A quarter turn clockwise: the left (red) half ends at the top.
  const auto jpeg = Thumbnailer::jpeg(test::withOrientation(test::jpegOf(1280, 640), 6));
  ASSERT_TRUE(jpeg);
  const QImage image = decoded(*jpeg);
  EXPECT_EQ(image.size(), QSize(320, 640));
  EXPECT_TRUE(near(image.pixelColor(160, 10), red));
  EXPECT_TRUE(near(image.pixelColor(160, 630), blue));
}

// JPEG has no transparency, and Qt::transparent is black with zero alpha, so merely dropping the
// alpha would give black. The opaque black rectangle shows that real black survives. At 50 x 40
// nothing is scaled, so (1, 1) stays outside the rectangle and (25, 20) inside it.
TEST(Thumbnailer, TransparentAreasBecomeWhite) {
  QImage picture(50, 40, QImage::Format_ARGB32);
  picture.fill(Qt::transparent);
  for (int y = 10; y < 30; ++y)
    for (int x = 10; x < 40; ++x) picture.setPixelColor(x, y, QColor(0, 0, 0));
  for (const char* format : {"png", "webp"}) {
    SCOPED_TRACE(format);
    const auto jpeg = Thumbnailer::jpeg(test::encoded(picture, format, 100));
    ASSERT_TRUE(jpeg);
    const QImage image = decoded(*jpeg);
    EXPECT_TRUE(near(image.pixelColor(1, 1), Qt::white));
    EXPECT_TRUE(near(image.pixelColor(25, 20), Qt::black));
  }
}

TEST(Thumbnailer, EveryShownFormatIsRead) {
  const QImage picture = test::halves(900, 300);
  for (const char* format : {"jpeg", "png", "webp", "bmp"}) {
    SCOPED_TRACE(format);
    const Bytes bytes = test::encoded(picture, format);
    // An empty sample means that Qt could not write the format, which is kept apart from a failure
    // to read it.
    ASSERT_FALSE(bytes.empty());
    const auto jpeg = Thumbnailer::jpeg(bytes);
    ASSERT_TRUE(jpeg);
    // 300 * 640 / 900 is 213.3, which comes out as 213.
    EXPECT_EQ(decoded(*jpeg).size(), QSize(640, 213));
  }
  // Qt writes no GIF: a one-pixel GIF whose only pixel is transparent.
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
                        ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                        43);
  // The explicit length of 43 keeps the zero bytes inside the GIF; without it the string would end
  // at the first of them.
  const auto fromGIF = Thumbnailer::jpeg(asBytes(gif));
  ASSERT_TRUE(fromGIF);
  const QImage pixel = decoded(*fromGIF);
  EXPECT_EQ(pixel.size(), QSize(1, 1));
  EXPECT_TRUE(near(pixel.pixelColor(0, 0), Qt::white));
  // Formats Qt reads but the program does not show are refused by their leading bytes.
  EXPECT_FALSE(Thumbnailer::jpeg(test::encoded(picture, "tiff")));
}

TEST(Thumbnailer, HostilePicturesAreRefusedWithFlatMemory) {
  // The peak of resident memory never falls, so even a buffer that is freed again before the
  // second reading counts. The samples are built after this reading and count too.
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  Bytes truncated = test::jpegOf(2000, 1500);
  truncated.resize(400);  // cut inside the headers: no picture is left
  // The large size is stated in different places: a file header, a GIF screen, an image inside a 1
  // x 1 screen, an animation frame. A check of the first stated size alone would let some of these
  // through to decoding.
  const std::vector<std::pair<const char*, Bytes>> hostile = {
      {"PNG stating 100000 x 100000", test::pngClaiming(100'000, 100'000)},
      {"PNG stating 20000 x 20000", test::pngClaiming(20'000, 20'000)},
      {"PNG stating 8000 x 8000", test::pngClaiming(8000, 8000)},
      {"GIF of 43 bytes on a screen of 8000 x 8000", test::gifOnScreen(8000, 8000)},
      {"GIF with an image of 8000 x 8000", test::gifOnScreen(1, 1, 0, 0, 8000, 8000)},
      {"APNG with a frame of 8000 x 8000", test::apngFrameClaiming(8000, 8000)},
      {"WebP on a canvas of 8000 x 8000", test::webpClaiming(8000, 8000)},
      {"BMP stating 8000 x 8000", test::bmpClaiming(8000, 8000)},
      {"progressive JPEG stating 8000 x 8000", test::jpegClaiming(8000, 8000, true)},
      {"PNG stating 60000 x 60000 in a damaged header", [] {
         Bytes b = test::pngClaiming(60'000, 60'000);
         // Signature (8), chunk length (4), type (4) and header data (13) take bytes 0 to 28, so
         // byte 29 begins the header's checksum. Flipping it leaves the stated size readable but
         // the checksum wrong.
         b[29] ^= 0xFF;
         return b;
       }()},
      {"truncated JPEG", truncated},
      {"garbage", testsupport::Synthetic::bytes(100'000, 4)},
      {"empty", {}},
      {"a JPEG signature alone", {0xFF, 0xD8, 0xFF}},
  };
  for (const auto& [name, bytes] : hostile) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Thumbnailer::jpeg(bytes));
  }
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  // Linux counts ru_maxrss in kilobytes, so the limit is 64 MiB. Decoding 8000 x 8000 pixels at
  // four bytes each would take 256 MB. Sanitizers add memory of their own, which would blur the
  // measure.
  if (!test::sanitized) EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes";

  // A JPEG cut in its picture data still shows what arrived, like any viewer.
  Bytes cut = test::jpegOf(2000, 1500);
  cut.resize(cut.size() / 2);
  EXPECT_NO_FATAL_FAILURE((void)Thumbnailer::jpeg(cut));
}

}  // namespace
}  // namespace plimsa
