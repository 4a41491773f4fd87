// A name laid out in two lines of a card: a word broken across them moves its break back to
// its last dot, dash, underscore or plus, or carries at least three letters down; names that
// break at spaces, or fit one line, stay as they are.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>

#include "ui/views/WidgetApp.h"
#include "ui/views/cards/TextLines.h"
#include "ui/views/drawing/SnapshotDrawing.h"

namespace plimsa::ui::test {
namespace {

TEST(TextLinesTest, AWordBrokenAcrossTwoLinesBreaksWhereItReads) {
  widgetApplication();
  const SnapshotLook look;
  const QFont font(QStringLiteral("DejaVu Sans"), 10);
  const QFontMetricsF metrics(font);
  // A width that holds all of the name but its last letter.
  const auto justShort = [&](const QString& name) { return metrics.horizontalAdvance(name.chopped(1)) + 0.5; };
  struct Case {
    const char* what;
    QString name;
    double width;
    QStringList expected;
  };
  const QString par2 = QStringLiteral("holiday.vol00+01.par2");
  const QString plain = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
  const Case cases[] = {
      {"at the last dot", par2, justShort(par2), {QStringLiteral("holiday.vol00+01."), QStringLiteral("par2")}},
      {"three letters carried down", plain, justShort(plain),
       {QStringLiteral("abcdefghijklmnopqrstuvw"), QStringLiteral("xyz")}},
      {"at a space", QStringLiteral("Holiday pictures"), justShort(QStringLiteral("Holiday pictures")),
       {QStringLiteral("Holiday"), QStringLiteral("pictures")}},
      {"one line", par2, metrics.horizontalAdvance(par2) + 2, {par2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(twoLines(c.name, font, c.width, Qt::ElideMiddle).join(QStringLiteral(" / ")).toStdString(),
              c.expected.join(QStringLiteral(" / ")).toStdString())
        << c.what;
  }
}

}  // namespace
}  // namespace plimsa::ui::test
