// SheetColumn: how a settings sheet lays out its column: the column with its bold title, the
// wrapping labels and notes in it, and the cut of its children's reports on closing.
#pragma once

#include <QLabel>
#include <QString>

class QObject;
class QVBoxLayout;
class QWidget;

namespace plimsa::ui {

// A sheet's column: `margin` on every side, `spacing` between its items, and the title in
// bold at `scale` times the window's font size.
QVBoxLayout* sheetColumn(QWidget* sheet, int margin, int spacing, const QString& title, double scale);
// A wrapping note in the caption font and the secondary colour.
QLabel* noteLabel(const QString& text, QWidget* parent);
// A plain label (PlainText.h) that wraps.
QLabel* wrappingLabel(const QString& text, QWidget* parent);
// Cuts what the owner's children report to it. A sheet calls it first in its destructor: a
// field that loses focus while the children are deleted still reports editingFinished, and by
// then the sheet's own state, destroyed before its children, is gone.
void stopChildReports(QObject* owner);

}  // namespace plimsa::ui
