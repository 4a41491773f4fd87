// Tone: a colour a widget takes from the look it is shown in, set as one role of its own
// palette and set again whenever the look changes (the desktop switching between light and
// dark, a picture drawn in the other look, the widget moved under another parent). A role set
// once with setPalette would keep the colour of the look the widget was made in.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include <functional>
#include <utility>

class QWidget;

namespace plimsa::ui {

using ToneOf = std::function<QColor(const QPalette&)>;

// Sets `role` of the widget's palette to `tone` of the palette it would have without that
// setting, now and on every later change of the look; a later call for the same role replaces
// the earlier one.
void keepTone(QWidget* widget, QPalette::ColorRole role, ToneOf tone);
// The text's tone (the window-text role), as labels have it.
inline void keepTone(QWidget* widget, ToneOf tone) { keepTone(widget, QPalette::WindowText, std::move(tone)); }

// The same for a style sheet made from the look's colours.
void keepStyleSheet(QWidget* widget, std::function<QString(const QPalette&)> sheet);

// The palette the widget inherits from its parent (or the application, for a window), that is
// the palette it would have without roles of its own.
QPalette inheritedPalette(const QWidget* widget);

}  // namespace plimsa::ui
