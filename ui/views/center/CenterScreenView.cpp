/*
 * Builds the widgets for one screen value as a centred column: symbol, title and description for a
 * message, or an indicator and text lines for the rest, with a row of buttons below. All the
 * building happens in the constructor, from the value it is given. A click hands the matching
 * button value to onAction, so the view itself carries out no action.
 */
#include "ui/views/center/CenterScreenView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "ui/views/text/PlainText.h"
#include "ui/views/text/SymbolLabel.h"
#include "ui/views/text/WrappedLabel.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"

namespace plimsa::ui {
namespace {

// A progress bar counts in whole numbers, so the 0 to 1 value is spread over this many steps.
constexpr int screenBarSteps = 1000;

QLabel* screenLabel(const std::string& text, QWidget* parent, int maxWidth) {
  // Payloads come from servers and errors: never read as markup (a wrapped label is plain).
  auto* label = new WrappedLabel(qtLines(text), parent);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // A width of 0 or less means no limit.
  if (maxWidth > 0) label->setMaximumWidth(maxWidth);
  return label;
}

void screenSecondary(QLabel* label) {
  keepTone(label, QPalette::WindowText, Palette::secondaryText);
}

}  // namespace

CenterScreenView::CenterScreenView(const CenterScreen& screen, QWidget* parent) : QWidget(parent), screen_(screen) {
  setObjectName(QStringLiteral("CenterScreen"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  // This stretch and its twin at the end share the spare height, which keeps the content in the
  // middle.
  column->addStretch(1);
  // Any look other than message takes the progress branch, so a table or text-post value given
  // here would show a busy bar.
  if (screen.look == CenterScreen::Look::message) {
    column->setSpacing(10);
    auto* symbol = new SymbolLabel(screen.symbol, 44, this, 0.62);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    title_ = screenLabel(screen.title, this, 520);
    title_->setFont(textFont(TextStyle::title2, font(), QFont::DemiBold));
    column->addWidget(title_, 0, Qt::AlignHCenter);
    description_ = screenLabel(screen.description, this, 460);
    screenSecondary(description_);
    column->addWidget(description_, 0, Qt::AlignHCenter);
  } else {
    column->setSpacing(12);
    indicator_ = new QProgressBar(this);
    indicator_->setTextVisible(false);
    if (screen.indicator == CenterScreen::Indicator::bar) {
      indicator_->setRange(0, screenBarSteps);
      // Rounded, not cut: 0.4567 becomes 456.7 and then step 457.
      indicator_->setValue(static_cast<int>(std::lround(screen.value * screenBarSteps)));
      indicator_->setMaximumWidth(260);
      indicator_->setMinimumWidth(200);
    } else {
      // A busy bar stands in for the spinner.
      indicator_->setRange(0, 0);
      indicator_->setMaximumWidth(120);
    }
    column->addWidget(indicator_, 0, Qt::AlignHCenter);
    for (const auto& line : screen.lines) {
      auto* label = screenLabel(line.text, this, 420);
      switch (line.style) {
        case CenterScreen::Style::title3: label->setFont(textFont(TextStyle::title3, font())); break;
        case CenterScreen::Style::body: break;
        case CenterScreen::Style::secondary: screenSecondary(label); break;
        case CenterScreen::Style::callout:
          label->setFont(textFont(TextStyle::callout, font()));
          screenSecondary(label);
          break;
        case CenterScreen::Style::countLine: screenSecondary(label); break;
      }
      lines_.push_back(label);
      column->addWidget(label, 0, Qt::AlignHCenter);
    }
  }
  if (!screen.buttons.empty()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    for (const auto& button : screen.buttons) {
      auto* push = new QPushButton(qt(button.title), this);
      // In a dialog, Qt would otherwise let Enter press a button that merely has the focus or
      // comes first.
      push->setAutoDefault(false);
      push->setEnabled(button.enabled);
      if (!button.tip.empty()) push->setToolTip(plainToolTip(qtLines(button.tip)));
      // The button is captured by copy, because the screen passed in may be gone by the time of
      // the click. The handler is tested at each click, so it can be set after the view is built.
      connect(push, &QPushButton::clicked, this, [this, button] {
        if (onAction) onAction(button);
      });
      buttons_.push_back(push);
      row->addWidget(push);
    }
    row->addStretch(1);
    column->addLayout(row);
  }
  column->addStretch(1);
}

// Matches the whole title exactly. When two buttons share a title the first one added is returned,
// and with no match the result is null.
QPushButton* CenterScreenView::button(const QString& title) const {
  for (QPushButton* b : buttons_) {
    if (b->text() == title) return b;
  }
  return nullptr;
}

}  // namespace plimsa::ui
