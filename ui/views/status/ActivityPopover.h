// ActivityPopover: the activity panel in a popup frame standing above the trailing end of
// the widget it belongs to (the status bar, the activity button of the Downloads and Saved
// bars), opened and closed with the window's activity flag. However the popup goes by
// itself (Escape, a click outside), the model's flag goes down with it. The owner holds it
// as a member, so the frame is gone before the owner's children are.
#pragma once

#include <QObject>

#include <memory>

class QEvent;
class QFrame;
class QWidget;

namespace plimsa::ui {

class ActivityPanel;
class AppModel;

class ActivityPopover : public QObject {
 public:
  explicit ActivityPopover(QWidget* anchor);
  ~ActivityPopover() override;
  ActivityPopover(const ActivityPopover&) = delete;
  ActivityPopover& operator=(const ActivityPopover&) = delete;

  // Opens it with a panel bound to `model`, or closes it; each only when it is not so already.
  void show(bool shown, const std::weak_ptr<AppModel>& model);

  // The frame and its panel while it is up.
  QFrame* frame() const noexcept { return frame_; }
  ActivityPanel* panel() const noexcept { return panel_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* anchor_;
  QFrame* frame_ = nullptr;
  ActivityPanel* panel_ = nullptr;
  std::weak_ptr<AppModel> model_;
};

}  // namespace plimsa::ui
