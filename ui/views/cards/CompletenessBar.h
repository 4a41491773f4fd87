// CompletenessBar: how much of a set is present, as a thin track with a fill and the whole
// percent beside it; and Badge, an outlined capsule with a short fact. Both come in a look
// for the window's background and one for drawing over a picture. The percentage always
// keeps its natural width: a narrow row shortens the bar.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRectF>

#include <optional>
#include <string>

#include "ui/views/cards/CapsuleLabel.h"

class QPainter;

namespace plimsa::ui {

struct CompletenessBar {
  static constexpr double barHeight = 5;
  static constexpr double gap = 6;
  static constexpr const char* accessibleLabel = "Complete";

  double fraction = 0;
  bool complete = false;
  bool onPicture = false;

  // The fill's share of the track: the fraction kept within 0 and 1 (NaN fills nothing).
  double filled() const;
  QColor fillColour(const QPalette& palette) const;
  QColor trackColour(const QPalette& palette) const;
  QColor percentColour(const QPalette& palette) const;
  // "85 %".
  std::string percent() const;
  // "complete", or "85 %, not complete".
  std::string accessibleValue() const;

  // The caption font the percentage is drawn in.
  static QFont font(const QFont& base);
  double percentWidth(const QFont& base) const;
  // The track's width in a row `rowWidth` wide; never below 0.
  double barWidth(double rowWidth, const QFont& base) const;
  // The row's height: the percentage's line.
  static double height(const QFont& base);
  void paint(QPainter& painter, const QRectF& row, const QPalette& palette, const QFont& base) const;
};

// An outlined capsule: callout medium, 4 pt between symbol and text, no fill.
namespace Badge {
CapsuleLabel of(const QString& text, std::optional<std::string> symbol, const QFont& base);
QColor ink(bool onPicture, const QPalette& palette);
QColor rim(bool onPicture, const QPalette& palette);
void paint(QPainter& painter, const CapsuleLabel& label, QPointF at, bool onPicture, const QPalette& palette);
}  // namespace Badge

}  // namespace plimsa::ui
