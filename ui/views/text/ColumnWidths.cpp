/*
 * Turns texts into column widths by measuring them with font metrics and adding the space the
 * widget's style keeps around them. The heading and the sample texts are measured apart and the
 * wider wins; the typical dates and sizes are ready-made samples for that comparison. Nothing is
 * cached, so a changed font, style or locale counts at the next call.
 */
#include "ui/views/text/ColumnWidths.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>

#include <algorithm>
#include <cstdint>

#include "ui/model/base/Formatting.h"
#include "ui/views/text/PlainText.h"

namespace plimsa::ui::ColumnWidths {

int heading(const QHeaderView* header, const QString& heading, bool sorts) {
  // With 0 here, the samples alone decide the width in fitting().
  if (!header || heading.isEmpty()) return 0;
  const QStyle* style = header->style();
  const int margin = style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  int needed = QFontMetrics(header->font()).horizontalAdvance(heading) + 2 * margin;
  // The mark brings one more margin: with text 50, margin 4 and mark 8, the width is 58 unsorted
  // and 70 sorted.
  if (sorts) needed += style->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + margin;
  return needed;
}

int itemPadding(const QAbstractItemView* view) {
  // The extra point matches the text margin Qt's common style keeps on each side of an item; a
  // focus margin of 2 gives 6.
  return 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
}

int fitting(const QHeaderView* header, const QString& title, bool sorts, const QFont& font, const QStringList& samples,
            int cellPadding) {
  int widest = heading(header, title, sorts);
  const QFontMetrics metrics(font);
  // The padding goes to samples only, as heading() has already added the header's own margins.
  for (const QString& sample : samples) widest = std::max(widest, metrics.horizontalAdvance(sample) + cellPadding);
  return widest;
}

QStringList typicalDates() {
  // 2001: a year long past, so no date reads as today or yesterday.
  constexpr std::int64_t yearStart = 978'307'200;
  constexpr std::int64_t day = 86'400;
  const DateCalendar calendar = DateCalendar::current();
  const std::string locale = interfaceLocale();
  QStringList dates;
  for (int month = 0; month < 12; ++month) {
    // The 28th, at two minutes to eleven at night (two figures of hours either way).
    const std::int64_t date = yearStart + (month * 30 + 27) * day + 22 * 3600 + 58 * 60;
    dates << qt(shortDateText(date, date, calendar, locale));
    // 400 days exceed any year, so this reference moment always falls in a later year than the
    // date.
    dates << qt(shortDateText(date, date + 400 * day, calendar, locale));
  }
  return dates;
}

QStringList typicalSizes() {
  QStringList sizes;
  // The middle value lies just under 2^30: in steps of 1,024 it is about 1023.3 of the unit below,
  // four figures before the point.
  for (const std::int64_t bytes : {std::int64_t{1'023'900}, std::int64_t{1'073'000'000}, std::int64_t{999'000'000'000}})
    sizes << qt(byteCountText(bytes));
  return sizes;
}

}  // namespace plimsa::ui::ColumnWidths
