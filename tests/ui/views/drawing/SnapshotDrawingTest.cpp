// Drawing a view into its two pictures: file names, sizes, the looks, and the two counts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QString>

#include <asio/thread_pool.hpp>

#include <filesystem>
#include <optional>

#include "support/RunTask.h"
#include "support/ScratchFolder.h"
#include "ui/views/drawing/SnapshotDrawing.h"
#include "ui/views/WidgetApp.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui::test {
namespace {

// Draws small views through a SnapshotDrawer into a scratch folder, then reads the PNG files back
// and compares their sizes and pixels, along with the drawer's two counts. The fixture supplies
// what each drawer needs: a folder, a settle step that doesn't sleep, and a pool of two threads.
// Files and counts may be checked only after finished() has run to its end, which the draw helper
// sees to. The last test leaves the drawer out and compares images grabbed in memory.
class SnapshotDrawingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because Qt widgets need an application object to exist.
    widgetApplication();
    look.emplace();
  }
  void TearDown() override { look.reset(); }

  // The event loop runs once in place of the settle time: tests never sleep.
  static SnapshotDrawer::Settle settleAtOnce() {
    // The lambda captures nothing, so its coroutine has no captured state that could outlive the
    // lambda.
    return [](std::chrono::nanoseconds) -> Task<void> {
      QCoreApplication::processEvents();
      co_return;
    };
  }
  // Draws, and waits until the pictures are written.
  void draw(SnapshotDrawer& drawer, SnapshotDrawer::MakeView make, const std::string& stem, double width,
            double height) {
    asio::io_context context;
    plimsa::test::runTask(context, drawer.draw(std::move(make), stem, width, height, std::chrono::milliseconds(600)));
    // Pictures are written on the pool's threads, so without this second wait a test could read a
    // file or a count too early.
    plimsa::test::runTask(context, drawer.finished());
  }
  static SnapshotDrawer::MakeView label(const QString& text) {
    // The factory holds its own copy of the text, and each call makes a new label without a
    // parent, which the caller must take over.
    return [text] { return new QLabel(text); };
  }
  static SnapshotDrawer::MakeView nothing() {
    return [] { return new QWidget; };
  }

  // Optional because members are constructed before SetUp runs, when the application may not exist
  // yet.
  std::optional<SnapshotLook> look;
  // Declared before the pool and so destroyed after it: the pool joins its threads while the
  // folder object still lives.
  plimsa::test::ScratchFolder scratch;
  // Where the pictures are encoded and written.
  asio::thread_pool writers{2};
};

TEST_F(SnapshotDrawingTest, AViewYieldsALightAndADarkPictureAtTwiceItsSize) {
  SnapshotDrawer drawer(scratch.path(), settleAtOnce(), writers.get_executor());
  draw(drawer, label(QStringLiteral("Holiday")), "table", 900, 420);
  // One draw counts two tries, one for each look.
  EXPECT_EQ(drawer.tried(), 2);
  EXPECT_EQ(drawer.written(), 2);
  for (const char* name : {"table-light.png", "table-dark.png"}) {
    QImage image(QString::fromStdString(scratch.file(name)));
    ASSERT_FALSE(image.isNull()) << name;
    EXPECT_EQ(image.size(), QSize(1800, 840)) << name;
  }
  const auto before = std::filesystem::last_write_time(scratch.file("table-light.png"));
  // Equal times pass too, since both files can fall within one tick of the file system's clock.
  EXPECT_LE(before, std::filesystem::last_write_time(scratch.file("table-dark.png"))) << "light first";
}

TEST_F(SnapshotDrawingTest, AViewWithoutColoursStillDiffersLightFromDark) {
  SnapshotDrawer drawer(scratch.path(), settleAtOnce(), writers.get_executor());
  draw(drawer, nothing(), "empty", 40, 30);
  const QImage light(QString::fromStdString(scratch.file("empty-light.png")));
  const QImage dark(QString::fromStdString(scratch.file("empty-dark.png")));
  ASSERT_FALSE(light.isNull());
  ASSERT_FALSE(dark.isNull());
  // A bare QWidget paints nothing itself, so this pixel shows the ground. The picture is 80 by 60
  // pixels, so (5, 5) lies well inside it.
  EXPECT_EQ(light.pixelColor(5, 5), Palette::snapshotLight().color(QPalette::Window));
  EXPECT_EQ(dark.pixelColor(5, 5), Palette::snapshotDark().color(QPalette::Window));
  EXPECT_EQ(light.pixelColor(5, 5).alpha(), 255) << "opaque where the view draws nothing";
}

