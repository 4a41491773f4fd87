// The picture preview: what is refused before anybody is asked, what the engine's answer
// becomes, the limits a picture must keep before a pixel is made, and that only the last
// file's answer is ever shown.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <utility>
#include <variant>

#include "core/article/PictureSamples.h"
#include "core/base/PlimsaError.h"
#include "ui/model/HeldCalls.h"
#include "ui/model/MainLoop.h"
#include "ui/model/observe/Watch.h"
#include "ui/model/reader/PreviewModel.h"

namespace plimsa::ui::test {
namespace {

using State = PreviewModel::State;
using Kind = PreviewModel::State::Kind;

// Takes the picture preview from a file's row to the bitmap it ends in. pictureFile() gives a
// complete picture row that passes the refusal rules until a test changes it, and shown() sends
// one row through show and settle on the test's loop. PreviewStandIn plays the engine: it notes
// each id it is asked for, then answers with a picture or throws. Tests of overlapping requests
// make it hold its answers and release them later, while the limits on size are checked both
// through the model and by calling PreviewModel::decode directly.
FileRow pictureFile(std::int64_t id, std::int64_t bytes = 30'000) {
  FileRow file;
  file.id = id;
  file.name = "beach" + std::to_string(id) + ".jpg";
  file.kind = FileKind::picture;
  file.totalParts = 5;
  file.partsSeen = 5;
  file.bytes = bytes;
  return file;
}

class PreviewStandIn final : public PreviewSource {
 public:
  std::map<std::int64_t, PreviewImage> pictures;
  std::map<std::int64_t, std::exception_ptr> failures;
  HeldCalls held;
  std::vector<std::int64_t> asked;

  std::int64_t previewMaxBytes() const override { return 8'388'608; }
  Task<PreviewImage> preview(std::int64_t file) override {
    // Noted before the wait, so a request still held, or one whose answer is later dropped, counts
    // as asked.
    asked.push_back(file);
    co_await held.pass();
    // Looked up after the wait, and ahead of the pictures: a test must erase a failure before a
    // picture under the same id can be answered.
    if (const auto failure = failures.find(file); failure != failures.end()) std::rethrow_exception(failure->second);
    co_return pictures.at(file);
  }
};

// The format is set apart from the bytes, so a test can pair bytes with a format they do not have.
PreviewImage previewOf(std::string name, plimsa::test::Bytes data, ImageProbe::Format format = ImageProbe::Format::jpeg) {
  PreviewImage image;
  image.name = std::move(name);
  image.data = std::move(data);
  image.format = format;
  return image;
}

// Linux gives ru_maxrss in kilobytes, hence the factor of 1024. It is a high-water mark of the
// whole process and never falls, so two readings differ only by growth above the earlier peak.
std::int64_t peakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

class PreviewModelTest : public ::testing::Test {
 protected:
  MainLoop loop;
  std::shared_ptr<PreviewStandIn> engine = std::make_shared<PreviewStandIn>();
  std::shared_ptr<PreviewModel> model = PreviewModel::make(loop.runtime());

