// Numbers that change in place or stand in columns (the combine sheet's progress line, the set
// page's size, parts and date columns) are drawn in the text's own face with figures of one
// width, never in a typewriter face.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>

#include <memory>

#include "ui/views/drawing/SnapshotDrawing.h"
#include "ui/views/WidgetApp.h"
#include "ui/views/look/TabularFigures.h"
#include "ui/views/pages/SetPageView.h"

namespace plimsa::ui::test {
namespace {

TEST(TabularFiguresTest, TheFiguresFaceIsTheTextsOwnWithDigitsOfOneWidth) {
  widgetApplication();
  const auto look = std::make_unique<SnapshotLook>();
  QLabel line(QStringLiteral("Moved 11 of 96 downloads"));
  const struct {
    const char* what;
    QFont font;
  } cases[] = {
      {"a label's face", TabularFigures::of(line.font())},
      {"the set page's figures", SetFilesTable::figuresFont()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QFontInfo info(c.font);
    EXPECT_FALSE(info.fixedPitch()) << info.family().toStdString() << " is a typewriter face";
    EXPECT_EQ(info.family(), QFontInfo(line.font()).family()) << "the text's own face";
    EXPECT_TRUE(TabularFigures::equalDigits(c.font));
    // Words keep their own widths: an i is narrower than an m.
    const QFontMetricsF metrics(c.font);
    EXPECT_LT(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('m')));
  }
}

}  // namespace
}  // namespace plimsa::ui::test
