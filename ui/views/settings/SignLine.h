// SignLine: a symbol and a wrapping sentence beside it, both in one colour of the palette: the
// settings' problem lines, warnings and test results.
#pragma once

#include <QLabel>
#include <QWidget>

#include "ui/views/look/Tone.h"

#include <string>

class QVBoxLayout;

namespace plimsa::ui {

class SymbolLabel;

class SignLine : public QWidget {
 public:
  explicit SignLine(QWidget* parent = nullptr);

  // Shows the line in `tone` of the look, kept as the look changes; an empty text hides it.
  void display(const std::string& symbol, const ToneOf& tone, const std::string& text);
  QString text() const;
  const std::string& symbol() const;

 private:
  SymbolLabel* sign_;
  QLabel* words_;
};

// A new SignLine named `name` at the end of `column`.
SignLine* addSignLine(QVBoxLayout* column, QWidget* parent, const char* name);

}  // namespace plimsa::ui
