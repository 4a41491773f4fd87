// Picture parts fetched from the built-in news servers, checked, joined and probed.
#include "core/article/PictureFetch.h"

#include <gtest/gtest.h>

#include "core/article/ArticleSamples.h"
#include "core/article/PictureSamples.h"
#include "core/article/ServerKit.h"
#include "core/base/PlimsaError.h"
#include "core/download/YEnc.h"
#include "testsupport/UUEncoder.h"
#include "testsupport/YEncEncoder.h"

namespace plimsa {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Priority = ConnectionPool::Priority;
using test::textOf;

// Gives the rows of these tests the same id and kind; the name is the part that varies, because
// the fetch passes it on and it can decide the finished picture's name.
FileRow pictureFile(std::string name) {
  FileRow file;
  file.id = 1;
  file.name = std::move(name);
  file.kind = FileKind::picture;
  return file;
}

// Uses the bodies for their count alone. Part numbers start at 1, so two bodies with the stem "p"
// give parts 1 and 2 with the ids "<p1@x>" and "<p2@x>". The 100 is a stated size unrelated to the
// real body.
std::vector<SegmentRef> segmentsOf(const std::vector<Bytes>& bodies, const std::string& stem) {
  std::vector<SegmentRef> out;
  for (std::size_t i = 0; i < bodies.size(); ++i)
    out.push_back({static_cast<std::int64_t>(i + 1), "<" + stem + std::to_string(i + 1) + "@x>", 100});
  return out;
}

// Files the bodies under the ids segmentsOf() builds, without the angle brackets. Both calls need
// the same stem, or the server answers that the articles do not exist.
void store(testsupport::FakeNNTPServer& server, const std::vector<Bytes>& bodies, const std::string& stem) {
  for (std::size_t i = 0; i < bodies.size(); ++i) server.addArticle(stem + std::to_string(i + 1) + "@x", bodies[i]);
}

// Turns an exception into its sentence so that a test can compare the exact text a user would
// read. The fallback text makes a missing exception show up as an ordinary failed comparison.
std::string sentenceOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "nothing thrown";
}

class PictureFetchTest : public ::testing::Test {
 protected:
  // Waits for the whole fetch on the calling thread, and lets its exceptions through, which
  // failure() relies on. The size limit defaults to 1 MiB.
  PreviewImage fetch(const std::string& name, std::vector<SegmentRef> segments, int connections = 2,
                     std::int64_t maxBytes = 1 << 20) {
    return kit.wait(fetchPictureParts(pictureFile(name), std::move(segments), kit.runtimes, kit.threads.get_executor(),
                                      connections, maxBytes,
                                      Priority::normal, std::nullopt));
  }
  // The segments are moved out inside the lambda, which works because sentenceOf() calls it
  // exactly once.
  std::string failure(const std::string& name, std::vector<SegmentRef> segments, std::int64_t maxBytes = 1 << 20) {
    return sentenceOf([&] { fetch(name, std::move(segments), 2, maxBytes); });
  }

  test::ServerKit kit;
};

TEST_F(PictureFetchTest, PartsAreJoinedInPartOrderOverAtMostTheirConnections) {
  auto& server = kit.addServer(4);
  const Bytes png = testsupport::Synthetic::png(40, 30, 9);
  // The part size is a third rounded down plus one, so 100 bytes would split into 34, 34 and 32. A
  // plain third could leave a remainder for a fourth part.
  const auto bodies = testsupport::YEncEncoder::encode(png, "noise.png", png.size() / 3 + 1, 128);
  ASSERT_EQ(bodies.size(), 3u);
  store(server, bodies, "p");
  const auto image = fetch("noise.png", segmentsOf(bodies, "p"), 2);
  EXPECT_EQ(image.data, png);
  EXPECT_EQ(image.name, "noise.png");
  EXPECT_EQ(image.format, ImageProbe::Format::png);
  EXPECT_EQ(image.pixelWidth, 40);
  EXPECT_EQ(image.pixelHeight, 30);
  // The pool would allow four connections, so staying at two shows that the fetch keeps to the
  // number it was given.
  EXPECT_LE(server.maxOpenConnections(), 2);
  for (int part = 1; part <= 3; ++part) EXPECT_EQ(server.bodyRequests("p" + std::to_string(part) + "@x"), 1);
}

