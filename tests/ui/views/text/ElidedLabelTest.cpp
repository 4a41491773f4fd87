// The elided label: it shows any text as one safe line, wants its whole width in the font it
// is shown in (also when that font comes from its window after it was first measured), and
// paints what fits.
#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <cmath>

#include "ui/views/text/ElidedLabel.h"
#include "ui/views/text/PlainText.h"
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

// Given two lines, a path breaks anywhere over them and is shortened in the middle only when
// two lines are too few: its start and its end stay in view, and no line is wider than the label.
TEST(ElidedLabelTest, APathOnTwoLinesIsShortenedInTheMiddleOnlyWhenItMustBe) {
  widgetApplication();
  QWidget window;
  auto* label = new ElidedLabel(&window, Qt::ElideMiddle);
  label->setMostLines(2);
  const QFontMetrics metrics(label->font());
  const QString path = QStringLiteral("/media/ann/Big Disk/Usenet/Downloads/Veldrian");
  const int width = metrics.horizontalAdvance(path) * 2 / 3;
  label->setText(path);
  label->resize(width, label->heightForWidth(width));
  const QStringList two = label->shownText().split(QLatin1Char('\n'));
  ASSERT_EQ(two.size(), 2);
  EXPECT_EQ(two.join(QString()), path) << "two lines hold it whole";
  EXPECT_GT(metrics.horizontalAdvance(two[0] + two[1].front()), width) << "the first line is as long as fits";
  EXPECT_EQ(label->heightForWidth(width), 2 * metrics.lineSpacing());

  const QString longer = QStringLiteral("/media/ann/Big Disk/") + QString(QStringLiteral("very long folder name/")).repeated(8) +
                         QStringLiteral("Veldrian");
  label->setText(longer);
  const QStringList cut = label->shownText().split(QLatin1Char('\n'));
  ASSERT_EQ(cut.size(), 2);
  const QString joined = cut.join(QString());
  EXPECT_TRUE(joined.startsWith(QStringLiteral("/media/ann"))) << joined.toStdString();
  EXPECT_TRUE(joined.endsWith(QStringLiteral("Veldrian"))) << joined.toStdString();
  EXPECT_TRUE(joined.contains(QStringLiteral("\u2026")));
  for (const auto& line : cut) EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
  EXPECT_EQ(label->toolTip(), plainToolTip(longer)) << "the whole path is in the tool tip";

  label->setText(QStringLiteral("Not chosen yet"));
  EXPECT_EQ(label->shownText(), QStringLiteral("Not chosen yet"));
  EXPECT_EQ(label->heightForWidth(width), metrics.lineSpacing());
}

}  // namespace
}  // namespace plimsa::ui::test
