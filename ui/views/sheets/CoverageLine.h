// CoverageLine: the strip over the group's list: the bar, the model's sentence about the
// stored ranges and, when there are gaps, a menu that fetches one. Empty without a sentence.
#pragma once

#include <QWidget>

#include <memory>

#include "ui/model/observe/Watcher.h"

class QLabel;
class QMenu;
class QToolButton;

namespace plimsa::ui {

class AppModel;
class CoverageBar;

class CoverageLine : public QWidget {
 public:
  explicit CoverageLine(QWidget* parent = nullptr);
  ~CoverageLine() override;
  void bind(const std::shared_ptr<AppModel>& model);
  // Whether the screen has room for the line (the list shows); it shows only when there is
  // also something to say.
  void allow(bool allowed);

  CoverageBar* bar() const noexcept { return bar_; }
  QLabel* sentence() const noexcept { return sentence_; }
  QToolButton* gapButton() const noexcept { return gaps_; }
  QMenu* gapMenu() const noexcept { return gapMenu_; }

 private:
  void apply(AppModel& model);
  void rebuildGaps();

  CoverageBar* bar_;
  // A sentence: it wraps onto more lines where the line is narrow, never cut.
  QLabel* sentence_;
  QToolButton* gaps_;
  QMenu* gapMenu_;
  std::weak_ptr<AppModel> model_;
  Watcher watcher_;
  bool allowed_ = true;
  bool hasLine_ = false;
};

}  // namespace plimsa::ui
