// Picture formats, sizes, frames and how a JPEG is decoded, from leading bytes alone.
#include "core/article/ImageProbe.h"

#include <gtest/gtest.h>

#include "core/article/ArticleSamples.h"
#include "core/article/PictureSamples.h"
#include "testsupport/Synthetic.h"

namespace plimsa {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ImageProbe::Format;
using Size = std::pair<std::int64_t, std::int64_t>;

// Taking int lets character literals, hex bytes and computed values share a list without narrowing
// errors; each is cut to its low byte. padTo lengthens with zeros and never shortens.
Bytes bytes(std::initializer_list<int> values, std::size_t padTo = 0) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  if (out.size() < padTo) out.resize(padTo, 0);
  return out;
}

// Bytes of a literal, NULs included.
template <std::size_t N>
Bytes raw(const char (&text)[N]) {
  // N counts the terminating NUL of the literal, which is left off.
  return Bytes(text, text + N - 1);
}

// A JPEG head: SOI, an APP0 segment, then a start-of-frame with the given marker and size.
Bytes jpeg(int frameMarker, int width, int height, std::size_t tail = 16) {
  // The APP0 length of 16 includes its own two bytes, so stepping over it lands exactly on the
  // frame marker at offset 20.
  Bytes b = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  // Height comes before width, high byte first: 3000 is 0x0B, 0xB8. The closing 3 is the number of
  // components. The stated length of 17 reaches nine bytes past this array, into the tail.
  const Bytes frame = bytes({0xFF, frameMarker, 0x00, 0x11, 0x08, height >> 8, height & 0xFF, width >> 8, width & 0xFF, 3});
  b.insert(b.end(), frame.begin(), frame.end());
  b.resize(b.size() + tail, 0);
  return b;
}

TEST(ImageProbe, Formats) {
  const Bytes png = testsupport::Synthetic::png(3, 2, 1);
  EXPECT_EQ(ImageProbe::format(png), Format::png);
  EXPECT_EQ(ImageProbe::format(bytes({0xFF, 0xD8, 0xFF})), Format::jpeg);
  // Two bytes of a JPEG are not enough; the third is needed to tell.
  EXPECT_EQ(ImageProbe::format(bytes({0xFF, 0xD8})), std::nullopt);
  EXPECT_EQ(ImageProbe::format(test::bytesOf("GIF87a")), Format::gif);
  EXPECT_EQ(ImageProbe::format(test::bytesOf("GIF89a")), Format::gif);
  EXPECT_EQ(ImageProbe::format(test::bytesOf("GIF88a")), std::nullopt);
  // RIFF is a shared container, so the name at offset 8 decides: WEBP is a picture, WAVE is not.
  EXPECT_EQ(ImageProbe::format(raw("RIFF\x10\0\0\0WEBPVP8 ")), Format::webp);
  EXPECT_EQ(ImageProbe::format(raw("RIFF\x10\0\0\0WAVEfmt ")), std::nullopt);
  // 26 bytes is the least for a BMP, since its height field takes up offsets 22 to 25.
  EXPECT_EQ(ImageProbe::format(bytes({'B', 'M'}, 26)), Format::bmp);
  EXPECT_EQ(ImageProbe::format(bytes({'B', 'M'}, 25)), std::nullopt);
  EXPECT_EQ(ImageProbe::format(test::bytesOf("plain text, not a picture")), std::nullopt);
  EXPECT_EQ(ImageProbe::format({}), std::nullopt);

  // Every format must survive the trip to its name and back; names match in lower case only.
  for (const Format f : {Format::jpeg, Format::png, Format::gif, Format::webp, Format::bmp})
    EXPECT_EQ(ImageProbe::formatNamed(ImageProbe::rawValue(f)), f);
  EXPECT_EQ(ImageProbe::formatNamed("JPEG"), std::nullopt);
  EXPECT_EQ(ImageProbe::typeIdentifier(Format::gif), "com.compuserve.gif");
  EXPECT_EQ(ImageProbe::typeIdentifier(Format::webp), "org.webmproject.webp");
}