TEST_F(PictureFetchTest, EncodedBytesAreBounded) {
  auto& server = kit.addServer();
  // The allowance is a quarter above the limit plus 65,536 bytes: 1,000,000 + 250,000 + 65,536 =
  // 1,315,536.
  EXPECT_EQ(PictureFetch::encodedAllowance(1'000'000), 1'315'536);
  // Lines of 1,000 bytes add up to 1,400,000, which is past the allowance. The text is no yEnc
  // either, so the sentence expected below also shows that the size is judged before the decoding.
  std::string lines;
  while (lines.size() < 1'400'000) lines += std::string(998, 'x') + "\r\n";
  server.addArticle("big@x", test::bytesOf(lines));
  // The segment states a size of 1, so the refusal comes from the bytes received. The number in
  // the sentence is the allowance, not the article's size.
  EXPECT_EQ(failure("big.jpg", {{1, "<big@x>", 1}}, 1'000'000), "Too large to preview (1315536 bytes).");
  // Bodies that each fit but together do not.
  for (int i = 1; i <= 3; ++i) server.addArticle("c" + std::to_string(i) + "@x", test::bytesOf(lines.substr(0, 30'000)));
  // A limit of 1,000 allows 1,000 + 250 + 65,536 = 66,786 encoded bytes. Two bodies make 60,000
  // and pass; the third brings 90,000.
  EXPECT_EQ(failure("c.jpg", {{1, "<c1@x>", 1}, {2, "<c2@x>", 1}, {3, "<c3@x>", 1}}, 1000),
            "Too large to preview (66786 bytes).");
}

TEST_F(PictureFetchTest, ADamagedCopyIsReplacedByTheNextServersCopy) {
  const Bytes png = testsupport::Synthetic::png(20, 20, 3);
  const Bytes good = testsupport::YEncEncoder::encode(png, "d.png", 1 << 20, 128).front();
  Bytes bad = good;
  bad[bad.size() / 2] ^= 0x01;
  // Makes sure that the flipped bit really breaks the decoding; otherwise the first server's copy
  // would do and the second would never be needed.
  ASSERT_FALSE(YEnc::decode(bad).ok());
  kit.addServer().addArticle("d@x", bad);
  auto& second = kit.addServer();
  second.addArticle("d@x", good);
  EXPECT_EQ(fetch("d.png", {{1, "<d@x>", 1}}).data, png);

  // Without a good copy anywhere the damaged one is used, and it fails its checksum.
  second.setFault(testsupport::FakeNNTPServer::Fault::missing(), "d@x");
  // One server has a damaged copy and the other none. The sentence must name the checksum, not a
  // missing article, because a copy did arrive.
  EXPECT_EQ(failure("d.png", {{1, "<d@x>", 1}}), "Could not decode: a part failed its checksum");
}

TEST_F(PictureFetchTest, MissingPartsAndServerTrouble) {
  kit.addServer();
  kit.addServer();
  EXPECT_EQ(failure("m.jpg", {{1, "<m@x>", 1}}), "The article is no longer on the news server.");
  // With no segments nothing is requested, so the failure comes from the decoding of nothing and
  // not from a server.
  EXPECT_EQ(failure("z.jpg", {}), "Could not decode: neither yEnc nor uuencode");

  test::ServerKit none;
  EXPECT_EQ(sentenceOf([&] {
              // An empty list of servers ends in a connection error, not in the sentence for a
              // missing article: nobody was there to say that it is gone.
              none.wait(fetchPictureParts(pictureFile("n.jpg"), {{1, "<n@x>", 1}}, {}, none.threads.get_executor(), 1,
                                          1000, Priority::normal, {}));
            }),
            "The news server closed the connection.");

  test::ServerKit deadFirst;
  // The dead server goes in first and the one holding the article second. The fetch must still
  // fail, and with a kind other than noSuchArticle, so a refused connection does not count as a
  // missing article. A fetch that succeeds reaches FAIL().
  deadFirst.addDeadServer();
  deadFirst.addServer().addArticle("n@x", testsupport::YEncEncoder::encode(test::jpegOf(8, 8), "n.jpg", 1 << 20, 128)[0]);
  try {
    deadFirst.wait(fetchPictureParts(pictureFile("n.jpg"), {{1, "<n@x>", 1}}, deadFirst.runtimes,
                                     deadFirst.threads.get_executor(), 1, 1 << 20,
                                     Priority::background, ConnectionDoing::cardPicture("n.jpg")));
    FAIL();
  } catch (const DoorError& e) {
    EXPECT_NE(e.kind(), DoorError::Kind::noSuchArticle);
  }
}

TEST_F(PictureFetchTest, UuencodedBodiesAreJoinedWithoutOffsets) {
  auto& server = kit.addServer();
  const Bytes jpeg = test::jpegOf(64, 48);
  const std::string whole = textOf(testsupport::UUEncoder::encode(jpeg, "uu.jpg"));
  // Cuts just behind a line break at or after the middle, so both bodies consist of whole lines.
  // The second body has no header and no offset, which leaves the part order as the one clue to
  // its place.
  const auto middle = whole.find("\r\n", whole.size() / 2) + 2;
  const std::vector<Bytes> bodies = {test::bytesOf(whole.substr(0, middle)), test::bytesOf(whole.substr(middle))};
  store(server, bodies, "u");
  const auto image = fetch("uu.jpg", segmentsOf(bodies, "u"));
  EXPECT_EQ(image.data, jpeg);
  EXPECT_EQ(image.format, ImageProbe::Format::jpeg);
  EXPECT_EQ(image.pixelWidth, 64);
  EXPECT_EQ(image.pixelHeight, 48);

  // A body that is neither is the server's notice in the article's place, quoted.
  server.addArticle("t1@x", test::bytesOf("just some text\r\n"));
  EXPECT_EQ(failure("t.jpg", {{1, "<t1@x>", 1}}),
            "The server sent a notice instead of the article: \u201Cjust some text\u201D.");
}

TEST(PictureAssembly, ChecksOfTheParts) {
  const FileRow file = pictureFile("pic.png");
  const Bytes png = testsupport::Synthetic::png(10, 10, 5);
  auto yEnc = [](const Bytes& data, const std::string& name, std::size_t partSize) {
    return testsupport::YEncEncoder::encode(data, name, partSize, 128);
  };
  // A single part without "=ypart" is placed at the start.
  EXPECT_EQ(PictureFetch::assemble(file, yEnc(png, "pic.png", 1 << 20), 1 << 20).data, png);

  // Parts that do not add up to the stated size.
  auto parts = yEnc(png, "pic.png", 100);
  // Without the last part the remaining ones still decode one by one; the total against the size
  // in their headers gives the gap away.
  parts.pop_back();
  EXPECT_EQ(sentenceOf([&] { PictureFetch::assemble(file, parts, 1 << 20); }),
            "Could not decode: the picture's parts do not add up to the size it states");

  // A part placed beyond the file's end.
  const Bytes data(1000, 7);
  const std::string lines1 = textOf(testsupport::YEncEncoder::lines(Bytes(data.begin(), data.begin() + 500), 128));
  const std::string one = "=ybegin part=1 total=2 line=128 size=1000 name=x.png\r\n=ypart begin=1 end=500\r\n" + lines1 +
                          "=yend size=500 part=1\r\n";
  // The part is consistent in itself, as 2000 to 2499 are 500 bytes and the trailer says 500, but
  // the file ends at 1000. Neither part carries a checksum, so the position is what must be
  // refused.
  const std::string two = "=ybegin part=2 total=2 line=128 size=1000 name=x.png\r\n=ypart begin=2000 end=2499\r\n" +
                          lines1 + "=yend size=500 part=2\r\n";
  EXPECT_EQ(sentenceOf([&] { PictureFetch::assemble(file, {test::bytesOf(one), test::bytesOf(two)}, 1 << 20); }),
            "Could not decode: a part lies outside the file");

  // The decoded total is bounded too.
  EXPECT_EQ(sentenceOf([&] { PictureFetch::assemble(file, yEnc(png, "pic.png", 100), 150); }),
            "Too large to preview (200 bytes).");
}

TEST(PictureAssembly, Names) {
  const Bytes png = testsupport::Synthetic::png(4, 4, 5);
  const auto body = testsupport::YEncEncoder::encode(png, "holiday.jpg", 1 << 20, 128);
  // A row name without an ending gives way to the name in the yEnc header, even though its ".jpg"
  // does not match the PNG data. A row name with an ending wins, as the next case shows.
  EXPECT_EQ(PictureFetch::assemble(pictureFile("holiday"), body, 1 << 20).name, "holiday.jpg");
  EXPECT_EQ(PictureFetch::assemble(pictureFile("mine.png"), body, 1 << 20).name, "mine.png");
  const auto escaping = testsupport::YEncEncoder::encode(png, "../../.config/evil.png", 1 << 20, 128);
  // The header's name comes from whoever posted the article, so its folders are dropped and the
  // last component is kept.
  EXPECT_EQ(PictureFetch::assemble(pictureFile("plain"), escaping, 1 << 20).name, "evil.png");
}

TEST(PictureAssembly, PicturesAreProbedNotDecoded) {
  const FileRow file = pictureFile("p.png");
  auto assembled = [&](const Bytes& data) {
    return PictureFetch::assemble(file, testsupport::YEncEncoder::encode(data, "p.png", 1 << 20, 128), 1 << 20);
  };
  // 10,000 x 6,400 is exactly 64,000,000 pixels and passes, while one more row makes 64,010,000
  // and is refused. The data holds a single real pixel, so the decision rests on the header.
  const auto accepted = assembled(test::pngClaiming(10'000, 6'400));
  EXPECT_EQ(accepted.pixelWidth, 10'000);
  EXPECT_EQ(accepted.pixelHeight, 6'400);
  EXPECT_EQ(sentenceOf([&] { assembled(test::pngClaiming(10'000, 6'401)); }),
            "This picture is too large to show (10000 x 6401 pixels). Press Return to download it.");
  // These are 10,000,000,000 pixels, a product that does not fit in 32 bits.
  EXPECT_EQ(sentenceOf([&] { assembled(test::pngClaiming(100'000, 100'000)); }),
            "This picture is too large to show (100000 x 100000 pixels). Press Return to download it.");
  EXPECT_EQ(sentenceOf([&] { assembled(testsupport::Synthetic::bytes(5000, 77)); }),
            "This file is not a JPEG, PNG, GIF, WebP or BMP picture, so Veldrian does not show it. Press Return to "
            "download it.");
  // The explicit length of 16 keeps the zero bytes; without it the string would end after "RIFF"
  // and one more byte.
  const Bytes webp = test::bytesOf(std::string("RIFF\x20\0\0\0WEBPVP8 ", 16) + std::string(20, '\0'));
  const auto noSize = assembled(webp);
  EXPECT_EQ(noSize.format, ImageProbe::Format::webp);
  // A recognised format whose size cannot be read is accepted with the size left empty.
  EXPECT_EQ(noSize.pixelWidth, std::nullopt);
  // A truncated JPEG still probes as a JPEG; the decoder that shows it is the judge.
  Bytes truncated = test::jpegOf(400, 300);
  truncated.resize(truncated.size() / 3);
  EXPECT_EQ(assembled(truncated).format, ImageProbe::Format::jpeg);
}

}  // namespace
}  // namespace plimsa
