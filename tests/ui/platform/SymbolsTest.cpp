// The symbol table (ui/platform), drawn with the views' application: every name the views use is drawn, each drawing is the same on every
// run, an unknown name draws nothing, and a disabled icon is fainter than an enabled one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>

#include "ui/platform/Symbols.h"
#include "ui/views/WidgetApp.h"

namespace plimsa::ui::test {
namespace {

// Draws symbols by name into small transparent pictures and judges them by their pixels. Two
// drawings of one name are compared whole, while the summed alpha tells whether something was
// drawn and which of two pictures has more of it. The same measure serves for unknown names, which
// must leave the picture empty, and for disabled icons.
QImage drawn(std::string_view name) {
  QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised memory; without this fill neither the comparison nor the
  // alpha sum would mean anything.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  Symbols::draw(painter, QRectF(0, 0, 32, 32), name, Qt::black);
  return image;
}

// The summed alpha of the picture: how much of it is drawn.
long ink(const QImage& image) {
  long sum = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) sum += qAlpha(image.pixel(x, y));
  }
  return sum;
}

TEST(SymbolsTest, EveryNameTheViewsUseIsDrawnTheSameEachTime) {
  // Has to come first, as the pixmaps behind the icons need a running GUI application.
  widgetApplication();
  const char* used[] = {"sidebar.leading",  "sidebar.trailing",     "magnifyingglass",
                        "house",            "tray.full",            "folder",  "ellipsis",  "arrow.up.arrow.down",
                        "arrow.down.circle", "plus.circle",         "chevron.left",
                        "square.grid.2x2",  "list.bullet",          "arrow.clockwise",
                        "clock.arrow.circlepath", "stop.circle",    "line.3.horizontal.decrease.circle",
                        "line.3.horizontal.decrease.circle.fill",  "shippingbox",
                        "checkmark",        "exclamationmark.triangle.fill", "hourglass",
                        "arrow.triangle.2.circlepath", "person.crop.circle.badge.xmark",
                        "point.3.connected.trianglepath.dotted",
                        "photo",            "archivebox",           "waveform",
                        "film",             "doc.text",             "xmark.circle",
                        "cross.case",       "list.bullet.rectangle", "chevron.right",
                        "xmark.octagon.fill", "checkmark.circle.fill", "key.fill", "ellipsis.circle",
                        "chevron.down",     "doc",
                        "music.note",
                        "photo.badge.exclamationmark", "internaldrive", "doc.on.doc", "person", "calendar",
                        "info.circle", "arrow.down.circle.fill",
                        "exclamationmark.triangle", "tray",
                        "tray.and.arrow.down", "sidebar.left",      "bolt.horizontal.circle",
                        "arrow.clockwise.circle", "questionmark.folder", "text.bubble"};
  for (const char* name : used) {
    EXPECT_TRUE(Symbols::has(name)) << name;
    const QImage first = drawn(name);
    // The threshold is 5100, the alpha of 20 fully opaque pixels out of 1024, so a stray dot does
    // not pass as a symbol.
    EXPECT_GT(ink(first), 255 * 20) << name << " draws something";
    EXPECT_EQ(first, drawn(name)) << name << " is drawn the same each time";
    EXPECT_FALSE(Symbols::icon(name).isNull()) << name;
  }
  // The list has no duplicates and each name in it is known, so equal counts mean the table holds
  // exactly these names. A symbol added to the table has to be added here too.
  EXPECT_EQ(Symbols::names().size(), std::size(used));
  EXPECT_GT(ink(drawn("line.3.horizontal.decrease.circle.fill")), ink(drawn("line.3.horizontal.decrease.circle")))
      << "the filled filter symbol is filled";

  EXPECT_FALSE(Symbols::has("no.such.symbol"));
  EXPECT_EQ(ink(drawn("no.such.symbol")), 0);
  EXPECT_TRUE(Symbols::icon("no.such.symbol").isNull());

  const QIcon icon = Symbols::icon("house");
  // Compares alpha, not colour: a disabled icon that was merely recoloured at the same opacity
  // would fail.
  EXPECT_LT(ink(icon.pixmap(32, 32, QIcon::Disabled).toImage()), ink(icon.pixmap(32, 32, QIcon::Normal).toImage()))
      << "a disabled icon is fainter";
}

}  // namespace
}  // namespace plimsa::ui::test
