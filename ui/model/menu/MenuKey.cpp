#include "ui/model/menu/MenuKey.h"

#include <cctype>
#include <map>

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

std::optional<std::string> MenuKey::textCommand(const std::string& words) {
  // The editing keys of a Linux text field, in the words the desktop writes them.
  static const std::map<std::string, std::string> commands = {
      {"Ctrl+Backspace", deleteBackwardsText}, {"Ctrl+Del", "deleteWordForward"},
      {"Backspace", "deleteBackward"},          {"Del", "deleteForward"},
      {"Home", "moveToBeginningOfLine"},        {"End", "moveToEndOfLine"},
      {"Shift+Home", "selectToBeginningOfLine"}, {"Shift+End", "selectToEndOfLine"},
      {"Ctrl+Left", "moveWordBackward"},        {"Ctrl+Right", "moveWordForward"},
      {"Ctrl+A", "selectAll"},                  {"Ctrl+C", "copy"},
      {"Ctrl+X", "cut"},                        {"Ctrl+V", "paste"},
      {"Ctrl+Z", "undo"},                       {"Ctrl+Shift+Z", "redo"},
  };
  const auto found = commands.find(words);
  if (found == commands.end()) return std::nullopt;
  return found->second;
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
