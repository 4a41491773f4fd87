/*
 * Pairs a symbol with a wrapping text in one tone and ties visibility to the text: display with an
 * empty text hides the line, and text() reads a hidden line as empty.
 */
#include "ui/views/settings/SignLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <string_view>

#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/settings/SheetColumn.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/text/SymbolLabel.h"

namespace plimsa::ui {

SignLine::SignLine(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  sign_ = new SymbolLabel("", 14, this);
  words_ = wrappingLabel({}, this);
  // Beside the symbol's top however high the line is made.
  words_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  row->addWidget(sign_, 0, Qt::AlignTop);
  row->addWidget(words_, 1);
  // There is no text yet, so the line takes no room until display gets one.
  setVisible(false);
}

void SignLine::display(const std::string& symbol, const ToneOf& tone, const std::string& text) {
  sign_->setSymbol(symbol);
  keepTone(sign_, QPalette::WindowText, tone);
  keepTone(words_, QPalette::WindowText, tone);
  words_->setText(qt(text));
  setVisible(!text.empty());
}

// isHidden looks at this line's own state, so the text is returned even while the sheet around it
// is not yet on screen.
QString SignLine::text() const { return isHidden() ? QString() : words_->text(); }

const std::string& SignLine::symbol() const { return sign_->symbol(); }

SignLine* addSignLine(QVBoxLayout* column, QWidget* parent, const char* name) {
  auto* line = new SignLine(parent);
  line->setObjectName(QString::fromUtf8(name));
  // The object name also picks the layout check's mark, so renaming a line can drop it.
  if (std::string_view(name) == "problem") LayoutCheck::markProblem(line);
  if (std::string_view(name) == "result") LayoutCheck::markComesAndGoes(line);
  column->addWidget(line);
  return line;
}

}  // namespace plimsa::ui
