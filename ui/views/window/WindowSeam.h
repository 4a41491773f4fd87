// WindowSeam: keeps the toolbar's search field wide enough for its whole prompt. The least
// width is the prompt's advance rounded up, plus the field's frame and icons, plus 6 pixels;
// it is applied again, on the next turn of the event loop, whenever the toolbar gains an
// item or the field's font or style changes, and only written when it differs. (The title
// bar belongs to the window manager here, so there is no separator line to switch off; the
// toolbar itself draws no bottom line.)
#pragma once

#include <QObject>

class QLineEdit;
class QToolBar;

namespace plimsa::ui {

class WindowSeam : public QObject {
 public:
  explicit WindowSeam(QToolBar* toolbar);

  // The width `field` needs to show its whole prompt.
  static int promptWidth(const QLineEdit& field);
  // Fits every search field of the toolbar now.
  void adjust();
  // Passes that changed a field's least width so far.
  int changes() const noexcept { return changes_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void adjustLater();

  QToolBar* toolbar_;
  bool queued_ = false;
  int changes_ = 0;
};

}  // namespace plimsa::ui
