// TextFieldKeys: the editing keys of a text field stay the field's, in every window of the
// program. A menu command with the same key (Ctrl+Backspace removes downloads) runs only
// while no text is being edited; while a field has the focus, the key edits the text.
#pragma once

#include <QObject>

class QKeyEvent;
class QWidget;

namespace plimsa::ui {

class TextFieldKeys : public QObject {
 public:
  // Watches every key of the application; one for the program's life.
  static void install();

  // Whether `widget` is a field whose text the user is editing now.
  static bool editsText(const QWidget* widget);
  // Whether the field keeps this key rather than letting a menu command have it.
  static bool keeps(const QKeyEvent& event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using QObject::QObject;
};

}  // namespace plimsa::ui