TEST(ImageProbe, Dimensions) {
  EXPECT_EQ(ImageProbe::dimensions(testsupport::Synthetic::png(300, 20, 1)), Size(300, 20));
  // GIF sizes are stored low byte first: 0x40, 0x01 is 320 and 0xF0, 0x00 is 240.
  EXPECT_EQ(ImageProbe::dimensions(raw("GIF89a\x40\x01\xF0\x00")), Size(320, 240));
  EXPECT_EQ(ImageProbe::dimensions(raw("GIF8xa\x02\x00\x03\x00")), Size(2, 3));  // any version
  Bytes bmp = bytes({'B', 'M'}, 26);
  bmp[18] = 100;
  // The height becomes 0xFFFFFF38, which is -200 as a signed number. BMP uses the sign for the row
  // order, so the size is the magnitude.
  for (int i = 22; i < 26; ++i) bmp[static_cast<std::size_t>(i)] = 0xFF;
  bmp[22] = 0x38;  // -200
  EXPECT_EQ(ImageProbe::dimensions(bmp), Size(100, 200));
  bmp[22] = 0;
  bmp[23] = 0;
  bmp[24] = 0;
  // The height is now -2147483648, whose magnitude does not fit in 32 signed bits and has to be
  // negated in a wider type.
  bmp[25] = 0x80;  // the lowest 32-bit number
  EXPECT_EQ(ImageProbe::dimensions(bmp), Size(100, 2147483648LL));

  EXPECT_EQ(ImageProbe::dimensions(jpeg(0xC0, 4000, 3000)), Size(4000, 3000));
  EXPECT_EQ(ImageProbe::dimensions(jpeg(0xC2, 640, 480)), Size(640, 480));
  // C4 (Huffman tables) is no frame: its length is skipped.
  EXPECT_EQ(ImageProbe::dimensions(jpeg(0xC4, 640, 480)), std::nullopt);
  // A frame marker closer than ten bytes to the end is not read.
  Bytes near = jpeg(0xC0, 640, 480, 0);
  EXPECT_EQ(ImageProbe::dimensions(near), Size(640, 480));
  // Leaves nine bytes from the frame marker on, one short of what is needed.
  near.pop_back();
  EXPECT_EQ(ImageProbe::dimensions(near), std::nullopt);
  // A segment length counts its own two bytes, so 0 and 1 are impossible, and the walk must give
  // up instead of standing still or going back.
  for (int length : {0, 1}) {
    Bytes b = jpeg(0xC0, 640, 480);
    b[5] = static_cast<std::uint8_t>(length);  // the APP0 length
    EXPECT_EQ(ImageProbe::dimensions(b), std::nullopt);
  }
  // Fill bytes, restart markers and stray bytes before the frame are stepped over.
  Bytes padded = bytes({0xFF, 0xD8, 0x00, 0xFF, 0xFF, 0xFF, 0xD0, 0xFF, 0x01});
  const Bytes rest = jpeg(0xC1, 7, 9);
  // Skips the second head's own start marker, as the padded bytes already have one.
  padded.insert(padded.end(), rest.begin() + 2, rest.end());
  EXPECT_EQ(ImageProbe::dimensions(padded), Size(7, 9));
  EXPECT_EQ(ImageProbe::dimensions(bytes({0xFF, 0xD8, 0xFF})), std::nullopt);
  EXPECT_EQ(ImageProbe::dimensions(raw("RIFF\x10\0\0\0WEBPVP8 ")), std::nullopt);
}

TEST(ImageProbe, WebPSizes) {
  const QImage picture = test::halves(300, 20);
  EXPECT_EQ(ImageProbe::dimensions(test::encoded(picture, "webp", 80)), Size(300, 20));   // lossy
  EXPECT_EQ(ImageProbe::dimensions(test::encoded(picture, "webp", 100)), Size(300, 20));  // lossless
  EXPECT_EQ(ImageProbe::dimensions(test::webpClaiming(8000, 7000)), Size(8000, 7000));   // extended: the canvas
  // The canvas side is stored less one in 24 bits, so 16,777,216 is the largest it can state.
  EXPECT_EQ(ImageProbe::dimensions(test::webpClaiming(16'777'216, 1)), Size(16'777'216, 1));
  Bytes noStartCode = test::encoded(picture, "webp", 80);
  // Offset 23 is the first start-code byte of a lossy picture: 12 bytes of RIFF header, 8 of chunk
  // header and a 3-byte frame tag come before it.
  noStartCode[23] = 0;
  EXPECT_EQ(ImageProbe::dimensions(noStartCode), std::nullopt);
}

