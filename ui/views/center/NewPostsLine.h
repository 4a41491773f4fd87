// NewPostsLine: the small floating capsule that offers posts which arrived while the user was
// reading ("12 new, show them"), over the top of the list, the group cards or the home page.
// Pressing it shows them. It keeps no state: the text comes from the application model, and
// without one the line is hidden and takes no space.
#pragma once

#include <QAbstractButton>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/model/observe/Watcher.h"

namespace plimsa::ui {

class AppModel;

class NewPostsLine : public QAbstractButton {
 public:
  // "1 new, show it", else the grouped count and " new, show them".
  static std::string countText(std::int64_t count);

  explicit NewPostsLine(QWidget* parent = nullptr);
  ~NewPostsLine() override;

  void bind(const std::shared_ptr<AppModel>& model);
  void present(const std::optional<std::string>& text);
  // Kept hidden whatever the model says (over a list of text posts nothing lies).
  void setSuppressed(bool suppressed);
  // The text shown now; none while hidden.
  const std::optional<std::string>& presented() const noexcept { return text_; }
  QSize sizeHint() const override;

  // Runs when the line's wanted size changed (a new text, or the font it is shown in), so its
  // holder places it again: the line floats over its holder, in no layout.
  std::function<void()> onResized;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void showNew();

  std::optional<std::string> text_;
  bool suppressed_ = false;
  std::weak_ptr<AppModel> model_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