TEST_F(SnapshotDrawingTest, NoPictureIsCountedAsTriedAndNotWritten) {
  struct Case {
    const char* what;
    double width;
    double height;
    bool folderWritable;
  };
  for (const Case& c : {Case{"no width", 0, 420, true}, Case{"no height", 900, 0, true},
                        Case{"below zero", -5, 30, true}, Case{"a folder that cannot be written", 60, 40, false}}) {
    SCOPED_TRACE(c.what);
    // Each size case gets an existing folder of its own, so only the size can stop the writing.
    // The last case has a good size, but its folder's parent is never created.
    const std::string folder = c.folderWritable ? scratch.file(std::string("ok-") + c.what)
                                                : scratch.file("missing") + "/inside";
    if (c.folderWritable) std::filesystem::create_directories(folder);
    SnapshotDrawer drawer(folder, settleAtOnce(), writers.get_executor());
    draw(drawer, label(QStringLiteral("x")), "zero", c.width, c.height);
    EXPECT_EQ(drawer.tried(), 2);
    EXPECT_EQ(drawer.written(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder + "/zero-light.png"));
  }
}

TEST_F(SnapshotDrawingTest, ASecondDrawingReplacesBothFiles) {
  SnapshotDrawer drawer(scratch.path(), settleAtOnce(), writers.get_executor());
  draw(drawer, label(QStringLiteral("first")), "again", 100, 50);
  // The new size tells the drawings apart: the first would read back as 200 by 100, the second as
  // 240 by 120.
  draw(drawer, label(QStringLiteral("second")), "again", 120, 60);
  EXPECT_EQ(drawer.tried(), 4);
  EXPECT_EQ(drawer.written(), 4);
  for (const char* name : {"again-light.png", "again-dark.png"})
    EXPECT_EQ(QImage(QString::fromStdString(scratch.file(name))).size(), QSize(240, 120)) << name;
}

TEST_F(SnapshotDrawingTest, APictureDrawnElsewhereIsKeptInTheFolderButNotCounted) {
  SnapshotDrawer drawer(scratch.path(), settleAtOnce(), writers.get_executor());
  QLabel label(QStringLiteral("kept"));
  label.resize(60, 30);
  drawer.keep(SnapshotDrawing::grab(&label, Palette::snapshotLight()), "kept.png");
  // Grabbing no widget must leave no file behind.
  drawer.keep(SnapshotDrawing::grab(nullptr, Palette::snapshotLight()), "nothing.png");
  asio::io_context context;
  plimsa::test::runTask(context, drawer.finished());
  EXPECT_EQ(QImage(QString::fromStdString(scratch.file("kept.png"))).size(), QSize(120, 60));
  EXPECT_FALSE(std::filesystem::exists(scratch.file("nothing.png")));
  EXPECT_EQ(drawer.tried(), 0);
  EXPECT_EQ(drawer.written(), 0);
}

}  // namespace
}  // namespace plimsa::ui::test

namespace plimsa::ui::test {
namespace {

// A field's clear button fades in after its text comes, on the clock. The picture shows it as
// the fade ends whenever it is taken: at once, or after a step of the loop.
TEST_F(SnapshotDrawingTest, AFieldsClearButtonIsDrawnAsItsFadeEnds) {
  const SnapshotAppearance& appearance = snapshotAppearances[0];
  const QString text = QStringLiteral("no such name");
  // An absent typed value leaves the field as made, while an empty string clears it; the optional
  // keeps the two apart.
  const auto picture = [&](const QString& made, const std::optional<QString>& typed, bool stepped) {
    auto* field = new QLineEdit(made);
    field->setClearButtonEnabled(true);
    auto root = SnapshotDrawing::host(field, QSize(300, 40), appearance, true);
    // The text changes only after hosting, so the button's fade would begin in a field that is
    // already set up.
    if (typed) field->setText(*typed);
    if (stepped) QCoreApplication::processEvents();
    SnapshotDrawing::layOut(root.get());
    return SnapshotDrawing::grab(root.get(), appearance.palette());
  };
  // Text from the start shows the button with no fade.
  const QImage there = picture(text, std::nullopt, false);
  const QImage gone = picture(QString(), std::nullopt, false);
  ASSERT_FALSE(there.isNull());
  // If both references looked alike, the comparisons below would prove nothing.
  ASSERT_FALSE(there == gone);
  for (const bool stepped : {false, true}) {
    EXPECT_TRUE(picture(QString(), text, stepped) == there) << "text typed; a step of the loop: " << stepped;
    EXPECT_TRUE(picture(text, QString(), stepped) == gone) << "text cleared; a step of the loop: " << stepped;
  }
}

}  // namespace
}  // namespace plimsa::ui::test
