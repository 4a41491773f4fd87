#include "ui/views/settings/SignLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/views/CaptionLabel.h"
#include "ui/views/SymbolLabel.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {

SignLine::SignLine(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  sign_ = new SymbolLabel("", 14, this);
  words_ = plainLabel({}, this);
  row->addWidget(sign_, 0, Qt::AlignTop);
  row->addWidget(words_, 1);
  setVisible(false);
}

void SignLine::display(const std::string& symbol, const QColor& colour, const std::string& text) {
  sign_->setSymbol(symbol);
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, colour);
  sign_->setPalette(palette);
  words_->setPalette(palette);
  words_->setText(qs(text));
  setVisible(!text.empty());
}

QString SignLine::text() const { return isHidden() ? QString() : words_->text(); }

const std::string& SignLine::symbol() const { return sign_->symbol(); }

void showTestResult(SignLine& line, const std::optional<std::pair<bool, std::string>>& result) {
  if (!result) {
    line.display("", Palette::text(), "");
    return;
  }
  line.display(result->first ? "checkmark.circle.fill" : "exclamationmark.triangle.fill",
               result->first ? Palette::green() : Palette::orange(), result->second);
}

QPushButton* testButton(QWidget* parent) {
  auto* button = new QPushButton(QStringLiteral("Test connection"), parent);
  button->setObjectName(QStringLiteral("test"));
  button->setToolTip(QStringLiteral("Tries one connection with what is typed here. Nothing is saved by it."));
  button->setAutoDefault(false);
  return button;
}

QLabel* noteLabel(const QString& text, QWidget* parent) {
  auto* label = new CaptionLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

}  // namespace plimsa::ui
