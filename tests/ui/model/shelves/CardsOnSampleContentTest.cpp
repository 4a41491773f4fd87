// The card models on the built-in news server's sample content, through a real engine: a
// group's shelves fill, their card pictures arrive, and a sample picture shows in the
// preview.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "core/engine/EngineKit.h"
#include "testsupport/SampleContent.h"
#include "ui/model/MainLoop.h"
#include "ui/model/engine/EngineLink.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/model/shelves/ThumbnailModel.h"

namespace plimsa::ui::test {
namespace {

using namespace std::chrono_literals;
namespace Sample = testsupport::SampleContent;

class CardsOnSampleContentTest : public plimsa::test::EngineTest {
 protected:
  // Declared before the link, so it is destroyed after it.
  MainLoop loop;
  std::shared_ptr<EngineLink> link;
  Sample::Catalogue catalogue;

  void SetUp() override {
    EngineTest::SetUp();
    // The articles go onto the server before the engine starts, dated from the present time. The
    // link comes last, as it is made from the engine.
    catalogue = Sample::install(news, static_cast<std::int64_t>(std::time(nullptr)));
    start();
    link = EngineLink::make(engine);
  }

  // Adds and subscribes the group, then waits until its newest headers are in, so the shelves have
  // sets to show once a test opens them. The phase is checked with EXPECT because an ASSERT cannot
  // be used in a function that returns a value.
  std::int64_t fetchedGroup(const std::string& name) {
    const GroupRow group = run(engine->addGroup(name, true));
    run(engine->setSubscribed(group.id, true));
    const auto progress = run(engine->refreshHeadersAndWait(group.id, RefreshMode::newest()));
    EXPECT_EQ(progress.phase, HeaderProgress::Phase::finished());
    return group.id;
  }
};

TEST_F(CardsOnSampleContentTest, AGroupsShelvesFillTheirPicturesArriveAndAPicturePreviews) {
  const std::int64_t group = fetchedGroup(Sample::picturesGroup());
  const auto shelves = ShelvesModel::make(loop.runtime());
  loop.run(shelves->open(link, group, std::nullopt, std::nullopt));
  EXPECT_EQ(shelves->errorText(), std::nullopt);
  const auto visible = shelves->visible();
  ASSERT_FALSE(visible.empty());
  EXPECT_EQ(visible.front()->id, "newest");
  const auto* pictures = shelves->shelf("pictures");
  ASSERT_NE(pictures, nullptr);
  ASSERT_EQ(pictures->rows.size(), Sample::pictureSets().size()) << "both picture sets, and nothing else";

  // Every card of the pictures shelf comes into view; the engine fetches each set's picture.
  const auto thumbnails = ThumbnailModel::make(loop.runtime());
  thumbnails->attach(link);
  for (const auto& row : pictures->rows) thumbnails->appeared(row.id, true);
  loop.poll();
  // Each card waits on the loop's clock before it asks for its picture. The time may move only
  // when all of them are waiting; a card that began its wait later would miss the advance and
  // never get its picture.
  ASSERT_TRUE(loop.until([&] { return loop.clock->sleepers() == pictures->rows.size(); }, "the cards' delay"));
  loop.clock->advance(250ms);
  // From here the engine does real work, so the test waits for the result and not for a set time.
  ASSERT_TRUE(loop.until([&] { return thumbnails->heldPictures() == pictures->rows.size(); },
                         "every picture set's card picture"));
  for (const auto& row : pictures->rows) {
    const auto image = thumbnails->image(row.id);
    ASSERT_TRUE(image) << row.name;
    EXPECT_GT(image->width, 0);
    EXPECT_LE(image->width, ThumbnailModel::maxSide);
    EXPECT_EQ(thumbnails->entry(row.id)->image(), image);
  }

  // A sample picture file, previewed without downloading it.
  const auto files = run(engine->files(pictures->rows.front().id, 0, 10));
  ASSERT_FALSE(files.empty());
  const auto preview = PreviewModel::make(loop.runtime());
  preview->show(files.front(), link);
  // show() only starts the work. The loop has not run since, so the state must still be loading;
  // settle() then carries it to its end.
  EXPECT_EQ(preview->state().kind, PreviewModel::State::Kind::loading);
  loop.run(preview->settle());
  // The picture is read below, so any other state stops the test, and its text is printed to say
  // why.
  ASSERT_EQ(preview->state().kind, PreviewModel::State::Kind::picture) << preview->state().text;
  EXPECT_EQ(preview->state().text, files.front().name);
  EXPECT_EQ(preview->state().picture->pixelWidth, 180);
  EXPECT_EQ(preview->state().picture->pixelHeight, 120);
  // The size is that of the original file on the server, not of the decoded pixels.
  EXPECT_EQ(preview->state().bytes, static_cast<std::int64_t>(catalogue.originals.at(files.front().name).size()));
}

}  // namespace
}  // namespace plimsa::ui::test
