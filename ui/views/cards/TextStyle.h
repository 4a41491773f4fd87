// TextStyle: the named text sizes of the cards and shelves (title 2 for a shelf's title,
// callout for a card's name, caption for its size line, ...), each made from the font the
// widget is drawn with, so they follow the desktop's chosen size.
#pragma once

#include <QFont>

namespace plimsa::ui {

enum class TextStyle { title2, title3, body, callout, caption, caption2 };

// The style's font made from `base`, at `weight`.
QFont textFont(TextStyle style, const QFont& base, QFont::Weight weight = QFont::Normal);

}  // namespace plimsa::ui
