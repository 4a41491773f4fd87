// EmptyPage: what a list shows when it has nothing to list: a large symbol, a title and a
// sentence on how to get something there, centred in all the room it is given.
#pragma once

#include <QWidget>

#include <string>

class QLabel;

namespace plimsa::ui {

class SymbolLabel;

class EmptyPage : public QWidget {
 public:
  EmptyPage(const std::string& symbol, const QString& title, const QString& description, QWidget* parent = nullptr);
  QLabel* title() const noexcept { return title_; }
  QLabel* description() const noexcept { return description_; }
  SymbolLabel* symbol() const noexcept { return symbol_; }

 private:
  SymbolLabel* symbol_;
  QLabel* title_;
  QLabel* description_;
};

}  // namespace plimsa::ui
