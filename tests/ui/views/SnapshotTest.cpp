// Pictures of the main window with the sidebar, the toolbar, the header-move note, the sample
// badge and the right bar, in the light and the dark look: never shown, Fusion style, fixed
// palettes, a font from the system's DejaVu package, device pixel ratio 2. Two pictures of
// the same state are the same bytes, and the toolbar meets the content without a line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QStyleFactory>
#include <QToolBar>

#include "ui/views/window/MainWindow.h"
#include "ui/views/window/RightBar.h"
#include "ui/views/window/Sidebar.h"
#include "ui/views/window/Toolbar.h"
#include "ui/views/ViewTest.h"
#include "ui/views/look/Glass.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui::test {
namespace {

constexpr const char* fontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class SnapshotTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    ASSERT_GE(QFontDatabase::addApplicationFont(QString::fromUtf8(fontFile)), 0)
        << fontFile << " (Debian's fonts-dejavu-core) could not be loaded";
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
  }
  void TearDown() override {
    settle();
    QApplication::setPalette(QPalette());
    ViewTest::TearDown();
  }

  // The window in one look, drawn into PNG bytes.
  QByteArray picture(bool dark, QImage* image = nullptr) {
    QApplication::setPalette(dark ? Palette::snapshotDark() : Palette::snapshotLight());
    MainWindow window(MainWindow::Hooks{});
    Glass::setSnapshot(&window, true);
    window.showModel(model, "Veldrian");
    settle();
    HeaderMove move;
    move.group = "alt.binaries.moving";
    move.groupsDone = 1;
    move.groupsTotal = 3;
    move.done = 50;
    move.total = 200;
    window.sidebar()->showFoot(move, DemoEnvironment::Kind::sample);
    window.rightBar()->setPresented(true);
    QImage drawn(window.size() * 2, QImage::Format_ARGB32_Premultiplied);
    drawn.setDevicePixelRatio(2);
    // A window never shown learns its sizes when it is first drawn; the lists and layouts
    // that follow them settle after that, and the second drawing is the picture.
    window.render(&drawn);
    settle();
    drawn.fill(Qt::transparent);
    window.render(&drawn);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    drawn.save(&buffer, "PNG");
    if (image) *image = drawn;
    return bytes;
  }
};

TEST_F(SnapshotTest, TheSamePictureOnTwoRunsInBothLooks) {
  make();
  QImage light;
  QImage dark;
  const QByteArray lightBytes = picture(false, &light);
  EXPECT_EQ(picture(false), lightBytes) << "light: two runs, the same bytes";
  const QByteArray darkBytes = picture(true, &dark);
  EXPECT_EQ(picture(true), darkBytes) << "dark: two runs, the same bytes";
  EXPECT_NE(lightBytes, darkBytes);
  EXPECT_EQ(light.size(), QSize(2 * MainWindow::defaultWidth, 2 * MainWindow::defaultHeight));
  // Inside the right bar's panel, away from its text: the picture's opaque surface.
  const QPoint inPanel(2 * (MainWindow::defaultWidth - RightBar::margin - RightBar::startWidth / 2), 2 * 200);
  EXPECT_EQ(light.pixelColor(inPanel), Palette::surface(Palette::snapshotLight()));
  EXPECT_EQ(dark.pixelColor(inPanel), Palette::surface(Palette::snapshotDark()));
}

TEST_F(SnapshotTest, TheToolbarMeetsTheContentWithoutALine) {
  make();
  QApplication::setPalette(Palette::snapshotLight());
  Toolbar toolbar;
  toolbar.resize(800, 40);
  QImage drawn(toolbar.size(), QImage::Format_ARGB32_Premultiplied);
  drawn.fill(Qt::transparent);
  toolbar.render(&drawn);
  const QColor window = Palette::snapshotLight().color(QPalette::Window);
  for (int x = 0; x < drawn.width(); x += 7) {
    ASSERT_EQ(drawn.pixelColor(x, drawn.height() - 1), window) << "at x " << x;
  }
}

}  // namespace
}  // namespace plimsa::ui::test
