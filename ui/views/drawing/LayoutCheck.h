// LayoutCheck: what a reader would see as a fault in a view as it is laid out now, found
// from the widgets rather than from a picture, so that a test or the self-check can name the
// widget:
//
// - a text that does not fit its widget: a label cut short or cut to one line, a button or
//   check box narrower than its title, a field or spin box too low for its line, a table's
//   heading or cell cut. A widget that cuts its text on purpose says so (markEliding) and
//   carries the whole text as its tool tip; even then a sentence is never cut (one that ends
//   as a sentence does, or a statement without its full stop: a line of words joined by a
//   verb such as "is", "does" or "can"), nor a name cut to a stub;
// - a widget outside its parent (so outside its window: a dialog's buttons below its edge),
//   or over a sibling, unless it floats there on purpose (markFloating); a widget that keeps
//   off its holder's sides and bottom (markInset: a page's status bar) closer to them;
// - two widgets of one row showing the same value (a spin box and a label beside it);
// - text whose contrast with what is behind it is under 4.5:1 (3:1 for large text), links
//   and the selected row of a list included;
// - in the shown rows of a table, tree or list: a heading narrower than its title, and a
//   cell's text that does not fit. A delegate that paints its own texts says what it paints
//   in a cell (PaintedTexts): each text whole and as painted, its room and font. A text is cut
//   when what is painted is not the whole, when the whole is wider than its room (on one
//   line) or higher (wrapped), or when its room leaves the cell; a text the painter cut
//   although it fits its room is always a finding. A cell no delegate describes
//   is its display text in its font, beside its symbol, within the style's margins. A list
//   row that runs into the next one (it grew since the list laid it out) is cut too. A cut text is a finding unless it gives
//   way on purpose: it is a name (the painter says so, or its column is marked with
//   markElidingColumn, such as a name or subject column the user widens) AND the cell's tool
//   tip holds the whole text; even then a sentence is never cut, nor a name cut to a stub.
//
// - a line that comes and goes (markComesAndGoes) above a button of its window;
// - a problem line (markProblem) in red in a window whose fields nothing was typed into;
// - a name painted over lines (PaintedLines) that breaks a word and carries fewer than three
//   of its letters to the next line ("…par" over "2");
//
// Each finding names the widget by its class, its object name and the start of its text.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QWidget;
class QAbstractItemView;
class QModelIndex;
class QStyleOptionViewItem;

namespace plimsa::ui {

// What a delegate that paints a cell's texts itself paints, for the layout check: the same
// layout its painting uses, so that what is checked is what is seen.
class PaintedTexts {
 public:
  struct Text {
    QString whole;
    // What is painted: the whole or a cut of it.
    QString shown;
    QRect rect;
    QFont font;
    // Wraps at its words in the room's width; the room is as high as its lines.
    bool wraps = false;
    // A name the row cuts on purpose where it is narrow (its whole is the cell's tool tip).
    bool givesWay = false;
  };
  virtual ~PaintedTexts() = default;
  // The texts painted in the cell at `index` for `option` (its rect, font and state).
  virtual std::vector<Text> paintedTexts(const QStyleOptionViewItem& option, const QModelIndex& index) const = 0;
};

// What a widget that paints a name over lines of its own shows, for the layout check: a word
// broken so that fewer than three of its letters go down a line is a finding.
class PaintedLines {
 public:
  virtual ~PaintedLines() = default;
  virtual QString wholeName() const = 0;
  virtual QStringList shownLines() const = 0;
};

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
  // The widget keeps at least `points` off its holder's left, right and bottom edges.
  static void markInset(QWidget* widget, int points);
  // The widget says what is wrong with what was typed into its window's fields: shown in red
  // while nothing was typed there, it scolds before the user has done anything.
  static void markProblem(QWidget* widget);
  // The widget comes and goes while its window is open (a test's answer): a button below it
  // would move under the pointer as it does.
  static void markComesAndGoes(QWidget* widget);
  // The widget's text stands on `colour`, which its holder paints (a darkened picture); none
  // takes the mark away.
  static void markBackground(QWidget* widget, std::optional<QColor> colour);
  // The view cuts column `column`'s texts on purpose (a name column that gives way first); a
  // cut cell of it passes when its tool tip holds the whole text.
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
