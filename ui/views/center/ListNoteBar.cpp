/*
 * Turns the browser model's state into up to two notes, side by side on one filled strip.
 * contentOf reads the model into a Content value, and present copies that value and pushes it into
 * the child widgets. paintEvent lays only the background, since the symbols and texts are
 * children. Nothing here watches the model, so a caller runs contentOf and present again after a
 * change.
 */
#include "ui/views/center/ListNoteBar.h"

#include <QHBoxLayout>
#include <QPainter>

#include "ui/model/base/Formatting.h"
#include "ui/model/base/Words.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/text/SymbolLabel.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/center/ClippedText.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {

namespace ListNotes {

std::string capped(SetSort sort, bool ascending) {
  // True goes to matchesCapped for date ascending alone; date descending and the other sorts in
  // either direction pass false.
  return Words::matchesCapped(sort == SetSort::date && ascending);
}

std::string partial(const std::string& setName) {
  return "Only the first " + groupedNumber(BrowserModel::maxFilesShown) + " files of \u201c" + setName +
         "\u201d are listed. Downloading the set fetches all of them.";
}

}  // namespace ListNotes

ListNoteBar::Content ListNoteBar::contentOf(const BrowserModel& browser) {
  Content content;
  content.orderLine = browser.orderLine();
  // Without a band notApplied stays unset, and present then hides that half.
  if (const auto& band = browser.band()) content.notApplied = band->notApplied;
  return content;
}

ListNoteBar::ListNoteBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ListNoteBar"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  setFont(textFont(TextStyle::callout, font()));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 6, 10, 6);
  row->setSpacing(10);
  orderSymbol_ = new SymbolLabel("hourglass", 14, this, 0.74);
  // Both texts have stretch 1 and the symbols 0, so two notes share the spare width and a lone one
  // gets all of it.
  orderText_ = new ClippedText(2, this);
  notAppliedSymbol_ = new SymbolLabel("info.circle", 14, this, 0.74);
  notAppliedText_ = new ClippedText(2, this);
  row->addWidget(orderSymbol_, 0, Qt::AlignVCenter);
  row->addWidget(orderText_, 1, Qt::AlignVCenter);
  row->addWidget(notAppliedSymbol_, 0, Qt::AlignVCenter);
  row->addWidget(notAppliedText_, 1, Qt::AlignVCenter);
  row->addSpacing(8);
  // content_ is still empty here, so all four children start hidden instead of appearing with the
  // bar.
  present(content_);
}

void ListNoteBar::present(const Content& content) {
  content_ = content;
  orderText_->setText(qt(content.orderLine.value_or(std::string())));
  // Visibility follows has_value, not the text: an optional holding an empty string would still
  // show its symbol.
  orderSymbol_->setVisible(content.orderLine.has_value());
  orderText_->setVisible(content.orderLine.has_value());
  notAppliedText_->setText(qt(content.notApplied.value_or(std::string())));
  notAppliedSymbol_->setVisible(content.notApplied.has_value());
  notAppliedText_->setVisible(content.notApplied.has_value());
}

void ListNoteBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::fill(palette()));
}

}  // namespace plimsa::ui
