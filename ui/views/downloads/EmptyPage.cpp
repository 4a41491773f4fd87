/*
 * Lays out the symbol, title and description in one column when it is made; the accessors give out
 * the widgets themselves.
 */
#include "ui/views/downloads/EmptyPage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/views/text/PlainText.h"
#include "ui/views/text/SymbolLabel.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"

namespace plimsa::ui {

EmptyPage::EmptyPage(const std::string& symbol, const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("EmptyPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(40, 40, 40, 40);
  column->setSpacing(10);
  // This stretch and the equal one at the end share the spare height, which keeps the three parts
  // together in the middle.
  column->addStretch(1);
  symbol_ = new SymbolLabel(symbol, 44, this, Palette::secondaryAlpha);
  // The symbol keeps its own width and is centred, while the labels span the column and centre
  // their text inside it.
  column->addWidget(symbol_, 0, Qt::AlignHCenter);
  title_ = plainLabel(title, this);
  title_->setFont(textFont(TextStyle::title2, font(), QFont::DemiBold));
  title_->setAlignment(Qt::AlignCenter);
  column->addWidget(title_);
  description_ = plainLabel(description, this);
  description_->setWordWrap(true);
  description_->setAlignment(Qt::AlignCenter);
  keepTone(description_, QPalette::WindowText, Palette::secondaryText);
  column->addWidget(description_);
  column->addStretch(1);
}

}  // namespace plimsa::ui
