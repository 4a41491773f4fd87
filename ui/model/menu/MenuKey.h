// MenuKey: the key of a menu command, in the form a Linux desktop writes it. The words name
// the modifiers in the order Ctrl, Alt, Shift and then the key ("Ctrl+Shift+H",
// "Ctrl+Backspace", "Ctrl+Down"), which is also the portable text a Qt key sequence reads,
// so the menu bar binds exactly what the table says.
#pragma once

#include <optional>
#include <set>
#include <utility>
#include <string>

namespace plimsa::ui {

struct MenuKey {
  enum Modifier : unsigned { ctrl = 1, alt = 2, shift = 4 };

  // A single character, or a named key: "Up", "Down", "Backspace", "F11".
  std::string key;
  unsigned modifiers = ctrl;

  MenuKey(std::string key, unsigned modifiers) : key(std::move(key)), modifiers(modifiers) {}

  std::string words() const;
  // Two keys are the same key when they read the same.
  friend bool operator==(const MenuKey& a, const MenuKey& b) { return a.words() == b.words(); }

  // The standard text action a key stands for inside a text field, which the field keeps
  // even where a menu command has the same key: Ctrl+Backspace deletes the word before the
  // caret there, Ctrl+A selects all, Home and End move the caret, and so on; none for keys
  // a text field has no use for.
  std::optional<std::string> textCommand() const { return textCommand(words()); }
  static std::optional<std::string> textCommand(const std::string& words);
  static constexpr const char* deleteBackwardsText = "deleteWordBackward";

  // The keys the desktop and the program's own standard items already use; no command of
  // the table takes one.
  static const std::set<std::string>& system();
};

}  // namespace plimsa::ui
