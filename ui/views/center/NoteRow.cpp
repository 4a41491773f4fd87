/*
 * Lays a fixed-size symbol, a stretching text and an optional button in one row over a filled
 * background. The symbol is a child widget that asks its ink function for a colour at each paint,
 * so a new palette needs no update here.
 */
#include "ui/views/center/NoteRow.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

#include "ui/platform/Symbols.h"
#include "ui/views/center/ClippedText.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {
namespace {

// The row's symbol, in the ink it was given, drawn at paint time so it follows the look.
class NoteRowSymbol : public QWidget {
 public:
  NoteRowSymbol(std::string name, NoteRow::Ink ink, QWidget* parent)
      : QWidget(parent), name_(std::move(name)), ink_(std::move(ink)) {
    setFixedSize(16, 16);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // An unset ink is allowed and must be tested first: calling an empty std::function throws.
    const QColor colour = ink_ ? ink_(palette()) : Palette::secondaryText(palette());
    Symbols::draw(painter, QRectF(rect()), name_, colour);
  }

 private:
  std::string name_;
  NoteRow::Ink ink_;
};

}  // namespace

// symbol_ takes its copy before the body moves the parameter into the symbol widget, so symbol()
// keeps the name.
NoteRow::NoteRow(std::string symbol, Ink ink, int pad, QWidget* parent) : QWidget(parent), symbol_(symbol) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(pad, pad, pad, pad);
  row_->addWidget(new NoteRowSymbol(std::move(symbol), std::move(ink), this), 0, Qt::AlignVCenter);
  text_ = new ClippedText(2, this);
  row_->addWidget(text_, 1, Qt::AlignVCenter);
}

void NoteRow::setText(const QString& text) { text_->setText(text); }

QString NoteRow::text() const { return text_->text(); }

// Meant for one call per row: a second would append another button, and button() would return the
// newer one.
QPushButton* NoteRow::addButton(const QString& title, std::function<void()> action) {
  button_ = new QPushButton(title, this);
  // In a dialog an auto-default button can be pressed by Enter; this one takes no part in that.
  button_->setAutoDefault(false);
  row_->addWidget(button_, 0, Qt::AlignVCenter);
  connect(button_, &QPushButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
  return button_;
}

void NoteRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::fill(palette()));
}

}  // namespace plimsa::ui
