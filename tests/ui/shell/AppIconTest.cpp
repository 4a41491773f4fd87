// The icon: ten files of the right names and sizes, drawn with the origin at the bottom
// left, the tray's line never thinner than a pixel; existing files of the same names are
// replaced and others left alone.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <filesystem>
#include <fstream>

#include "support/FileText.h"
#include "support/ScratchFolder.h"
#include "ui/shell/AppIcon.h"

namespace plimsa::ui::test {
namespace {

TEST(AppIconTest, TenSizesByName) {
  std::vector<std::string> names;
  for (const auto& size : AppIcon::sizes()) names.push_back(size.fileName());
  EXPECT_EQ(names, (std::vector<std::string>{"icon_16x16.png", "icon_16x16@2x.png", "icon_32x32.png",
                                              "icon_32x32@2x.png", "icon_128x128.png", "icon_128x128@2x.png",
                                              "icon_256x256.png", "icon_256x256@2x.png", "icon_512x512.png",
                                              "icon_512x512@2x.png"}));
  EXPECT_EQ(AppIcon::sizes().back().pixels(), 1024);
  EXPECT_DOUBLE_EQ(AppIcon::strokeWidth(16), 1.0) << "0.065 of the side is below a pixel there";
  EXPECT_NEAR(AppIcon::strokeWidth(1024), 54.58, 0.01) << "about 55 pixels";
}

TEST(AppIconTest, DrawnFromTheBottomLeft) {
  const QImage icon = AppIcon::draw(512);
  ASSERT_FALSE(icon.isNull());
  ASSERT_EQ(icon.size(), QSize(512, 512));
  EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << "the margin is clear";
  // The tray's left side stands in the lower half; the same place mirrored is background.
  EXPECT_GT(QColor(icon.pixel(130, 337)).red(), 200);
  EXPECT_LT(QColor(icon.pixel(130, 175)).red(), 100);
  // The gradient's teal lies along the top edge, its blue along the bottom.
  EXPECT_GT(QColor(icon.pixel(256, 52)).green(), QColor(icon.pixel(256, 460)).green() + 50);
}

TEST(AppIconTest, WritesTheTenFilesIntoAFolder) {
  plimsa::test::ScratchFolder scratch;
  const std::string folder = scratch.file("icons");
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/icon_16x16.png") << "not a picture";
  std::ofstream(folder + "/keep.txt") << "mine";
  ASSERT_TRUE(AppIcon::writeAll(folder));
  for (const auto& size : AppIcon::sizes()) {
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(folder + "/" + size.fileName()), "PNG")) << size.fileName();
    EXPECT_EQ(image.width(), size.pixels());
  }
  EXPECT_EQ(plimsa::test::fileText(folder + "/keep.txt"), "mine");
  EXPECT_TRUE(AppIcon::writeAll(scratch.file("made/with/parents")));
  EXPECT_FALSE(AppIcon::writeAll(folder + "/keep.txt/below")) << "a file stands where the folder would go";
}

}  // namespace
}  // namespace plimsa::ui::test
