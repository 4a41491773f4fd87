// Hostile names on the cards: a set card and a file card paint the name in at most two
// plain lines without bidirectional controls or line separators, the long name cut (a set's
// at its end, a file's in its middle so the extension shows), and their help shows the name
// or subject as written.
#include <gtest/gtest.h>

#include <QPalette>

#include "ui/views/HostileTexts.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/WidgetApp.h"
#include "ui/views/cards/FileCard.h"
#include "ui/views/cards/SetCard.h"

namespace plimsa::ui::test {
namespace {

// The lines read the shown name from its start: whole, or cut with "…" at the end of the
// second line (ElideRight) or in the middle (ElideMiddle).
void expectNameLines(const QStringList& lines, const Hostile& hostile, Qt::TextElideMode cut) {
  ASSERT_GE(lines.size(), 1) << hostile.what;
  EXPECT_LE(lines.size(), 2) << hostile.what;
  for (const QString& line : lines) EXPECT_FALSE(holdsUnsafe(line)) << hostile.what;
  const QString joined = lines.join(QLatin1Char(' '));
  const QString shown = QString::fromStdString(hostile.shown);
  if (!joined.contains(QStringLiteral("\u2026"))) {
    // Lines break at spaces or, within a word, anywhere: the name reads the same without them.
    EXPECT_EQ(QString(joined).remove(QLatin1Char(' ')), QString(shown).remove(QLatin1Char(' '))) << hostile.what;
  } else if (cut == Qt::ElideRight) {
    EXPECT_TRUE(shown.startsWith(lines.front())) << hostile.what << ": " << joined.toStdString();
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("\u2026"))) << hostile.what;
  } else {
    EXPECT_TRUE(shown.startsWith(lines.front().left(5))) << hostile.what << ": " << joined.toStdString();
    EXPECT_TRUE(shown.endsWith(lines.back().right(4))) << hostile.what << ": " << joined.toStdString();
  }
}

TEST(HostileCardsTest, ASetCardPaintsItsNameInTwoPlainLines) {
  const QFont base = widgetApplication().font();
  for (const auto& hostile : hostileTextsAndALongName()) {
    SetRow set;
    set.id = 7;
    set.name = hostile.text;
    set.filesSeen = set.fileTotal = set.filesComplete = 1;
    set.partsSeen = set.partsTotal = 10;
    const SetCard card(set, base);
    expectNameLines(card.nameLines(), hostile, Qt::ElideRight);
    if (hostile.text.size() > 1000) EXPECT_EQ(card.nameLines().size(), 2) << "a long name fills its two lines";
    const auto painted = PaintedTexts::of(QSize(190, 246), [&](QPainter& painter) {
      card.paint(painter, QPointF(5, 5), false, std::nullopt, QPalette());
    });
    for (const auto& item : painted) EXPECT_FALSE(holdsUnsafe(item.text)) << hostile.what;
    const QStringList strings = paintedStrings(painted);
    for (const QString& line : card.nameLines()) EXPECT_TRUE(strings.contains(line)) << hostile.what;
    expectShownSentence(card.toolTipAt(QPointF(20, SetCard::pictureHeight + 10)), "", hostile, "");
  }
}

TEST(HostileCardsTest, AFileCardKeepsTheExtensionOfALongName) {
  widgetApplication();
  for (const auto& hostile : hostileTextsAndALongName()) {
    FileRow file;
    file.name = hostile.text;
    file.subject = hostile.text + " yEnc (1/3)";
    file.totalParts = 3;
    file.partsSeen = 3;
    FileCard card(file);
    card.resize(150, card.heightForWidth(150));
    card.show();
    expectNameLines(card.nameLines(), hostile, Qt::ElideMiddle);
    const auto painted = expectShownAsText(card, hostile.what);
    const QStringList strings = paintedStrings(painted);
    for (const QString& line : card.nameLines()) EXPECT_TRUE(strings.contains(line)) << hostile.what;
    EXPECT_EQ(card.toolTip(), plainToolTip(qt(file.subject))) << hostile.what;
  }
}

}  // namespace
}  // namespace plimsa::ui::test
