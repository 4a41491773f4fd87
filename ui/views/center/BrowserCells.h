// BrowserCells: what each cell of the set list shows, worked out from one display row of
// the list model: the text, its tone and alignment, the kind symbol, the disclosure, the
// indentation, the tool tip, the accessible texts and the completeness figures. Pure, so
// the table's painting and its tests read the same answer. Names, subjects and posters are
// shown as ShownText makes them: one line, bounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/SetRecords.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/browser/BrowserRow.h"

namespace plimsa::ui {

// The columns of the set list, in their order.
enum class BrowserColumn { name, files, size, complete, poster, date };

struct BrowserColumnInfo {
  BrowserColumn column;
  const char* identifier;
  const char* title;
  int width;
  int minWidth;
  // The sort the column's header asks for and its first direction; none when it does not sort.
  const char* sortKey;
  bool ascending;
};

namespace BrowserColumns {
inline constexpr int count = 6;
const BrowserColumnInfo& at(int column);
// The column of a sort key ("poster" for both poster sorts).
int ofSort(SetSort sort);
const char* keyOf(SetSort sort);
}  // namespace BrowserColumns

struct CellFill {
  enum class Tone { label, secondary, orange, red };
  enum class Disclosure { hidden, closed, open };

  std::string text;
  Tone tone = Tone::label;
  bool alignRight = false;
  // Name column only.
  std::string symbol;
  bool medium = false;
  std::optional<std::string> toolTip;
  int indent = 0;
  Disclosure disclosure = Disclosure::hidden;
  std::string accessibleText;
  std::string accessibleHelp;
  // Complete column only: none draws nothing.
  std::optional<double> fraction;
  bool complete = false;

  bool operator==(const CellFill&) const = default;
};

struct CellContext {
  SetSort sort = SetSort::date;
  // The row's set is opened by title (its files lie one level deeper).
  bool underTitle = false;
  // For the date column: now (seconds since 1970), the calendar and the locale.
  std::int64_t now = 0;
  DateCalendar calendar;
  std::string locale = "en_US";
};

namespace BrowserCells {
// The kind symbol of a set row ("xmark.circle", "shippingbox", ...); a post under a title
// never shows the repair-file variant.
std::string setSymbol(const SetRow& set, bool topLevel);
std::string kindSymbol(FileKind kind);
std::string setToolTip(const SetRow& set);
// Bytes × 97 ÷ 100 as a size text; never overflows.
std::string sizeText(std::int64_t bytes);
CellFill fill(const BrowserRow& row, BrowserColumn column, const CellContext& context);
}  // namespace BrowserCells

}  // namespace plimsa::ui
