// SheetKeys: Ctrl+W and Ctrl+Q while a sheet or another modal dialog is in front. The menu
// bar's keys belong to the main window, and Qt holds back every key of a window that a modal
// dialog blocks, so with a sheet open they would do nothing. A key the menu did not take
// while a modal dialog is in front is taken here: Ctrl+W closes the window in front (the
// sheet), Ctrl+Q takes the quit path. Where the menu's key works, the menu has it and this
// sees no key.
#pragma once

#include <QObject>

#include <functional>

namespace plimsa::ui {

class SheetKeys : public QObject {
 public:
  // Watches the application's keys for as long as it lives.
  SheetKeys(std::function<void()> closeWindow, std::function<void()> quit, QObject* parent);
  ~SheetKeys() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> closeWindow_;
  std::function<void()> quit_;
};

}  // namespace plimsa::ui
