// LayoutCheck: what a reader would see as a fault in a view as it is laid out now, found
// from the widgets rather than from a picture, so that a test or the self-check can name the
// widget:
//
// - a text that does not fit its widget: a label cut short or cut to one line, a button or
//   check box narrower than its title, a field or spin box too low for its line, a table's
//   heading or cell cut. A widget that cuts its text on purpose says so (markEliding) and
//   carries the whole text as its tool tip; even then a sentence is never cut, nor a name
//   cut to a stub;
// - a widget outside its parent (so outside its window: a dialog's buttons below its edge),
//   or over a sibling, unless it floats there on purpose (markFloating);
// - two widgets of one row showing the same value (a spin box and a label beside it);
// - text whose contrast with what is behind it is under 4.5:1 (3:1 for large text), links
//   and the selected row of a list included.
//
// Each finding names the widget by its class, its object name and the start of its text.
#pragma once

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

class QWidget;
class QAbstractItemView;

namespace plimsa::ui {

struct LayoutFinding {
  QString widget;
  QString fault;
  bool operator==(const LayoutFinding&) const = default;
};

class LayoutCheck {
 public:
  // Every finding in `root` and the widgets under it that are visible in it.
  static std::vector<LayoutFinding> findings(const QWidget* root);

  // The widget cuts its text where it does not fit, on purpose; its tool tip holds the whole.
  static void markEliding(QWidget* widget);
  // The widget floats over its siblings on purpose (a pill over a list).
  static void markFloating(QWidget* widget);
  // The widget's text stands on `colour`, which its holder paints (a darkened picture); none
  // takes the mark away.
  static void markBackground(QWidget* widget, std::optional<QColor> colour);
  // The view cuts column `column`'s texts on purpose (a name column that gives way first).
  static void markElidingColumn(QAbstractItemView* view, int column);

  // The contrast ratio of `text` over `background` (text blended by its alpha), 1 to 21.
  static double contrast(const QColor& text, const QColor& background);
  // The least ratio for text of `pointSize` (bold or not): 3 for large text, else 4.5.
  static double leastContrast(double pointSize, bool bold);

  // A finding when the name the desktop shows in window titles is the program's file name
  // (lower case) rather than the product's name.
  static std::optional<LayoutFinding> displayNameFinding();

  // "Class#name “text”": how findings name a widget.
  static QString describe(const QWidget* widget);
};

}  // namespace plimsa::ui
