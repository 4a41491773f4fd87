// The look window over files of a scratch folder: a picture, a text file of which only the
// first MiB is read, and another file shown by its name, size and kind; the arrows page
// through the model's items and stop at both ends; closing the window clears the item.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>

#include <fstream>

#include "core/article/PictureSamples.h"
#include "ui/model/base/Formatting.h"
#include "ui/views/downloads/DownloadDialogs.h"
#include "ui/views/downloads/DownloadViewTest.h"
#include "ui/views/downloads/LookWindow.h"

namespace plimsa::ui::test {
namespace {

// Looks at files by two routes. The fixture binds the dialogs to the model, where lookItem names
// the file on show and lookItems the files to page through; the arrow keys change lookItem, and
// the window then loads that file. The remaining tests hand a path to LookWindow::read and check
// the result without any window. Loading ends some time after lookItem changes, so a test waits
// with shown before it reads the window's content.
class LookWindowTest : public DownloadViewTest {
 protected:
  // These are paths only, built from the base class's scratch folder, which exists before the
  // members here. The files themselves are written in SetUp.
  std::string picture = scratch.file("cover.png");
  std::string text = scratch.file("notes.txt");
  std::string other = scratch.file("holiday.part01.rar");
  std::unique_ptr<DownloadDialogs> dialogs;

  void SetUp() override {
    DownloadViewTest::SetUp();
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 30));
    ASSERT_TRUE(image.save(QString::fromStdString(picture), "PNG"));
    // A MiB of lines, then a tail that must not be read.
    std::ofstream lines(text);
    // Each line is 63 letters and a line break, 64 bytes. With a limit of 1,048,576 that makes
    // 16,384 lines, which fill the limit exactly, so the tail starts at the first byte beyond it.
    for (std::int64_t line = 0; line < LookWindow::textLimit / 64; ++line) lines << std::string(63, 'a') << '\n';
    lines << "TAIL-NOT-READ\n";
    // The length 7 is given because the string ends in a zero byte, which a plain literal would
    // lose. With 993 more bytes the file is 1,000 bytes long, the size expected later.
    std::ofstream(other, std::ios::binary) << std::string("Rar!\x1a\x07\x00", 7) << std::string(993, '\x01');
  }

  void TearDown() override {
    dialogs.reset();
    DownloadViewTest::TearDown();
  }

  // Runs the event loop until the window says it shows this very item; lookItem alone changes
  // earlier, while the old content may still be on screen. The reference holds only while the
  // window is open.
  LookWindow& shown(const std::string& item) {
    loop.until(
        [&] {
          QCoreApplication::processEvents();
          return dialogs->lookWindow() && dialogs->lookWindow()->shown() == item;
        },
        "the look of " + item);
    return *dialogs->lookWindow();
  }
};

TEST_F(LookWindowTest, ShowsEachKindAndPagesWithTheArrows) {
  dialogs = std::make_unique<DownloadDialogs>(window.get());
  // Taken from its parent, so that the unique_ptr is the sole owner and the window cannot delete
  // the dialogs a second time.
  dialogs->setParent(nullptr);
  dialogs->bind(model);
  // The list goes in before the item, so the window has neighbours to page to as soon as it opens.
  downloads().lookItems.set({picture, text, other});
  downloads().lookItem.set(picture);
  settle();
  ASSERT_NE(dialogs->lookWindow(), nullptr);

  // The same window is kept while paging, which is why this one reference serves for all three
  // files.
  LookWindow& look = shown(picture);
  ASSERT_TRUE(look.look());
  EXPECT_EQ(look.look()->kind, LookWindow::Look::Kind::picture);
  EXPECT_EQ(look.look()->picture.size(), QSize(40, 30));
  EXPECT_FALSE(look.picture()->pixmap().isNull());
  EXPECT_EQ(look.windowTitle(), QStringLiteral("cover.png"));

  // Back from the first item stays on it.
  press(&look, Qt::Key_Left);
  EXPECT_EQ(downloads().lookItem.peek(), picture);
  press(&look, Qt::Key_Right);
  EXPECT_EQ(downloads().lookItem.peek(), text);
  shown(text);
  EXPECT_EQ(look.look()->kind, LookWindow::Look::Kind::text);
  // The file is plain ASCII, so the number of characters equals the number of bytes read.
  EXPECT_EQ(look.text()->toPlainText().size(), LookWindow::textLimit);
  EXPECT_FALSE(look.text()->toPlainText().contains(QStringLiteral("TAIL")));
  EXPECT_TRUE(look.text()->isReadOnly());

  // Down pages forward like Right, and Up further below pages back like Left.
  press(&look, Qt::Key_Down);
  shown(other);
  EXPECT_EQ(look.look()->kind, LookWindow::Look::Kind::other);
  const QStringList lines = look.info()->text().split(QLatin1Char('\n'));
  // Stops the test here if there are fewer lines, since the next checks index up to the third.
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(lines[0], QStringLiteral("holiday.part01.rar"));
  EXPECT_EQ(lines[1].toStdString(), byteCountText(1000));
  EXPECT_FALSE(lines[2].isEmpty());
  EXPECT_EQ(look.info()->textFormat(), Qt::PlainText);
  press(&look, Qt::Key_Right);
  // The last item is reached, so Right leaves the model's item as it is instead of going round to
  // the first.
  EXPECT_EQ(downloads().lookItem.peek(), other);
  press(&look, Qt::Key_Up);
  EXPECT_EQ(downloads().lookItem.peek(), text);

  // Closing the window ends the look.
  look.close();
  settle();
  // Closing works back into the model: the item is cleared and the dialogs let go of the window,
  // so look must not be used from here on.
  EXPECT_FALSE(downloads().lookItem.peek());
  EXPECT_EQ(dialogs->lookWindow(), nullptr);
}