TEST(ImageProbe, FramesAreEachImagesExtentFromTheCanvasCorner) {
  using Sizes = std::vector<Size>;
  // A frame's extent is its offset plus its size: an image of 5 x 6 placed at 3, 4 reaches to 8 x
  // 10.
  struct Case {
    const char* name;
    Bytes bytes;
    Sizes frames;
  };
  const Bytes gif = test::gifOnScreen(10, 10, 3, 4, 5, 6);
  Bytes twoImages = gif;
  twoImages.pop_back();  // the trailer
  // The first 19 bytes are the header, screen and colour table, so what is appended is a second
  // control extension and image, with the trailer.
  twoImages.insert(twoImages.end(), gif.begin() + 19, gif.end());
  // The copy starts at 42, its extension takes 8 bytes, and the width is 5 into the descriptor. 3
  // + 9 makes the second extent 12 wide.
  twoImages[42 + 8 + 5] = 9;  // the second image's width (after its control extension)
  Bytes cut = gif;
  cut.resize(33);  // inside the image descriptor
  // Still pictures give an empty list, as their size comes from dimensions(). The largest GIF
  // image shows that 65535 + 65535 must not wrap at 16 bits.
  const Case cases[] = {
      {"GIF", gif, {{8, 10}}},
      {"GIF of two images", twoImages, {{8, 10}, {12, 10}}},
      {"GIF cut in its image", cut, {}},
      {"GIF of the largest image", test::gifOnScreen(1, 1, 65535, 65535, 65535, 65535), {{131070, 131070}}},
      {"APNG", test::apngFrameClaiming(8000, 7000), {{8000, 7000}}},
      {"PNG", testsupport::Synthetic::png(3, 2, 1), {}},
      {"WebP animation", test::webpClaiming(1, 1, 8000, 7000), {{8000, 7000}}},
      {"WebP", test::webpClaiming(8000, 7000), {}},
      {"JPEG", jpeg(0xC0, 640, 480), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ImageProbe::frames(c.bytes), c.frames);
  }
  EXPECT_EQ(ImageProbe::frames(twoImages, 1), (Sizes{{8, 10}})) << "at most as many as asked for";
}

TEST(ImageProbe, AJpegIsHeldWholeWhenProgressiveOrScannedAComponentAtATime) {
  EXPECT_FALSE(ImageProbe::heldWhole(test::jpegOf(64, 32)));
  EXPECT_TRUE(ImageProbe::heldWhole(test::jpegClaiming(64, 32, true)));
  EXPECT_TRUE(ImageProbe::heldWhole(jpeg(0xC0, 640, 480))) << "no scan in the bytes at hand";
  // A tail of nine zeros fills the frame out to its stated length of 17, so the walk arrives
  // exactly at the scan appended next.
  Bytes oneComponentScan = jpeg(0xC0, 640, 480, 9);  // the frame's three components
  const Bytes scan = bytes({0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 63, 0}, 16);
  oneComponentScan.insert(oneComponentScan.end(), scan.begin(), scan.end());
  EXPECT_TRUE(ImageProbe::heldWhole(oneComponentScan));
  // Twelve from the end is the fifth byte of the 16-byte scan, its component count.
  oneComponentScan[oneComponentScan.size() - 12] = 3;
  EXPECT_FALSE(ImageProbe::heldWhole(oneComponentScan)) << "all three components in the first scan";
  EXPECT_FALSE(ImageProbe::heldWhole(testsupport::Synthetic::png(3, 2, 1)));
}

TEST(ImageProbe, TooLarge) {
  constexpr std::int64_t limit = 64'000'000;
  // 10,000 x 6,400 is exactly the limit and still allowed. A side of more than 100,000 is refused
  // even when the area is tiny.
  EXPECT_FALSE(ImageProbe::tooLarge(10'000, 6'400, limit));
  EXPECT_TRUE(ImageProbe::tooLarge(10'000, 6'401, limit));
  EXPECT_FALSE(ImageProbe::tooLarge(100'000, 1, limit));
  EXPECT_TRUE(ImageProbe::tooLarge(100'001, 1, limit));
  EXPECT_TRUE(ImageProbe::tooLarge(8'001, 8'000, limit));
  // The product is about 1.8e19, beyond a signed 64-bit number, so the check must not depend on a
  // plain multiplication.
  EXPECT_TRUE(ImageProbe::tooLarge(4'294'967'295LL, 4'294'967'295LL, limit));
}

}  // namespace
}  // namespace plimsa
