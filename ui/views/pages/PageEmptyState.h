// PageEmptyState: what a cards page shows where it has nothing: a large symbol, a title and
// a description, centred across the page.
#pragma once

#include <QWidget>

class QLabel;

namespace plimsa::ui {

class PageEmptyState : public QWidget {
 public:
  PageEmptyState(const char* symbol, const QString& title, const QString& description, QWidget* parent = nullptr);

  QLabel* title() const noexcept { return title_; }
  QLabel* description() const noexcept { return description_; }

 private:
  QLabel* title_;
  QLabel* description_;
};

// A small spinning indicator, centred.
QWidget* pageSpinner(QWidget* parent);

}  // namespace plimsa::ui
