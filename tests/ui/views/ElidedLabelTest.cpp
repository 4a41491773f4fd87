// The elided label: it shows any text as one safe line, wants its whole width in the font it
// is shown in (also when that font comes from its window after it was first measured), and
// paints what fits.
#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <cmath>

#include "ui/views/ElidedLabel.h"
#include "ui/views/PlainText.h"
#include "ui/views/WidgetApp.h"

namespace plimsa::ui::test {
namespace {

int wholeWidth(const ElidedLabel& label) {
  return static_cast<int>(std::ceil(QFontMetricsF(label.font()).horizontalAdvance(label.text())));
}

TEST(ElidedLabelTest, ItWantsItsWholeWidthInTheFontItIsShownIn) {
  widgetApplication();
  QWidget window;
  auto* label = new ElidedLabel(&window);
  label->setText(QStringLiteral("News server Stand-in News ready\u2028(127.0.0.1:119)\u202E"));
  EXPECT_EQ(label->text(), QStringLiteral("News server Stand-in News ready (127.0.0.1:119)"));
  EXPECT_EQ(label->toolTip(), plainToolTip(label->text()));
  EXPECT_EQ(label->sizeHint().width(), wholeWidth(*label));

  QFont large = window.font();
  large.setPointSizeF(large.pointSizeF() * 2);
  window.setFont(large);
  EXPECT_EQ(label->sizeHint().width(), wholeWidth(*label)) << "the window's font reached the label";
  label->setFont(QFont(large.family(), 6));
  EXPECT_EQ(label->sizeHint().width(), wholeWidth(*label));

  label->resize(60, label->sizeHint().height());
  EXPECT_TRUE(label->shownText().endsWith(QStringLiteral("\u2026")));
  EXPECT_LE(QFontMetricsF(label->font()).horizontalAdvance(label->shownText()), 60);
}

}  // namespace
}  // namespace plimsa::ui::test
