/*
 * Turns the reader's styled runs into a plain-text document. For each run, apply asks
 * articleFormat for a character format, which in turn takes its colour from articleInk and the
 * widget's palette. The last revision accepted is the only state kept here, and it decides whether
 * a call rebuilds the document or leaves it untouched.
 */
#include "ui/views/center/ArticleTextView.h"

#include <QFontDatabase>

#include <algorithm>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include "ui/model/reader/StyledText.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {
namespace {

QColor articleInk(StyledText::Colour colour, const QPalette& palette) {
  switch (colour) {
    case StyledText::Colour::label: return Palette::text(palette);
    case StyledText::Colour::secondary: return Palette::secondaryText(palette);
    case StyledText::Colour::tertiary: return Palette::tertiaryText(palette);
    case StyledText::Colour::quote0: return Palette::blendedTowardLabel(QColor(0x2a, 0x7a, 0xd8), palette);
    case StyledText::Colour::quote1: return Palette::green(palette);
    case StyledText::Colour::quote2: return Palette::orange(palette);
  }
  // Reached only by a value outside the enumeration; it reads as ordinary label text.
  return Palette::text(palette);
}

QTextCharFormat articleFormat(const StyledText::Run& run, const QFont& body, const QPalette& palette) {
  QTextCharFormat format;
  QFont font = body;
  switch (run.font) {
    case StyledText::Font::body: break;
    // Two points below the body but never under 7: a 10 point body gives 8, an 8 point body gives
    // 7.
    case StyledText::Font::small: font.setPointSizeF(std::max(7.0, body.pointSizeF() - 2)); break;
    case StyledText::Font::bold: font.setBold(true); break;
    case StyledText::Font::monospaced: {
      font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      font.setPointSizeF(body.pointSizeF());
      break;
    }
  }
  format.setFont(font);
  format.setForeground(articleInk(run.colour, palette));
  return format;
}

}  // namespace

ArticleTextView::ArticleTextView(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("ArticleTextView"));
  setReadOnly(true);
  // Must follow setReadOnly, which replaces the interaction flags with its own set and would drop
  // selection by keyboard.
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFrameShape(QFrame::NoFrame);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  document()->setDocumentMargin(8);
  setAccessibleName(QStringLiteral("Article text"));
}

bool ArticleTextView::apply(const StyledText& text, std::int64_t revision) {
  if (revision == seen_) return false;
  seen_ = revision;
  clear();
  QTextCursor cursor(document());
  // One edit block groups the insertions, so the document handles them as a single change instead
  // of one per run.
  cursor.beginEditBlock();
  for (const auto& run : text.runs) {
    // The run's length counts UTF-8 bytes, not characters.
    cursor.insertText(QString::fromUtf8(text.of(run).data(), static_cast<qsizetype>(run.length)),
                      articleFormat(run, font(), palette()));
  }
  cursor.endEditBlock();
  // A new text starts at its top.
  setTextCursor(QTextCursor(document()));
  verticalScrollBar()->setValue(0);
  return true;
}

}  // namespace plimsa::ui
