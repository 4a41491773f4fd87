// MainWindow: the program's one main window (1320 by 800, object name "main"), its menu bar
// and, for now, a placeholder page in the centre that tells the model's state until the
// window's own views take its place. Closing it takes the quit path; files dropped on it
// are opened as from outside.
#pragma once

#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/model/observe/Watcher.h"

class QLabel;

namespace plimsa::ui {

class AppModel;

class MainWindow : public QMainWindow {
 public:
  struct Hooks {
    std::function<void()> close;
    std::function<void(std::vector<std::string>)> dropped;
  };

  explicit MainWindow(Hooks hooks);
  ~MainWindow() override;

  // Shows `model` in the centre, anew (after a change of model).
  void showModel(const std::shared_ptr<AppModel>& model, const std::string& title);
  // Brings the window back to the front, restored when it was minimised.
  void bringToFront();
  // The placeholder's line, for the tests.
  QString placeholderText() const;

  static constexpr int defaultWidth = 1320;
  static constexpr int defaultHeight = 800;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  Hooks hooks_;
  QLabel* placeholder_ = nullptr;
  Watcher watcher_;
};

}  // namespace plimsa::ui
