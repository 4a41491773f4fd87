// SetCard: one set on a shelf, 180 × 236 points whatever it shows: the card picture (with
// the kind's label once the picture has arrived), the name in at most two lines, the size
// line or the gone mark, the completeness bar and the repair-file mark. A card is laid out
// once from its set and then painted wherever its row puts it; the row owns clicks, menus
// and focus and hands in whether this card holds the focus.
#pragma once

#include <QFont>
#include <QPalette>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

#include "core/article/Bitmap.h"
#include "core/db/SetRecords.h"
#include "ui/views/cards/CompletenessBar.h"

class QPainter;

namespace plimsa::ui {

class SetCard {
 public:
  static constexpr double width = 180;
  static constexpr double height = 236;
  static constexpr double pictureHeight = 135;
  static constexpr double radius = 14;
  static constexpr double padX = 10;
  static constexpr double padTop = 9;
  static constexpr double spacing = 5;
  static constexpr double leastNameHeight = 34;
  static constexpr const char* repairHelp = "This set has repair files (par2)";
  static constexpr const char* repairLabel = "Has repair files";

  struct KindLabel {
    const char* text;
    const char* symbol;
  };
  static KindLabel kindLabel(FileKind kind);
  // "about 1.16 GB · 12 files".
  static std::string sizeLine(const SetRow& set);
  // "Holiday pictures, about 1.16 GB · 12 files, 85 % complete".
  static std::string accessibleLabel(const SetRow& set);
  // The colour of the gone mark: red when the whole set is gone, else orange.
  static QColor goneColour(const SetRow& set, const QPalette& palette);
  // The ring: 3 pt in the palette's accent when focused, else 1 pt of the line colour.
  static QColor ringColour(bool focused, const QPalette& palette);
  static double ringWidth(bool focused) { return focused ? 3 : 1; }

  SetCard(const SetRow& set, const QFont& base);

  const SetRow& set() const noexcept { return set_; }
  const QStringList& nameLines() const noexcept { return nameLines_; }
  // The size line, or the gone mark when some of the set is gone.
  const QString& secondLine() const noexcept { return second_; }
  bool showsGoneMark() const noexcept { return gone_; }

  // Where the parts lie, from the card's top left corner.
  QRectF nameRect() const;
  QRectF secondRect() const;
  QRectF barRect() const;
  // The repair mark's box; empty without repair files.
  QRectF repairRect() const;

  // The help text under a point of the card: the repair mark's, the gone mark's, else the name.
  QString toolTipAt(QPointF local) const;

  void paint(QPainter& painter, QPointF origin, bool focused, const std::optional<Bitmap>& picture,
             const QPalette& palette) const;

 private:
  SetRow set_;
  QFont nameFont_;
  QFont captionFont_;
  QFont base_;
  QStringList nameLines_;
  QString second_;
  bool gone_ = false;
  double nameLineHeight_ = 0;
  double captionHeight_ = 0;
};

}  // namespace plimsa::ui
