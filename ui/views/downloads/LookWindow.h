// LookWindow: a quick read-only look at a downloaded file, standing in for the desktop's
// previewer: a picture as a picture, a text file as plain text (its first MiB), anything
// else by its name, size and kind (and a picture too large to decode, by why). Nothing is ever handed to another program, so a file from
// a post is never opened or run by whatever the desktop links to its kind. It shows the
// downloads model's lookItem and pages through lookItems with the arrow keys; files are read
// on the work pool, and a look that arrives after the item changed is dropped.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ui/model/observe/Watcher.h"

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace plimsa::ui {

class AppModel;

class LookWindow : public QDialog {
 public:
  // The most of a text file that is read and shown.
  static constexpr std::int64_t textLimit = 1 << 20;

  struct Look {
    enum class Kind { picture, text, other };
    Kind kind = Kind::other;
    QImage picture;
    QString text;
    QString name;
    std::optional<std::int64_t> size;  // none when the file cannot be looked at
    QString kindName;
    QString refusal;  // why a picture is not shown (other)
  };
  // Reads what the window shows of the file. Blocking: the window calls it on the work pool.
  static Look read(const std::string& path);

  LookWindow(const std::shared_ptr<AppModel>& model, QWidget* parent);
  ~LookWindow() override;

  // The item whose look is on screen; none while the first one loads.
  const std::optional<std::string>& shown() const noexcept { return shown_; }
  const std::optional<Look>& look() const noexcept { return look_; }
  QLabel* picture() const noexcept { return picture_; }
  QPlainTextEdit* text() const noexcept { return text_; }
  QLabel* info() const noexcept { return info_; }

  // Pages through the model's items: -1 the one before, +1 the one after.
  void step(int by);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void apply(AppModel& model);
  void present(const std::string& path, Look look);

  std::weak_ptr<AppModel> model_;
  std::optional<std::string> asked_;
  std::optional<std::string> shown_;
  std::optional<Look> look_;
  QStackedWidget* pages_;
  QLabel* picture_;
  QPlainTextEdit* text_;
  QLabel* info_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
