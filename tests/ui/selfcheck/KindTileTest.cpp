// The kind tiles of the placeholder picture: their names, and their order from left to right.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>

#include <algorithm>
#include <memory>

#include "ui/selfcheck/KindTile.h"
#include "ui/views/WidgetApp.h"

namespace plimsa::ui::test {
namespace {

// The first test asks for the name of seven kinds directly; archive and par2 share one, so six
// names cover them. The second builds the row without showing it, lays it out by hand and reads
// the names by position.
TEST(KindTileTest, EachKindHasItsName) {
  const std::pair<FileKind, const char*> cases[] = {
      {FileKind::other, "Files"}, {FileKind::picture, "Pictures"}, {FileKind::archive, "Archive"},
      {FileKind::par2, "Archive"}, {FileKind::audio, "Audio"},     {FileKind::video, "Video"},
      {FileKind::text, "Document"},
  };
  for (const auto& [kind, name] : cases) EXPECT_STREQ(SelfCheck::KindTile::label(kind), name);
}

TEST(KindTileTest, TheRowReadsFromLeftToRight) {
  widgetApplication();
  std::unique_ptr<QWidget> row(SelfCheck::kindTiles());
  row->resize(1010 - 32, 170 - 32);
  // No window shows the row, so its layout is activated here; the loop below does the same inside
  // each tile.
  row->layout()->activate();
  auto labels = row->findChildren<QLabel*>();
  for (QLabel* label : labels) {
    if (QWidget* tile = label->parentWidget(); tile && tile->layout()) tile->layout()->activate();
  }
  // findChildren follows the object tree, not the screen, so the labels are sorted by their left
  // edge in the row's coordinates.
  std::sort(labels.begin(), labels.end(),
            [&](QLabel* a, QLabel* b) { return a->mapTo(row.get(), QPoint()).x() < b->mapTo(row.get(), QPoint()).x(); });
  QStringList names;
  for (QLabel* label : labels) names << label->text();
  EXPECT_EQ(names, (QStringList{"Archive", "Video", "Audio", "Document", "Pictures", "Files"}));
  for (QLabel* label : labels) EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

}  // namespace
}  // namespace plimsa::ui::test
