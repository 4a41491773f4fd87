#include "ui/views/text/TextFieldKeys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "ui/model/menu/MenuKey.h"

namespace plimsa::ui {

void TextFieldKeys::install() {
  static TextFieldKeys* keys = nullptr;
  if (keys) return;
  keys = new TextFieldKeys(qApp);
  qApp->installEventFilter(keys);
}

bool TextFieldKeys::editsText(const QWidget* widget) {
  if (!widget) return false;
  if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return !line->isReadOnly();
  if (const auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return !plain->isReadOnly();
  if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return !spin->isReadOnly();
  return false;
}

bool TextFieldKeys::keeps(const QKeyEvent& event) {
  const QKeySequence key(event.keyCombination());
  return MenuKey::textCommand(key.toString(QKeySequence::PortableText).toStdString()).has_value();
}

bool TextFieldKeys::eventFilter(QObject* watched, QEvent* event) {
  // Before a key becomes a shortcut, its focus widget is asked whether it wants the key
  // itself; a text field answers yes for the keys that edit text.
  if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType() &&
      editsText(static_cast<QWidget*>(watched)) && keeps(*static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace plimsa::ui