TEST_F(LookWindowTest, AFileThatIsGoneIsNamedOnly) {
  // The file was never written. Reading it yields a name and an empty size instead of an error.
  const auto look = LookWindow::read(scratch.file("gone.mkv"));
  EXPECT_EQ(look.kind, LookWindow::Look::Kind::other);
  EXPECT_EQ(look.name, QStringLiteral("gone.mkv"));
  EXPECT_FALSE(look.size);
}

TEST_F(LookWindowTest, AFileNamedLikeAPictureButNotOneIsShownAsAFile) {
  const auto named = scratch.file("fake.jpg");
  std::ofstream(named) << "not a picture";
  const auto look = LookWindow::read(named);
  // The name ends in .jpg but the content cannot be decoded, so the ending alone does not make it
  // a picture. The size is still known: the text has 13 characters.
  EXPECT_NE(look.kind, LookWindow::Look::Kind::picture);
  EXPECT_EQ(look.size, 13);
}

// A picture file whose few bytes state a canvas, frame or size its decoder would make whole
// is never decoded: it is shown as a file, with the sentence of a picture too large.
TEST(LookWindowReadTest, APictureTooLargeToDecodeIsShownAsAFileWithWhy) {
  plimsa::test::ScratchFolder scratch;
  struct Case {
    const char* name;
    plimsa::test::Bytes bytes;
    const char* text;
  };
  // The size is claimed in three different places: the GIF's screen, a frame larger than its 1 x 1
  // screen, and the PNG header. The frame case fails if only the screen is checked, for that one
  // looks tiny.
  const Case cases[] = {
      {"screen.gif", plimsa::test::gifOnScreen(8000, 8000),
       "This picture is too large to show (8000 x 8000 pixels). Press Return to download it."},
      {"frame.gif", plimsa::test::gifOnScreen(1, 1, 0, 0, 5000, 4000),
       "This picture is too large to show (5000 x 4000 pixels). Press Return to download it."},
      {"header.png", plimsa::test::pngClaiming(8000, 8000),
       "This picture is too large to show (8000 x 8000 pixels). Press Return to download it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.file(c.name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()),
                                                static_cast<std::streamsize>(c.bytes.size()));
    const LookWindow::Look look = LookWindow::read(path);
    EXPECT_EQ(look.kind, LookWindow::Look::Kind::other);
    EXPECT_TRUE(look.picture.isNull());
    EXPECT_EQ(look.refusal.toStdString(), c.text);
    // The size reported is that of the few bytes on disk, not that of the canvas they claim.
    EXPECT_EQ(look.size, static_cast<std::int64_t>(c.bytes.size()));
  }
  // A small picture is still a picture, within the window's side.
  const std::string small = scratch.file("small.gif");
  // Guards the other side: a check that refused every GIF would pass the cases above and fail
  // here.
  const auto gif = plimsa::test::gifOnScreen(2, 3);
  std::ofstream(small, std::ios::binary).write(reinterpret_cast<const char*>(gif.data()), static_cast<std::streamsize>(gif.size()));
  const LookWindow::Look look = LookWindow::read(small);
  EXPECT_EQ(look.kind, LookWindow::Look::Kind::picture);
  EXPECT_EQ(look.picture.size(), QSize(2, 3));
  EXPECT_TRUE(look.refusal.isEmpty());
}

TEST(LookWindowReadTest, ALineOfAWholeMiBIsShownInPiecesOfAThousandCharacters) {
  plimsa::test::ScratchFolder scratch;
  const std::string path = scratch.file("one-line.txt");
  std::string line;
  // One character is added at a time, so the line ends at exactly the limit. The running alphabet
  // makes a lost or swapped piece visible.
  for (int i = 0; line.size() < static_cast<std::size_t>(LookWindow::textLimit); ++i) line += static_cast<char>('a' + i % 26);
  // The line alone uses up the limit, so the line break and the word after it are never read and
  // do not count below.
  std::ofstream(path) << line << "\nshort\n";
  const LookWindow::Look look = LookWindow::read(path);
  ASSERT_EQ(look.kind, LookWindow::Look::Kind::text);
  const QStringList lines = look.text.split(QLatin1Char('\n'));
  // 1,048,576 characters give 1,048 pieces of 1,000 and a last one of 576.
  ASSERT_EQ(lines.size(), 1049) << "1,048 full pieces and the last short one";
  for (const QString& piece : lines) EXPECT_LE(piece.size(), 1000);
  // Removing changes a string in place, so it works on a copy. With the added breaks gone, the
  // text must equal the line that was written.
  EXPECT_EQ(QString(look.text).remove(QLatin1Char('\n')).toStdString(), line) << "no character lost or added";
}

}  // namespace
}  // namespace plimsa::ui::test
