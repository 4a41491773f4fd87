// TabularFigures: the face for numbers that change in place (a count going up, a column of
// sizes): the text's own proportional face, whose digits all have one width, so that a line
// does not shift as its numbers change and a column's figures line up, while the words
// around them read as text, not in a typewriter face. A face whose digits differ in width
// gives way to DejaVu Sans, whose figures are tabular.
#pragma once

#include <QFont>

namespace plimsa::ui::TabularFigures {

// `base` (its size and weight kept) in a face whose ten digits have one width.
QFont of(const QFont& base);
// Whether the ten digits of `font` have one width.
bool equalDigits(const QFont& font);

}  // namespace plimsa::ui::TabularFigures
