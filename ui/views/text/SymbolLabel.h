// SymbolLabel: one symbol of the table (ui/platform/Symbols), drawn at paint time in the
// widget's own text colour, or in a colour role's, so it follows the look it is shown in.
#pragma once

#include <QPalette>
#include <QWidget>

#include <string>

namespace plimsa::ui {

class SymbolLabel : public QWidget {
 public:
  SymbolLabel(std::string name, int side, QWidget* parent = nullptr, double alpha = 1.0);

  void setSymbol(std::string name);
  const std::string& symbol() const noexcept { return name_; }
  QSize sizeHint() const override { return {side_, side_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string name_;
  int side_;
  double alpha_;
};

}  // namespace plimsa::ui
