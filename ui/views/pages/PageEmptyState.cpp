/*
 * Builds the placeholder for a page without content as one column of symbol, title and
 * description, and separately makes a small busy indicator. Both are set up once and keep no link
 * to a model, so whoever creates them decides when they appear and go.
 */
#include "ui/views/pages/PageEmptyState.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "ui/views/text/PlainText.h"
#include "ui/views/text/SymbolLabel.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"

namespace plimsa::ui {

PageEmptyState::PageEmptyState(const char* symbol, const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("EmptyState"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 0, 20, 0);
  column->setSpacing(8);
  column->addWidget(new SymbolLabel(symbol, 40, this, Palette::tertiaryAlpha), 0, Qt::AlignHCenter);
  title_ = plainLabel(title, this);
  title_->setObjectName(QStringLiteral("EmptyTitle"));
  title_->setFont(textFont(TextStyle::title3, font(), QFont::DemiBold));
  title_->setAlignment(Qt::AlignCenter);
  column->addWidget(title_);
  description_ = plainLabel(description, this);
  description_->setObjectName(QStringLiteral("EmptyDescription"));
  // Only the description wraps; the title stays on one line, so a long title widens the least
  // width of the page.
  description_->setWordWrap(true);
  description_->setAlignment(Qt::AlignCenter);
  keepTone(description_, QPalette::WindowText, Palette::secondaryText);
  column->addWidget(description_);
}

QWidget* pageSpinner(QWidget* parent) {
  auto* spinner = new QProgressBar(parent);
  spinner->setObjectName(QStringLiteral("Spinner"));
  // A range from 0 to 0 turns the bar into a busy indicator, so no value has to be fed to it.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(20, 20);
  return spinner;
}

}  // namespace plimsa::ui
