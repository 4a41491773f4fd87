// HeaderMoveNote: the panel at the foot of the sidebar while stored headers are moved into
// the groups' own archives: the move's progress, its line, and "Start fresh", which asks
// first and then drops the headers not moved yet (the next Update fetches them again).
#pragma once

#include <QWidget>

#include <memory>

#include "core/engine/HeaderMove.h"

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace plimsa::ui {

class AppModel;

class HeaderMoveNote : public QWidget {
 public:
  HeaderMoveNote(std::weak_ptr<AppModel> model, const HeaderMove& move, QWidget* parent = nullptr);

  void setMove(const HeaderMove& move);
  // The bar's share, 0 to 1: done of total, 0 without a total, never above 1.
  static double progressOf(const HeaderMove& move);

  QProgressBar* bar() const noexcept { return bar_; }
  QLabel* line() const noexcept { return line_; }
  QPushButton* startFreshButton() const noexcept { return button_; }
  // The start-fresh question while it is up.
  QMessageBox* question() const noexcept { return question_; }

 private:
  void ask();

  std::weak_ptr<AppModel> model_;
  QProgressBar* bar_;
  QLabel* line_;
  QPushButton* button_;
  QMessageBox* question_ = nullptr;
};

}  // namespace plimsa::ui