  // For use while the engine is not holding answers, as nothing in here releases them.
  const State& shown(const FileRow& file) {
    model->show(file, engine);
    loop.run(model->settle());
    return model->state();
  }
};

TEST(PreviewRefusals, WhatIsNotPreviewedAndWhy) {
  struct Case {
    const char* what;
    FileKind kind;
    std::int64_t seen, total, bad, bytes;
    std::optional<std::string> refusal;
  };
  // The kind is judged first: the video row is also incomplete, has a bad part and is over the
  // limit, yet gets the sentence about pictures. A bad part makes a picture incomplete even at 5
  // of 5 parts seen. The size limit is inclusive: 8,388,608 (8 x 1024 x 1024) passes and 8,388,609
  // does not.
  const Case cases[] = {
      {"not a picture", FileKind::archive, 5, 5, 0, 100,
       "Preview is for pictures. Press Return to download this file."},
      {"not a picture, incomplete too", FileKind::video, 3, 5, 1, 9'000'000,
       "Preview is for pictures. Press Return to download this file."},
      {"3 of 5 parts", FileKind::picture, 3, 5, 0, 100,
       "This picture is not complete on the server (3 of 5 parts), so it cannot be shown."},
      {"a bad part", FileKind::picture, 5, 5, 1, 100,
       "This picture is not complete on the server (5 of 5 parts), so it cannot be shown."},
      {"one byte over", FileKind::picture, 5, 5, 0, 8'388'609,
       "This picture is larger than 8.0 MB. Press Return to download it instead."},
      {"exactly the limit", FileKind::picture, 5, 5, 0, 8'388'608, std::nullopt},
  };
  for (const auto& c : cases) {
    FileRow file = pictureFile(1, c.bytes);
    file.kind = c.kind;
    file.partsSeen = c.seen;
    file.totalParts = c.total;
    file.partsBad = c.bad;
    EXPECT_EQ(PreviewModel::refusal(file, 8'388'608), c.refusal) << c.what;
  }
}

TEST_F(PreviewModelTest, ARefusedFileIsNotAskedForAndOneAtTheLimitIs) {
  EXPECT_EQ(shown(pictureFile(1, 8'388'609)),
            State::message("This picture is larger than 8.0 MB. Press Return to download it instead."));
  // A refused file is still the model's current file, although the engine never hears of it.
  EXPECT_EQ(model->fileID(), 1);
  EXPECT_TRUE(engine->asked.empty());

  engine->pictures[2] = previewOf("beach2.jpg", plimsa::test::jpegOf(64, 48));
  const auto file = pictureFile(2, 8'388'608);
  model->show(file, engine);
  // The loop has not run since show(), so loading is set before show() returns and not when the
  // request starts to be served.
  EXPECT_EQ(model->state(), State::loading("beach2.jpg"));
  loop.run(model->settle());
  EXPECT_EQ(engine->asked, (std::vector<std::int64_t>{2}));
  ASSERT_EQ(model->state().kind, Kind::picture);
  EXPECT_EQ(model->state().text, "beach2.jpg");
  // The size shown is that of the data the engine returned, not the 8,388,608 bytes in the file's
  // row.
  EXPECT_EQ(model->state().bytes, static_cast<std::int64_t>(engine->pictures[2].data.size()));
  EXPECT_EQ(model->state().picture->pixelWidth, 64);
  EXPECT_EQ(model->state().picture->image.width, 64);
  EXPECT_EQ(model->state().picture->image.height, 48);

  // Shown, or loading: the same file again starts nothing.
  model->show(file, engine);
  loop.run(model->settle());
  EXPECT_EQ(engine->asked.size(), 1u);
}

TEST_F(PreviewModelTest, ALargePictureIsShownScaledWithItsFullSize) {
  engine->pictures[1] = previewOf("wide.jpg", plimsa::test::jpegOf(6000, 4000));
  const auto& state = shown(pictureFile(1));
  ASSERT_EQ(state.kind, Kind::picture) << state.text;
  // Read whole it would hold more than a preview may, so it is read at a half.
  EXPECT_EQ(state.picture->image.width, 3000);
  EXPECT_EQ(state.picture->image.height, 2000);
  // The size stated by the file is kept beside the reduced bitmap: 24,000,000 pixels in the file,
  // 6,000,000 in memory after halving each side.
  EXPECT_EQ(state.picture->pixelWidth, 6000);
  EXPECT_EQ(state.picture->pixelHeight, 4000);
  // A row may be padded, so four bytes for each of 3000 pixels is only a lower bound.
  EXPECT_GE(state.picture->image.bytesPerRow, 3000 * 4);
}

TEST_F(PreviewModelTest, APictureStatingTooManyPixelsIsRefusedUndecoded) {
  using plimsa::test::pngClaiming;
  struct Case {
    std::uint32_t width, height;
    std::string text;
  };
  // 8000 x 8001 is 64,008,000 pixels, just past 64,000,000. 100,000 x 100,000 is 10,000,000,000,
  // which does not fit in 32 bits, so the product has to be taken in a wider type. 100,001 x 10 is
  // only about a million pixels, so it is the length of its side that refuses it.
  const Case cases[] = {
      {8000, 8001, "This picture is too large to show (8000 x 8001 pixels). Press Return to download it."},
      {100'000, 100'000, "This picture is too large to show (100000 x 100000 pixels). Press Return to download it."},
      {100'001, 10, "This picture is too large to show (100001 x 10 pixels). Press Return to download it."},
      // Within the stated limits, but its decoder would make all 64,000,000 pixels at once.
      {8000, 8000, "This picture is too large to show (8000 x 8000 pixels). Press Return to download it."},
      // Within every limit, so it is decoded: its one real pixel does not make 4096 × 4096.
      {4096, 4096, "This picture could not be decoded."},
  };
  std::int64_t id = 0;
  for (const auto& c : cases) {
    engine->pictures[++id] = previewOf("claim.png", pngClaiming(c.width, c.height), ImageProbe::Format::png);
    const auto before = peakResidentBytes();
    EXPECT_EQ(shown(pictureFile(id)), State::message(c.text)) << c.width << " x " << c.height;
    // The bound is 16,777,216 bytes. At four bytes a pixel a 4096 x 4096 bitmap alone would take
    // 67,108,864, four times as much.
    EXPECT_LT(peakResidentBytes() - before, 16 << 20) << "no pixels were made for " << c.width << " x " << c.height;
  }
}

// The same through the preview's own decoding: a GIF of 43 bytes stating a screen of 8000 x
// 8000 and one image of one pixel, and the other shapes whose canvas or frame a decoder would
// make whole, are refused with the sentence of a picture too large; a JPEG that states as much
// is read reduced, to a bitmap within the preview's pixels.
TEST(PreviewDecoding, HugeCanvasesAndFramesAreRefusedWithTheirSentence) {
  using plimsa::test::Bytes;
  const auto tooLarge = [](const char* size) {
    return std::string("This picture is too large to show (") + size + " pixels). Press Return to download it.";
  };
  const Bytes gif = plimsa::test::gifOnScreen(8000, 8000);
  ASSERT_EQ(gif.size(), 43u);
  // The sentence names whichever size is too large, canvas or frame: the second GIF has a screen
  // of 1 x 1 and is refused for its 6000 x 3000 image. 4097 x 4097 is one pixel a side more than
  // the 4096 x 4096 that the PNG case above lets through to the decoder. The JPEG made with true
  // is refused, while the same size without it is read reduced below.
  const std::pair<Bytes, std::string> refused[] = {
      {gif, tooLarge("8000 x 8000")},
      {plimsa::test::gifOnScreen(1, 1, 0, 0, 6000, 3000), tooLarge("6000 x 3000")},
      {plimsa::test::apngFrameClaiming(5000, 5000), tooLarge("5000 x 5000")},
      {plimsa::test::webpClaiming(8000, 8000), tooLarge("8000 x 8000")},
      {plimsa::test::webpClaiming(1, 1, 4097, 4097), tooLarge("4097 x 4097")},
      {plimsa::test::bmpClaiming(8000, 8000), tooLarge("8000 x 8000")},
      {plimsa::test::jpegClaiming(8000, 8000, true), tooLarge("8000 x 8000")},
  };
  for (const auto& [bytes, text] : refused) {
    SCOPED_TRACE(text);
    const auto decoded = PreviewModel::decode(bytes, std::nullopt);
    // Must be an ASSERT, because std::get on the next line throws if the variant holds a picture.
    ASSERT_TRUE(std::holds_alternative<PreviewModel::DecodeFailure>(decoded));
    EXPECT_EQ(std::get<PreviewModel::DecodeFailure>(decoded).text, text);
  }

  const auto jpeg = PreviewModel::decode(plimsa::test::jpegClaiming(8000, 8000), std::nullopt);
  ASSERT_TRUE(std::holds_alternative<PreviewModel::Picture>(jpeg));
  const auto& picture = std::get<PreviewModel::Picture>(jpeg);
  EXPECT_EQ(picture.pixelWidth, 8000);
  EXPECT_EQ(picture.pixelHeight, 8000);
  // Halving each side leaves 16,000,000 of the 64,000,000 stated pixels, while pixelWidth and
  // pixelHeight keep the stated size.
  EXPECT_EQ(picture.image.width, 4000);
  EXPECT_EQ(picture.image.height, 4000);
  // heldPixels counts pixels and bytes() counts bytes, hence the four bytes for each pixel.
  EXPECT_LE(picture.image.bytes(), PreviewModel::heldPixels * 4);
}

TEST_F(PreviewModelTest, EngineAndDecodingFailuresBecomeSentences) {
  // The row itself is complete and passes the refusal rules, so this sentence comes from the
  // engine's error.
  engine->failures[1] = std::make_exception_ptr(PlimsaError::incomplete());
  EXPECT_EQ(shown(pictureFile(1)), State::message("The file is not complete, so it cannot be previewed."));
  // previewOf() labels these bytes as a JPEG by default, and the name ends in .jpg, yet the
  // sentence follows from the bytes themselves.
  engine->pictures[2] = previewOf("text.jpg", plimsa::test::Bytes{'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(shown(pictureFile(2)),
            State::message("This file is not a JPEG, PNG, GIF, WebP or BMP picture, so Veldrian does not show it. "
                           "Press Return to download it."));
  // The first eight bytes are the PNG signature, so the data is recognised as a PNG and fails only
  // in decoding. That gives a different sentence from data of no known format.
  engine->pictures[3] = previewOf("broken.png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0},
                                  ImageProbe::Format::png);
  EXPECT_EQ(shown(pictureFile(3)), State::message("This file is not a picture Veldrian can show."));

  // A file whose last attempt ended in a sentence is asked for again.
  engine->failures.erase(1);
  engine->pictures[1] = previewOf("beach1.jpg", plimsa::test::jpegOf(8, 8));
  EXPECT_EQ(shown(pictureFile(1)).kind, Kind::picture);
  // The second 1 is the new request. A file whose picture is already shown would not have been
  // asked for again.
  EXPECT_EQ(engine->asked, (std::vector<std::int64_t>{1, 2, 3, 1}));
}

TEST_F(PreviewModelTest, OnlyTheLastFilesAnswerIsShown) {
  engine->pictures[1] = previewOf("a.jpg", plimsa::test::jpegOf(8, 8));
  engine->pictures[2] = previewOf("b.jpg", plimsa::test::jpegOf(16, 8));
  engine->held.holding = true;
  model->show(pictureFile(1), engine);
  model->show(pictureFile(2), engine);
  // Both requests have to be waiting before the release, so that the first file's answer really
  // does arrive after the second file was chosen.
  ASSERT_TRUE(loop.until([&] { return engine->held.waiting() == 2; }, "both requests"));
  engine->held.releaseAll();
  loop.run(model->settle());
  ASSERT_TRUE(loop.until([&] { return model->state().kind == Kind::picture; }, "b's picture"));
  EXPECT_EQ(model->state().text, "b.jpg");
  EXPECT_EQ(model->fileID(), 2);

  // Cleared while loading: idle, also once the answer comes.
  model->show(pictureFile(1), engine);
  // holding is still true from the first half, so this request waits as well; a count of 1 also
  // shows that the two earlier ones have gone.
  ASSERT_TRUE(loop.until([&] { return engine->held.waiting() == 1; }, "a's request"));
  model->clear();
  engine->held.releaseAll();
  engine->held.holding = false;
  // Lets the released answer reach the model before the checks. Without this the state could be
  // idle merely because nothing had arrived yet.
  loop.poll();
  loop.run(model->settle());
  EXPECT_EQ(model->state(), State::idle());
  EXPECT_EQ(model->fileID(), std::nullopt);

  // A sentence can be shown with no file behind it, so the id stays empty.
  model->say("This set has no picture file.");
  EXPECT_EQ(model->state(), State::message("This set has no picture file."));
  EXPECT_EQ(model->fileID(), std::nullopt);
}

TEST_F(PreviewModelTest, EveryWriteOfTheStateTellsItsWatchers) {
  int told = 0;
  std::function<void()> watchAgain;
  Watch watch;
  // Reading the state inside track() is what ties the watch to it. Each notice calls watchAgain,
  // which reads the state under a new watch, so that the next write is noticed too.
  watchAgain = [&] {
    watch = track([&] { (void)model->state(); }, [&] {
      ++told;
      watchAgain();
    });
  };
  watchAgain();
  model->say("Same");
  model->say("Same");
  // The second write has an equal value and still tells, unlike an Observed field, where an equal
  // write runs nothing. The loop is never run here, so the notice comes during say() itself.
  EXPECT_EQ(told, 2);
}

}  // namespace
}  // namespace plimsa::ui::test
