#include "ui/model/menu/MenuKey.h"

#include <cctype>

namespace plimsa::ui {

std::string MenuKey::words() const {
  std::string text;
  if (modifiers & ctrl) text += "Ctrl+";
  if (modifiers & alt) text += "Alt+";
  if (modifiers & shift) text += "Shift+";
  if (key.size() == 1) {
    text += static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  } else {
    text += key;
  }
  return text;
}

std::optional<std::string> MenuKey::textCommand() const {
  if (words() == MenuKey("Backspace", ctrl).words()) return std::string(deleteBackwardsText);
  return std::nullopt;
}

const std::set<std::string>& MenuKey::system() {
  // Hide, Hide Others, Minimize, Close Window, Quit, Settings, Full Screen (both forms), the
  // main window's item, Undo, Redo, Cut, Copy, Paste, Select All and the character viewer's
  // place, in the desktop's form.
  static const std::set<std::string> keys = {
      "Ctrl+H", "Ctrl+Alt+H", "Ctrl+M", "Ctrl+W", "Ctrl+Q",           "Ctrl+,", "Ctrl+Alt+Shift+F", "Ctrl+0",
      "Ctrl+Z", "Ctrl+Shift+Z", "Ctrl+X", "Ctrl+C", "Ctrl+V", "Ctrl+A", "Ctrl+Alt+T", "F11"};
  return keys;
}

}  // namespace plimsa::ui
