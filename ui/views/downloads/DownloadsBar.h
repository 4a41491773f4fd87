// The bar along the foot of the Downloads and Saved lists, and its two shared pieces.
// DownloadsBar: a capsule of the glass look, in the callout font, holding the bar's row.
// DownloadsBarNote: where downloads go ("Downloads go to: " and the folder, as the settings
// keep it), or the application's passing message while it has one.
// DownloadsActivityButton: the connections' activity line as a button, present while an
// engine exists, which opens the activity panel in a popover through the window's one flag.
#pragma once

#include <QWidget>

#include <memory>

#include "ui/model/observe/Watcher.h"
#include "ui/views/status/ActivityPopover.h"

class QFrame;
class QHBoxLayout;

namespace plimsa::ui {

class ActivityButton;
class ActivityPanel;
class AppModel;
class ElidedLabel;
class SymbolLabel;

class DownloadsBar : public QWidget {
 public:
  static constexpr int padX = 14;
  static constexpr int padY = 6;
  explicit DownloadsBar(QWidget* parent = nullptr);
  QHBoxLayout* row() const noexcept { return row_; }
  // The bar kept off the page's edges, as the page places it.
  static QWidget* placed(DownloadsBar* bar, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QHBoxLayout* row_;
};

class DownloadsBarNote : public QWidget {
 public:
  static constexpr const char* goesTo = "Downloads go to: ";
  static constexpr const char* notChosen = "not chosen yet";

  explicit DownloadsBarNote(QWidget* parent = nullptr);
  ~DownloadsBarNote() override;
  void bind(const std::shared_ptr<AppModel>& model);

  SymbolLabel* symbol() const noexcept { return symbol_; }
  ElidedLabel* text() const noexcept { return text_; }

 private:
  void apply(AppModel& model);

  SymbolLabel* symbol_;
  ElidedLabel* text_;
  Watcher watcher_;
};

class DownloadsActivityButton : public QWidget {
 public:
  explicit DownloadsActivityButton(QWidget* parent = nullptr);
  ~DownloadsActivityButton() override;
  void bind(const std::shared_ptr<AppModel>& model);

  ActivityButton* button() const noexcept { return button_; }
  QFrame* popover() const noexcept { return popover_.frame(); }

 private:
  void apply(AppModel& model);

  ActivityButton* button_;
  ActivityPopover popover_{this};
  std::weak_ptr<AppModel> model_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
