// FirstRunView: what a new user meets: the two folders the engine needs (where downloads go,
// where the header list lives), which news server will be used, the sample server for someone
// without one, and Quit. Nothing is made on disk until Start; Escape does not close it, and
// it closes when the model lowers showFirstRun.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/concurrency/Task.h"
#include "ui/model/observe/Watcher.h"

class QLabel;
class QPushButton;

namespace plimsa::ui {

class ElidedLabel;

class AppModel;

class FirstRunView : public QDialog {
 public:
  using FolderChooser = std::function<Task<std::optional<std::string>>(std::string message)>;

  // `quit` takes the program's quit path.
  FirstRunView(std::shared_ptr<AppModel> model, std::function<void()> quit, QWidget* parent);
  ~FirstRunView() override;

  // Asks for a folder; the desktop's chooser unless a test answers.
  FolderChooser chooseFolder;

  // "$XDG_DATA_HOME/veldrian" (~/.local/share/veldrian without it); none without a home.
  static std::optional<std::string> defaultDataFolder();
  static std::string serverLine(const AppModel& model);

  void reject() override {}
  void chooseNewDownloads();
  void chooseExistingDownloads();
  void chooseData();
  void start();

  const std::optional<std::string>& download() const noexcept { return download_; }
  const std::optional<std::string>& data() const noexcept { return data_; }

 private:
  void draw();
  void follow(AppModel& model);
  void choose(std::string message, bool forDownloads, bool newFolder);

  std::shared_ptr<AppModel> model_;
  std::function<void()> quit_;
  std::optional<std::string> download_;
  std::optional<std::string> data_;
  ElidedLabel* downloadPath_;
  ElidedLabel* dataPath_;
  QLabel* server_;
  QPushButton* startButton_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
