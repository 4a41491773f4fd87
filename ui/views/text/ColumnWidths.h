// ColumnWidths: a table column's width from the font metrics of its heading and of its widest
// typical texts, so that at the font and the scale the table is shown with the column holds
// them whole ("Files / Parts", "51.0 MB", a date with its time) rather than a number of
// points that fitted one font once. The layout check weighs headings and cells by the same
// measures.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

class QAbstractItemView;
class QHeaderView;

namespace plimsa::ui::ColumnWidths {

// The width `header` needs to show `heading` whole, with the sort mark beside it when the
// column sorts.
int heading(const QHeaderView* header, const QString& heading, bool sorts);
// The points the style keeps free beside a cell's text in `view` (both sides together).
int itemPadding(const QAbstractItemView* view);
// The width that shows `heading` in `header` and each of `samples` in `font` in a cell whose
// painter keeps `cellPadding` points free beside its text.
int fitting(const QHeaderView* header, const QString& heading, bool sorts, const QFont& font,
            const QStringList& samples, int cellPadding);

// Typical texts of the widest kind: dates with their times in this year and dates of other
// years, in the computer's calendar and locale (a month of each name, late in the day), and
// sizes in the way they are written, up to four figures before the point.
QStringList typicalDates();
QStringList typicalSizes();

}  // namespace plimsa::ui::ColumnWidths
