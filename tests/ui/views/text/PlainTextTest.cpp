// The views' helpers for texts: the conversions, the labels, the tool tips, the menu titles,
// and the cut before eliding, which never changes what is shown, only how much Qt measures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>

#include <memory>
#include <string>

#include "ui/model/base/ShownText.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/WidgetApp.h"

namespace plimsa::ui::test {
namespace {

// Feeds strings with bidirectional controls, separators, markup and surrogate pairs to the text
// helpers and compares the exact result. The conversions are checked against literals, the labels
// through their Qt properties, and a tool tip by rendering it back to plain text. For eliding,
// Qt's own elidedText is the reference for elided, and elided in turn is the reference for
// elidedShown. Tests that measure text or build a label call widgetApplication first, because Qt
// fonts and widgets need the application object.
TEST(PlainTextTest, ConversionsShowLinesAsShownTextMakesThem) {
  EXPECT_EQ(qt("photo\u202Egpj.exe\nnext"), QStringLiteral("photogpj.exe next"));
  // The CR LF pair gives one break, not two, and U+2028 counts as a break here, where qt turns a
  // newline into a space.
  EXPECT_EQ(qtLines("photo\u202Egpj.exe\r\nnext\u2028last"), QStringLiteral("photogpj.exe\nnext\nlast"));
  EXPECT_EQ(qtLine(QStringLiteral("a\u2066b\u2069\tc")), QStringLiteral("ab c"));
  // Qt menus read a single ampersand as a shortcut marker, so it must be doubled to show as one.
  EXPECT_EQ(menuText("Tom & Jerry\u200F"), QStringLiteral("Tom && Jerry"));
  EXPECT_EQ(fieldText("kept\u202E as\ntyped"), QString::fromUtf8("kept\u202E as\ntyped")) << "a field holds the value";
}

TEST(PlainTextTest, LabelsAndToolTipsNeverReadMarkup) {
  widgetApplication();
  std::unique_ptr<QLabel> label(plainLabel(QStringLiteral("<a href=\"https:x\">link</a>"), nullptr));
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_FALSE(label->openExternalLinks());
  EXPECT_EQ(label->text(), QStringLiteral("<a href=\"https:x\">link</a>"));
  // Links are switched on by hand so that keepPlain has something to undo.
  label->setOpenExternalLinks(true);
  label->setTextInteractionFlags(Qt::TextBrowserInteraction);
  keepPlain(label.get());
  EXPECT_FALSE(label->openExternalLinks());
  EXPECT_FALSE(label->textInteractionFlags() & Qt::LinksAccessibleByMouse);
  EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse) << "selection stays";

  EXPECT_EQ(plainToolTip(QString()), QString());
  const QString tip = plainToolTip(QStringLiteral("<b>two</b>\u2028lines\u202E"));
  QTextDocument shown;
  // Parsed as HTML, as Qt does with rich tool tips: the tags come back as letters only if they
  // were escaped.
  shown.setHtml(tip);
  EXPECT_EQ(shown.toPlainText(), QStringLiteral("<b>two</b>\nlines"));
}

TEST(PlainTextTest, TheCutBeforeElidingShowsWhatQtWouldShow) {
  widgetApplication();
  const QFontMetrics metrics(QFont{});
  QString whole;
  // Since 7 and 26 share no factor, the letters run a, h, o, v, c and on through all 26 before
  // repeating, so a cut a few places off shows different text.
  for (int i = 0; i < 3000; ++i) whole += QChar(u'a' + (i * 7) % 26);
  for (const int width : {1, 40, 240, 900}) {
    for (const auto mode : {Qt::ElideRight, Qt::ElideMiddle, Qt::ElideLeft}) {
      EXPECT_EQ(elided(whole, metrics, mode, width), metrics.elidedText(whole, mode, width))
          << "width " << width << " mode " << mode;
      const QFontMetricsF exact(QFont{});
      EXPECT_EQ(elided(whole, exact, mode, width), exact.elidedText(whole, mode, width))
          << "width " << width << " mode " << mode;
    }
  }
  const QString small = QStringLiteral("short");
  // fitted only shortens ahead of the real eliding, so a short text comes back whole even at 10
  // pixels.
  EXPECT_EQ(fitted(small, QFontMetricsF(QFont{}), 10, 1, Qt::ElideRight), small) << "a text that may fit stays";
}

TEST(PlainTextTest, TheCutKeepsWholeCharactersAndSaysWhereItCut) {
  widgetApplication();
  const QFontMetricsF metrics(QFont{});
  QString faces;
  // Each face is a surrogate pair, so the string holds 10,000 QChars and a cut at an odd index
  // would split one.
  for (int i = 0; i < 5000; ++i) faces += QString::fromUcs4(U"\U0001F600");
  for (const auto mode : {Qt::ElideRight, Qt::ElideMiddle, Qt::ElideLeft}) {
    const QString cut = fitted(faces, metrics, 100, 2, mode);
    EXPECT_LT(cut.size(), faces.size());
    EXPECT_EQ(cut.count(QStringLiteral("\u2026")), 1);
    // toUcs4 gives U+FFFD for a lone surrogate. Removing the ellipsis could join two halves left
    // on either side of it, so the loop below checks the pairs with it in place.
    EXPECT_FALSE(QString(cut).remove(QStringLiteral("\u2026")).toUcs4().contains(0xFFFD));
    for (qsizetype i = 0; i < cut.size(); ++i) {
      if (cut.at(i).isHighSurrogate()) {
        ASSERT_LT(i + 1, cut.size());
        EXPECT_TRUE(cut.at(i + 1).isLowSurrogate());
      }
      if (cut.at(i).isLowSurrogate()) EXPECT_TRUE(i > 0 && cut.at(i - 1).isHighSurrogate());
    }
  }
  EXPECT_TRUE(fitted(faces, metrics, 100, 1, Qt::ElideRight).endsWith(QStringLiteral("\u2026")));
  EXPECT_TRUE(fitted(faces, metrics, 100, 1, Qt::ElideLeft).startsWith(QStringLiteral("\u2026")));
}

// The kept cut of a painted text is the cut elided gives, for every text, font, mode and
// width asked, also when the same text comes again in another font or at another width.
TEST(PlainTextTest, AKeptCutIsTheCutOfItsOwnFontModeAndWidth) {
  widgetApplication();
  QFont bold = QApplication::font();
  bold.setBold(true);
  QFont large = QApplication::font();
  large.setPointSizeF(large.pointSizeF() * 2);
  const QString texts[] = {QStringLiteral("Lighthouse walk 2001 - Photo set 2 [01/25] - \u201Clighthouse.png\u201D"),
                           QStringLiteral("short"), QString()};
  // The second round repeats every combination after the others have been asked, so a kept cut
  // returned for the wrong font, mode or width would differ from elided.
  for (int round = 0; round < 2; ++round) {
    for (const QString& text : texts) {
      for (const QFont& font : {QApplication::font(), bold, large}) {
        for (const auto mode : {Qt::ElideRight, Qt::ElideMiddle}) {
          for (const int width : {40, 120, 400}) {
            EXPECT_EQ(elidedShown(text, font, mode, width), elided(text, QFontMetrics(font), mode, width))
                << text.toStdString() << " at " << width << " in " << font.key().toStdString();
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace plimsa::ui::test
