/*
 * Walks a tree of widgets and reports in plain words what a user would see as broken: cut text,
 * widgets outside or over each other, weak contrast, fields without a visible edge, repeated
 * values. A Finder does one pass: walk judges each shown widget and then its children, gathering
 * those that show text, and duplicates compares the gathered ones at the end. Exceptions made on
 * purpose are set beforehand through the mark functions, which leave dynamic properties on the
 * widgets for the Finder to read. The public contrast and describe functions serve the checks too,
 * for the ratios and for naming a widget in a finding.
 */
#include "ui/views/drawing/LayoutCheck.h"

#include <QAbstractButton>
#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusFrame>
#include <QFormLayout>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QPixmap>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QRubberBand>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOption>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTableView>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeView>
#include <QVariant>
#include <QWidget>

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <typeinfo>

#include "ui/views/text/CaptionLabel.h"
#include "ui/views/text/ColumnWidths.h"
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {
namespace {

// The marks live as dynamic properties, so any widget can carry one without a class of its own.
// Most are flags; the background holds a colour, the inset a number of points and the eliding
// columns a list of column numbers.
constexpr const char* elidingProperty = "plimsaLayoutElides";
constexpr const char* floatingProperty = "plimsaLayoutFloats";
constexpr const char* elidingColumnsProperty = "plimsaLayoutElidingColumns";
constexpr const char* backgroundProperty = "plimsaLayoutBackground";
constexpr const char* insetProperty = "plimsaLayoutInset";
constexpr const char* problemProperty = "plimsaLayoutProblem";
constexpr const char* comesAndGoesProperty = "plimsaLayoutComesAndGoes";
// A name cut shorter than this many characters no longer tells one name from another.
constexpr int leastShownCharacters = 8;
// Tables: at most this many rows are read per view.
constexpr int rowsRead = 200;

// isVisibleTo asks whether the widget would show if the root did, so a window that was never put
// on screen can be checked. The root itself counts as shown whatever its state or size.
bool shown(const QWidget* widget, const QWidget* root) {
  return widget == root || (widget->isVisibleTo(root) && widget->width() > 0 && widget->height() > 0);
}

// A property that was never set reads as an invalid variant, which turns into false.
bool marked(const QWidget* widget, const char* property) { return widget->property(property).toBool(); }

// Doubled ampersands are set aside first, or the removal of the single ones would take them too.
// “Save && &Quit” loses the mark before Q, then gets its real ampersand back: “Save & Quit”.
QString withoutMnemonic(QString text) {
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
  return text;
}

// The text a widget shows, when it shows one.
std::optional<QString> textOf(const QWidget* widget) {
  if (const auto* label = qobject_cast<const QLabel*>(widget)) {
    if (label->text().isEmpty()) return std::nullopt;
    return label->text();
  }
  // Found by dynamic_cast, since qobject_cast tells apart only classes that declare themselves to
  // Qt.
  if (const auto* elidedLabel = dynamic_cast<const ElidedLabel*>(widget)) {
    if (elidedLabel->text().isEmpty()) return std::nullopt;
    return elidedLabel->text();
  }
  // Must stand before the test for buttons in general, which a tool button passes as well: one set
  // to show its icon alone paints no text even when it has some.
  if (const auto* tool = qobject_cast<const QToolButton*>(widget)) {
    if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly || tool->text().isEmpty()) return std::nullopt;
    return withoutMnemonic(tool->text());
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
    if (button->text().isEmpty()) return std::nullopt;
    return withoutMnemonic(button->text());
  }
  if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) {
    // Arrows alone (a stepper beside a field) show no value.
    const auto* field = spin->findChild<const QLineEdit*>();
    if (field && field->isHidden()) return std::nullopt;
    // Unlike the other kinds, a spin box gives a value even when its text is empty; duplicates
    // skips such empty texts itself.
    return spin->text().trimmed();
  }
  if (const auto* line = qobject_cast<const QLineEdit*>(widget)) {
    if (line->text().isEmpty()) return std::nullopt;
    return line->text();
  }
  if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
    if (combo->currentText().isEmpty()) return std::nullopt;
    return combo->currentText();
  }
  return std::nullopt;
}

// Whole values are written without decimals, others with one: 12 gives “12”, 12.5 gives “12.5”.
QString number(double value) { return QString::number(value, 'f', value == std::floor(value) ? 0 : 1); }

QString sizeText(QSize size) { return number(size.width()) + QStringLiteral(" × ") + number(size.height()); }

// A statement without its full stop ("Unpack: “a.zip” does not start like an archive"): three
// words or more, outside the names it quotes, one of them a verb that joins a clause, written
// in lower case as in a sentence's middle. Names are nouns, and in title case where they hold
// such a word.
bool isStatement(const QString& text) {
  static const QStringList joining = {
      QStringLiteral("is"),     QStringLiteral("isn't"),  QStringLiteral("are"),   QStringLiteral("aren't"),
      QStringLiteral("was"),    QStringLiteral("wasn't"), QStringLiteral("were"),  QStringLiteral("weren't"),
      QStringLiteral("been"),   QStringLiteral("does"),   QStringLiteral("doesn't"), QStringLiteral("did"),
      QStringLiteral("didn't"), QStringLiteral("don't"),  QStringLiteral("has"),   QStringLiteral("hasn't"),
      QStringLiteral("have"),   QStringLiteral("haven't"), QStringLiteral("had"),  QStringLiteral("can"),
      QStringLiteral("can't"),  QStringLiteral("cannot"), QStringLiteral("could"), QStringLiteral("couldn't"),
      QStringLiteral("will"),   QStringLiteral("won't"),  QStringLiteral("would"), QStringLiteral("may"),
      QStringLiteral("might"),  QStringLiteral("must"),   QStringLiteral("should"), QStringLiteral("not")};
  QString words;
  int quoted = 0;
  // Text inside curly quotes is dropped and each outermost pair becomes the one word “name”, so
  // verbs within a quoted title do not count. Curly apostrophes turn straight to match the list.
  // The example above becomes Unpack, name, does, not, start, like, an, archive: eight words, with
  // “does” among them.
  for (const QChar c : text) {
    if (c == QChar(0x201C)) ++quoted;
    if (quoted == 0) words += c == QChar(0x2019) ? QLatin1Char('\'') : c;
    if (c == QChar(0x201D) && quoted > 0) {
      --quoted;
      if (quoted == 0) words += QStringLiteral(" name ");
    }
  }
  static const QRegularExpression gaps(QStringLiteral("[\\s,;:()]+"));
  const QStringList parts = words.split(gaps, Qt::SkipEmptyParts);
  if (parts.size() < 3) return false;
  // The comparison minds upper and lower case: “Can” at the start of a title is not taken for a
  // joining verb.
  return std::any_of(parts.begin(), parts.end(), [](const QString& word) { return joining.contains(word); });
}

// One word is never a sentence, so “a.zip” or “Done.” passes. Closing quotes and brackets are
// taken off before the last character is judged: “Try again (it failed.)” ends in a full stop. An
// ellipsis does not end a sentence, so “Save as…” is none.
bool isSentence(const QString& text) {
  const QString trimmed = text.trimmed();
  if (!trimmed.contains(QLatin1Char(' '))) return false;
  QString end = trimmed;
  while (!end.isEmpty() && (end.endsWith(QChar(0x201D)) || end.endsWith(QChar(0x2019)) || end.endsWith(QLatin1Char(')'))))
    end.chop(1);
  return end.endsWith(QLatin1Char('.')) || end.endsWith(QLatin1Char('!')) || end.endsWith(QLatin1Char('?')) ||
         isStatement(trimmed);
}

// The viewport of a scroll area: what lies in it scrolls, and may lie outside it.
bool isViewport(const QWidget* widget) {
  // Takes null, for callers that pass on a parent that may not exist.
  const auto* area = widget ? qobject_cast<const QAbstractScrollArea*>(widget->parentWidget()) : nullptr;
  return area && area->viewport() == widget;
}

// Serves one run: the findings are moved out at its end. It holds bare pointers to the widgets, so
// the tree must stay alive and unchanged while it works.
class Finder {
 public:
  explicit Finder(const QWidget* root) : root_(root) {}

  std::vector<LayoutFinding> run() {
    walk(root_);
    // Needs the complete list of texts, so it can only follow the walk.
    duplicates();
    return std::move(found_);
  }

 private:
  void add(const QWidget* widget, QString fault) {
    found_.push_back({LayoutCheck::describe(widget), std::move(fault)});
  }

  void walk(const QWidget* widget) {
    // A hidden widget ends the walk for everything below it.
    if (!shown(widget, root_)) return;
    textFit(widget);
    // The root is left out: its position belongs to a parent or a screen that is not part of the
    // check.
    if (widget != root_) placement(widget);
    contrast(widget);
    edges(widget);
    if (const auto* painted = dynamic_cast<const PaintedLines*>(widget)) brokenWords(widget, *painted);
    if (marked(widget, problemProperty)) earlyProblem(widget);
    if (marked(widget, comesAndGoesProperty)) buttonsBelow(widget);
    if (const auto* view = qobject_cast<const QAbstractItemView*>(widget)) itemView(view);
    if (const auto* area = qobject_cast<const QScrollArea*>(widget)) scrollArea(area);
    // The field inside a spin box is passed over and the spin box itself is entered below.
    // Otherwise one value would be listed twice.
    if (const auto text = textOf(widget); text && qobject_cast<const QAbstractSpinBox*>(widget) == nullptr &&
                                           qobject_cast<const QAbstractSpinBox*>(widget->parentWidget()) == nullptr)
      texts_.push_back(widget);
    if (qobject_cast<const QAbstractSpinBox*>(widget) && textOf(widget)) texts_.push_back(widget);
    if (const auto* form = qobject_cast<const QFormLayout*>(widget->layout())) formRows(form);
    std::vector<const QWidget*> children;
    for (QObject* object : widget->children()) {
      const auto* child = qobject_cast<const QWidget*>(object);
      // Dialogs and menus are children by ownership but windows of their own; their positions have
      // no meaning within this parent.
      if (!child || child->isWindow() || !shown(child, root_)) continue;
      children.push_back(child);
    }
    // Siblings are compared with one another here, before the walk goes down, so each pair is seen
    // once.
    overlaps(widget, children);
    for (const QWidget* child : children) walk(child);
  }

  // Elision on purpose: the whole text in the tool tip, never a sentence, never a stub.
  void elision(const QWidget* widget, const QString& full, const QString& shownText) {
    if (shownText == full) return;
    // At most one finding for a text, the first that applies. A name such as “Quarterly report”
    // may be cut to “Quarterl…”, which keeps eight characters; “Quart…” keeps five and is reported
    // as a stub.
    if (widget->toolTip().isEmpty()) {
      add(widget, QStringLiteral("cuts its text to “%1” and has no tool tip with the whole").arg(shownText));
    } else if (isSentence(full)) {
      add(widget, QStringLiteral("cuts a sentence to “%1”").arg(shownText));
    } else {
      QString kept = shownText;
      // The ellipsis is not a character of the name and does not count towards what was kept.
      kept.remove(QChar(0x2026));
      if (kept.trimmed().size() < leastShownCharacters)
        add(widget, QStringLiteral("cuts “%1” to the stub “%2”").arg(full, shownText));
    }
  }

  bool hasShownChild(const QWidget* widget) const {
    for (const QObject* object : widget->children()) {
      const auto* child = qobject_cast<const QWidget*>(object);
      if (child && !child->isWindow() && shown(child, root_)) return true;
    }
    return false;
  }

  // Each branch judges one kind of widget and returns, so a label or button never falls through to
  // the rules of another kind. Where a comparison adds 1, a single point too little is let through
  // as rounding.
  void textFit(const QWidget* widget) {
    const QFontMetrics metrics(widget->font());
    const QRect box = widget->contentsRect();
    if (const auto* elidedLabel = dynamic_cast<const ElidedLabel*>(widget)) {
      if (elidedLabel->text().isEmpty()) return;
      if (metrics.height() > widget->height() + 1)
        add(widget, QStringLiteral("is %1 high for a line of %2").arg(widget->height()).arg(metrics.height()));
      // Over several lines every line it paints must be seen, not the first alone.
      const int lines = static_cast<int>(elidedLabel->shownText().count(QLatin1Char('\n'))) + 1;
      // Painted lines are counted by their line breaks. Three lines of 16 points need 48: a height
      // of 47 still passes, 46 is reported.
      if (lines > 1 && lines * metrics.lineSpacing() > widget->height() + 1)
        add(widget, QStringLiteral("shows %1 lines in %2 points of height, which need %3")
                        .arg(lines)
                        .arg(widget->height())
                        .arg(lines * metrics.lineSpacing()));
      elision(widget, elidedLabel->text(), elidedLabel->shownText());
      return;
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      if (label->text().isEmpty()) return;
      // A plain label does not tell what it painted, so the cut is worked out again here: elided
      // in the middle at the width inside its margins. The finding is true only for a label that
      // is painted by the same rule.
      if (marked(widget, elidingProperty)) {
        if (metrics.height() > box.height() + 1)
          add(widget, QStringLiteral("is %1 high for a line of %2").arg(box.height()).arg(metrics.height()));
        elision(widget, label->text(), elided(label->text(), metrics, Qt::ElideMiddle, box.width()));
        return;
      }
      if (label->wordWrap()) {
        // The height is asked for at the width the label has now, since a wrapped text needs more
        // lines as it gets narrower.
        const int needed = label->heightForWidth(label->width());
        if (needed > label->height() + 1)
          add(widget, QStringLiteral("cuts its text: it needs %1 points of height at its width of %2 and has %3")
                          .arg(needed)
                          .arg(label->width())
                          .arg(label->height()));
        // A word longer than the width runs over the edge.
        const QSize least = label->minimumSizeHint();
        if (least.width() > label->width() + 1)
          add(widget, QStringLiteral("cuts its text: a word needs %1 points of width and it has %2")
                          .arg(least.width())
                          .arg(label->width()));
      } else {
        const QSize needed = label->sizeHint();
        if (needed.width() > label->width() + 1 || needed.height() > label->height() + 1)
          add(widget, QStringLiteral("cuts its text: it needs %1 and has %2").arg(sizeText(needed), sizeText(label->size())));
      }
      return;
    }
    if (const auto* push = qobject_cast<const QPushButton*>(widget)) {
      if (push->text().isEmpty()) return;
      const QStyle* style = push->style();
      // The need is added up from its parts. A title of 60 points with a margin of 6, a frame of 1
      // on each side and an icon of 16 needs 60 + 6 + 2 + 20 = 88.
      int needed = metrics.horizontalAdvance(withoutMnemonic(push->text())) + style->pixelMetric(QStyle::PM_ButtonMargin) +
                   2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth);
      if (!push->icon().isNull()) needed += push->iconSize().width() + 4;
      if (push->menu()) needed += style->pixelMetric(QStyle::PM_MenuButtonIndicator);
      if (needed > push->width() + 1 || metrics.height() > push->height())
        add(widget, QStringLiteral("cuts its title: it needs %1 points of width and has %2")
                        .arg(needed)
                        .arg(push->width()));
      return;
    }
    // Check boxes and radio buttons are exempt, as their indicator shows by itself. For the rest
    // an accessible name is enough, and so is a visible child that draws the button's content.
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget);
        button && !qobject_cast<const QCheckBox*>(widget) && !qobject_cast<const QRadioButton*>(widget) &&
        button->text().isEmpty() && button->icon().isNull() && button->accessibleName().isEmpty() &&
        !hasShownChild(button)) {
      add(widget, QStringLiteral("is a button that shows nothing and has no name"));
      return;
    }
    if (qobject_cast<const QAbstractButton*>(widget) && !qobject_cast<const QPushButton*>(widget)) {
      // A tool button that shows its icon alone has no text to cut and ends here.
      if (!textOf(widget)) return;
      const QSize needed = widget->sizeHint();
      if (needed.width() > widget->width() + 1 || metrics.height() > widget->height())
        add(widget, QStringLiteral("cuts its title: it needs %1 and has %2").arg(sizeText(needed), sizeText(widget->size())));
      return;
    }
    if (qobject_cast<const QAbstractSpinBox*>(widget)) {
      const QSize least = widget->minimumSizeHint();
      if (least.width() > widget->width() + 1 || least.height() > widget->height() + 1)
        add(widget, QStringLiteral("cuts its value: it needs %1 and has %2").arg(sizeText(least), sizeText(widget->size())));
      return;
    }
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) {
      // The field within a spin box is judged with the spin box, by the branch above.
      if (qobject_cast<const QAbstractSpinBox*>(line->parentWidget())) return;
      // Only the height is judged: text longer than a field scrolls within it and is not lost.
      const int least = line->minimumSizeHint().height();
      if (least > line->height() + 1)
        add(widget, QStringLiteral("is %1 high for its line of %2").arg(line->height()).arg(least));
      return;
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
      if (combo->currentText().isEmpty()) return;
      // Measured from the current choice alone; longer entries further down the box do not make it
      // a finding.
      const int needed = metrics.horizontalAdvance(combo->currentText()) + 28;
      if (needed > combo->width() + 1 || combo->minimumSizeHint().height() > combo->height() + 1)
        add(widget, QStringLiteral("cuts its choice: it needs %1 points of width and has %2").arg(needed).arg(combo->width()));
    }
  }

  // Looks at a widget against its parent only, in the parent's coordinates. What lies in a scroll
  // area may stand outside the visible part, so children of a viewport are passed over.
  void placement(const QWidget* widget) {
    const QWidget* parent = widget->parentWidget();
    if (!parent || isViewport(parent)) return;
    if (const auto* area = qobject_cast<const QScrollArea*>(parent); area && area->widget() == widget) return;
    // One point of overhang is allowed on every side.
    const QRect inside = parent->rect().adjusted(-1, -1, 1, 1);
    if (!inside.contains(widget->geometry()))
      add(widget, QStringLiteral("lies outside %1: at %2, %3, %4 in %5")
                      .arg(LayoutCheck::describe(parent))
                      .arg(widget->x())
                      .arg(widget->y())
                      .arg(sizeText(widget->size()), sizeText(parent->size())));
    // Tested for being set and not for being above zero: an inset of 0 still demands that the
    // widget does not cross the edge.
    if (const QVariant inset = widget->property(insetProperty); inset.isValid()) {
      const int least = inset.toInt();
      const QRect at = widget->geometry();
      // QRect's right and bottom name the last point inside, hence the extra 1. In a parent 200
      // wide, a widget at 150 that is 40 wide has its right at 189 and a gap of 200 - 189 - 1 =
      // 10. The top edge is not judged.
      const std::pair<const char*, int> sides[] = {{"left", at.left()},
                                                   {"right", parent->width() - at.right() - 1},
                                                   {"bottom", parent->height() - at.bottom() - 1}};
      for (const auto& [side, gap] : sides) {
        if (gap < least)
          add(widget, QStringLiteral("stands %1 points from the %2 edge of %3, which it keeps %4 off")
                          .arg(gap)
                          .arg(QString::fromLatin1(side), LayoutCheck::describe(parent))
                          .arg(least));
      }
    }
  }

  void overlaps(const QWidget* parent, const std::vector<const QWidget*>& children) {
    // These kinds place their inner parts themselves, partly over one another, such as the pages
    // of a tab widget or the field within a spin box.
    if (qobject_cast<const QAbstractScrollArea*>(parent) || qobject_cast<const QTabWidget*>(parent) ||
        qobject_cast<const QAbstractSpinBox*>(parent) || qobject_cast<const QComboBox*>(parent))
      return;
    // Meant to lie over others: widgets marked as floating, and Qt's rubber bands, size grips and
    // focus frames.
    const auto apart = [](const QWidget* widget) {
      return marked(widget, floatingProperty) || qobject_cast<const QRubberBand*>(widget) ||
             qobject_cast<const QSizeGrip*>(widget) || qobject_cast<const QFocusFrame*>(widget);
    };
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (apart(children[i])) continue;
      for (std::size_t j = i + 1; j < children.size(); ++j) {
        if (apart(children[j])) continue;
        const QRect common = children[i]->geometry().intersected(children[j]->geometry());
        // Both sides must share more than one point, so borders that touch pass: 1 × 30 in common
        // is nothing, 2 × 30 is a finding. It is given to the later child, which Qt draws on top.
        if (common.width() > 1 && common.height() > 1)
          add(children[j], QStringLiteral("lies over %1 (%2 in common)")
                               .arg(LayoutCheck::describe(children[i]), sizeText(common.size())));
      }
    }
  }

  // What is behind `widget`: the first of it and its parents that paints a background; a
  // row of a list that is selected paints the selection.
  QColor backgroundOf(const QWidget* widget) const {
    const QColor window = root_->palette().color(QPalette::Window);
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
      // A marked colour goes before all else at its level, as it stands for what the widget really
      // paints. Like the other answers it is laid over the window colour, so a half-transparent
      // one comes out as it is seen.
      if (const QVariant painted = at->property(backgroundProperty); painted.isValid())
        return over(painted.value<QColor>(), window);
      const QWidget* parent = at->parentWidget();
      if (parent && isViewport(parent)) {
        if (const auto* view = qobject_cast<const QAbstractItemView*>(parent->parentWidget())) {
          // A widget set into a row is a child of the viewport, so its centre is already in the
          // coordinates indexAt takes. The comparison with indexWidget makes sure that it is this
          // row's own widget and not something lying above it.
          const QModelIndex index = view->indexAt(at->geometry().center());
          if (index.isValid() && view->indexWidget(index) == at && view->selectionModel() &&
              view->selectionModel()->isSelected(index))
            return over(view->palette().color(QPalette::Highlight), window);
        }
      }
      // The fill that a field or button draws for itself counts only for the widget asked about;
      // parents count when they fill their background.
      if (at->autoFillBackground() || (at == widget && ownBackground(at)))
        return over(at->palette().color(at == widget ? ownRole(at) : at->backgroundRole()), window);
      // Nothing above the root is looked at. If no fill was found by then, the root's window
      // colour is the answer.
      if (at == root_) break;
    }
    return window;
  }

  // Flat push buttons and tool buttons that rise only under the mouse paint no fill at rest, so
  // what lies behind them shows through.
  static bool ownBackground(const QWidget* widget) {
    if (const auto* push = qobject_cast<const QPushButton*>(widget)) return !push->isFlat();
    if (const auto* tool = qobject_cast<const QToolButton*>(widget)) return !tool->autoRaise();
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QComboBox*>(widget);
  }
  // Fields are filled with the base colour and buttons with the button colour, which
  // backgroundRole does not tell.
  static QPalette::ColorRole ownRole(const QWidget* widget) {
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)) return QPalette::Base;
    if (qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget)) return QPalette::Button;
    return widget->backgroundRole();
  }
  // Blends by the upper colour's alpha and gives an opaque result: black at half alpha over white
  // becomes a middle grey of 0.5 in each channel.
  static QColor over(QColor top, const QColor& below) {
    top = top.toRgb();
    const QColor base = below.toRgb();
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + base.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + base.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + base.blueF() * (1 - a)));
  }

  void buttonsBelow(const QWidget* widget) {
    // Both positions are taken in the root's coordinates, because the widget and the button may
    // sit in different parents.
    const int bottom = widget->mapTo(root_, QPoint(0, widget->height())).y();
    for (const QPushButton* button : root_->findChildren<const QPushButton*>()) {
      if (!shown(button, root_) || button->window() != widget->window()) continue;
      // A button counts when its top is level with the widget's bottom or lower. Each such button
      // gives a finding of its own.
      if (button->mapTo(root_, QPoint(0, 0)).y() >= bottom)
        add(widget, QStringLiteral("comes and goes above %1, which moves as it does").arg(LayoutCheck::describe(button)));
    }
  }

  // The problem is known by its colour, a shown label with text in exactly the palette's red. It
  // counts as too early only while the window has text fields and none was edited by the user.
  void earlyProblem(const QWidget* widget) {
    const QLabel* red = nullptr;
    for (const QLabel* label : widget->findChildren<const QLabel*>()) {
      if (shown(label, root_) && !label->text().isEmpty() &&
          label->palette().color(QPalette::WindowText) == Palette::red(widget->palette()))
        red = label;
    }
    if (!red) return;
    const QList<const QLineEdit*> fields = widget->window()->findChildren<const QLineEdit*>();
    if (fields.isEmpty()) return;
    for (const QLineEdit* field : fields) {
      // Qt sets this flag when the user edits and clears it on setText, so a value filled in by
      // the program does not count as typed.
      if (field->isModified()) return;
    }
    add(widget, QStringLiteral("says “%1” in red before anything was typed").arg(red->text()));
  }

  void brokenWords(const QWidget* widget, const PaintedLines& painted) {
    const QStringList lines = painted.shownLines();
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
      const QString& above = lines[i];
      const QString& below = lines[i + 1];
      // A letter or digit on both sides of the line break means that the break fell inside a word.
      // Breaks at a space, a hyphen or a dot are fine.
      if (above.isEmpty() || below.isEmpty() || !above.back().isLetterOrNumber() || !below.front().isLetterOrNumber())
        continue;
      // The carried piece runs to the first space of the lower line, or to its end. “Documen” over
      // “ts 2023” carries “ts”, two characters, and is reported; “Docum” over “ents 2023” carries
      // four and passes.
      const qsizetype space = below.indexOf(QLatin1Char(' '));
      const QString carried = space < 0 ? below : below.left(space);
      if (carried.size() < 3)
        add(widget, QStringLiteral("breaks a word of “%1” and carries only “%2” to the next line")
                        .arg(painted.wholeName(), carried));
    }
  }

  // A text field or an empty check box that can be used must show where it is: its edge (or
  // its fill) at 3:1 or better against what is behind it, as drawn.
  void edges(const QWidget* widget) {
    // A control that cannot be used now is drawn faint on purpose.
    if (!widget->isEnabled()) return;
    QRect box;
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) {
      // A field without a frame or one that is read-only need not look like a place to type. Those
      // inside spin boxes and combo boxes take their edge from the box around them.
      if (!line->hasFrame() || line->isReadOnly() || qobject_cast<const QAbstractSpinBox*>(widget->parentWidget()) ||
          qobject_cast<const QComboBox*>(widget->parentWidget()))
        return;
      box = widget->rect();
    } else if (const auto* check = qobject_cast<const QCheckBox*>(widget)) {
      // Once checked or half checked, the mark itself shows where the box is.
      if (check->checkState() != Qt::Unchecked) return;
      QStyleOptionButton option;
      option.initFrom(check);
      // Only the square of the indicator is measured. With the label in the picture, its text
      // would give the contrast that the edge lacks.
      box = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check);
    } else {
      return;
    }
    if (box.width() < 4 || box.height() < 4) return;
    // Asked of the parent, because the field's own fill would otherwise be taken for what is
    // behind it.
    const QColor behind = widget->parentWidget() ? backgroundOf(widget->parentWidget()) : backgroundOf(widget);
    // The widget is drawn into a picture, so the style's real edge is measured and not a palette
    // colour. On dense screens the picture has more pixels than box has points; all positions
    // below therefore come from the picture's own size. grab is not const, hence the cast.
    const QImage image = const_cast<QWidget*>(widget)->grab(box).toImage().convertToFormat(QImage::Format_ARGB32);
    // 1 is the lowest ratio there is, that of two equal colours. The best pixel decides: one
    // strong side or a clear fill is enough.
    double best = 1;
    const auto seen = [&](int x, int y) {
      if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return;
      best = std::max(best, LayoutCheck::contrast(QColor::fromRgba(image.pixel(x, y)), behind));
    };
    // The outer two pixels all round, the rounded corners left out, and the fill at the middle.
    const int w = image.width();
    const int h = image.height();
    // A quarter of the shorter side, at least 3 pixels. An indicator of 16 × 16 leaves out 4 at
    // each end and samples from 4 to 11.
    const int corner = std::max(3, std::min(w, h) / 4);
    for (int x = corner; x < w - corner; ++x) {
      for (const int y : {0, 1, h - 2, h - 1}) seen(x, y);
    }
    for (int y = corner; y < h - corner; ++y) {
      for (const int x : {0, 1, w - 2, w - 1}) seen(x, y);
    }
    seen(w / 2, h / 2);
    if (best < 3.0)
      add(widget, QStringLiteral("does not show where it is: its edge and fill stand at %1:1 against what is behind it")
                      .arg(QString::number(best, 'f', 1)));
  }

  void contrastOf(const QWidget* widget, const QColor& text, const QColor& background, const QString& what) {
    const QFont font = widget->font();
    // A font set in pixels has no point size and Qt answers with a negative one; the pixels are
    // then converted, 16 to 12 points.
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
    const double least = LayoutCheck::leastContrast(points, font.weight() >= QFont::Bold);
    const double ratio = LayoutCheck::contrast(text, background);
    // The tiny addition keeps a ratio that equals the limit from failing by a rounding error.
    if (ratio + 1e-9 < least)
      add(widget, QStringLiteral("%1 has a contrast of %2:1 (%3 on %4); it needs %5:1")
                      .arg(what, QString::number(ratio, 'f', 1), over(text, background).name(), background.name(),
                           QString::number(least, 'f', 1)));
  }

  void contrast(const QWidget* widget) {
    // Disabled controls are faint on purpose and are not judged, nor are widgets that show no
    // text.
    if (!widget->isEnabled() || !textOf(widget)) return;
    if (qobject_cast<const QAbstractSpinBox*>(widget->parentWidget())) return;
    const QColor background = backgroundOf(widget);
    QColor text;
    // These two labels tell the colour they paint with, which goes before the palette.
    if (const auto* elidedLabel = dynamic_cast<const ElidedLabel*>(widget)) {
      text = elidedLabel->paintedColour();
    } else if (const auto* caption = dynamic_cast<const CaptionLabel*>(widget)) {
      text = caption->paintedColour();
    } else if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
               qobject_cast<const QComboBox*>(widget)) {
      text = widget->palette().color(qobject_cast<const QComboBox*>(widget) ? QPalette::ButtonText : QPalette::Text);
    } else {
      text = widget->palette().color(widget->foregroundRole());
    }
    contrastOf(widget, text, background, QStringLiteral("its text"));
    // A link has a colour of its own within the same label and must pass separately. A label left
    // to detect its format by itself is included, as it may turn out as rich text.
    if (const auto* label = qobject_cast<const QLabel*>(widget);
        label && label->textFormat() != Qt::PlainText && label->text().contains(QStringLiteral("<a ")))
      contrastOf(widget, label->palette().color(QPalette::Link), background, QStringLiteral("its link"));
  }

  // Judges a view in three steps: the colours of its selection and rows, the headings of its
  // columns, then the text of each visible cell. A list has no header, so the header's part is
  // skipped and its cells are named by row.
  void itemView(const QAbstractItemView* view) {
    const QPalette palette = view->palette();
    const QColor base = palette.color(QPalette::Base);
    if (view->selectionModel() && view->selectionModel()->hasSelection())
      contrastOf(view, palette.color(QPalette::HighlightedText), palette.color(QPalette::Highlight),
                 QStringLiteral("a selected row"));
    const auto* table = qobject_cast<const QTableView*>(view);
    const auto* tree = qobject_cast<const QTreeView*>(view);
    const QHeaderView* header = table ? table->horizontalHeader() : tree ? tree->header() : nullptr;
    const QAbstractItemModel* model = view->model();
    if (!model) return;
    if (header && model->rowCount() > 0) contrastOf(view, palette.color(QPalette::Text), base, QStringLiteral("a row"));
    // An unset property gives an empty list, and then no column gives way.
    const QList<QVariant> eliding = view->property(elidingColumnsProperty).toList();
    for (int column = 0; column < model->columnCount(); ++column) {
      // A hidden or collapsed column shows nothing that could be cut.
      if (header && (header->isSectionHidden(column) || header->sectionSize(column) <= 0)) continue;
      if (header && header->isVisibleTo(root_)) {
        const int width = header->sectionSize(column);
        const QString heading = model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        // The column that carries the sort arrow needs room for it beside its heading; the others
        // do not.
        const int needed = ColumnWidths::heading(
            header, heading, header->isSortIndicatorShown() && header->sortIndicatorSection() == column);
        if (!heading.isEmpty() && needed > width)
          add(view, QStringLiteral("cuts the heading “%1”: it needs %2 points and its column has %3")
                        .arg(heading)
                        .arg(needed)
                        .arg(width));
      }
      const bool columnGivesWay = eliding.contains(QVariant(column));
      const int rows = std::min(model->rowCount(), rowsRead);
      for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model->index(row, column);
        const QRect cell = view->visualRect(index);
        // Rows that are scrolled out of sight or hidden are left out, so what is found depends on
        // where the view is scrolled.
        if (cell.isEmpty() || !view->viewport()->rect().intersects(cell)) continue;
        // A widget in the cell is looked over as a widget.
        if (view->indexWidget(index)) continue;
        const QString where = header ? QStringLiteral("in the column “%1”")
                                           .arg(model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString())
                                     : QStringLiteral("in row %1").arg(row + 1);
        cellTexts(view, index, cell, columnGivesWay, where);
      }
    }
  }

  // The view's options for painting the cell at `index`, as the view would give them.
  static QStyleOptionViewItem optionFor(const QAbstractItemView* view, const QModelIndex& index, const QRect& cell) {
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.widget = view;
    option.rect = cell;
    option.font = view->font();
    option.fontMetrics = QFontMetrics(option.font);
    // A view without an icon size of its own is measured with icons of 16 × 16.
    option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
    option.textElideMode = view->textElideMode();
    if (view->selectionModel() && view->selectionModel()->isSelected(index)) option.state |= QStyle::State_Selected;
    return option;
  }

  // A cell's tool tip as plain text (a tool tip of plain text is often made into markup).
  static QString toolTipText(const QModelIndex& index) {
    const QString tip = index.data(Qt::ToolTipRole).toString();
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
  }

  // A text cut in a cell: a finding unless it gives way on purpose, with its whole in the
  // cell's tool tip, and is no sentence and is not cut to a stub.
  void cutText(const QAbstractItemView* view, const QModelIndex& index, bool givesWay, const QString& whole,
               const QString& shown, const QString& fault) {
    // Tool tips of plain text as markup keep single spaces: both are compared so.
    if (givesWay && !whole.isEmpty() && toolTipText(index).simplified().contains(whole.simplified()) &&
        !isSentence(whole)) {
      QString kept = shown;
      kept.remove(QChar(0x2026));
      // A name shorter than eight characters cannot keep eight, so its own length is the limit:
      // one of five characters has to keep all five, and any cut of it is reported.
      if (kept.trimmed().size() >= std::min<qsizetype>(leastShownCharacters, whole.size())) return;
    }
    add(view, fault);
  }

  void cellTexts(const QAbstractItemView* view, const QModelIndex& index, const QRect& cell, bool columnGivesWay,
                 const QString& where) {
    const QStyleOptionViewItem option = optionFor(view, index, cell);
    const QAbstractItemDelegate* delegate = view->itemDelegateForIndex(index);
    // A list sizes a row by its delegate's answer now but places it where the last layout
    // put it: a row that grew since runs into the next one.
    if (qobject_cast<const QListView*>(view) && index.row() + 1 < index.model()->rowCount()) {
      const QRect next = view->visualRect(index.sibling(index.row() + 1, index.column()));
      // With a last line at 49 and the next row starting at 48, the rows share 49 - 48 + 1 = 2
      // points. The test on the tops leaves out lists whose next item stands beside this one and
      // not below it.
      const int into = cell.bottom() - next.top() + 1;
      if (!next.isEmpty() && next.top() > cell.top() && into > 1)
        add(view, QStringLiteral("cuts row %1: it runs %2 points into row %3")
                      .arg(index.row() + 1)
                      .arg(into)
                      .arg(index.row() + 2));
    }
    // A delegate that tells which texts it paints is judged by its own account, each text against
    // its own place. For the others, the display text is measured against the whole cell further
    // down.
    if (const auto* painted = dynamic_cast<const PaintedTexts*>(delegate)) {
      for (const PaintedTexts::Text& text : painted->paintedTexts(option, index)) {
        if (text.whole.isEmpty()) continue;
        // Either the column was marked as giving way or the delegate says so for this one text.
        const bool givesWay = columnGivesWay || text.givesWay;
        const double advance = QFontMetricsF(text.font).horizontalAdvance(text.whole);
        if (text.shown != text.whole && !text.wraps && advance <= text.rect.width()) {
          // Cut by a measure of its own although it fits: never on purpose.
          add(view, QStringLiteral("cuts “%1” to “%2” %3 although it fits its %4 points")
                        .arg(text.whole, text.shown, where)
                        .arg(text.rect.width()));
        } else if (text.shown != text.whole) {
          cutText(view, index, givesWay, text.whole, text.shown,
                  QStringLiteral("cuts “%1” to “%2” %3").arg(text.whole, text.shown, where));
        } else if (!text.wraps && advance > text.rect.width() + 1) {
          // Painted whole over the edge of its room, never on purpose; a point of grace for
          // painters that measure in whole points.
          add(view, QStringLiteral("cuts “%1” %2: it needs %3 points and has %4")
                        .arg(text.whole, where)
                        .arg(std::ceil(advance))
                        .arg(text.rect.width()));
        } else if (text.wraps) {
          // The wrapped height is measured in a box of the text's width and practically endless
          // height, so it is not cut off by the box. A width of at least 1 keeps the measure
          // defined when there is no room at all.
          const int high = QFontMetrics(text.font)
                               .boundingRect(QRect(0, 0, std::max(1, text.rect.width()), 1 << 20), Qt::TextWordWrap,
                                             text.whole)
                               .height();
          if (high > text.rect.height() + 1)
            add(view, QStringLiteral("cuts “%1” %2: its lines need %3 points of height and have %4")
                          .arg(text.whole, where)
                          .arg(high)
                          .arg(text.rect.height()));
        }
        if (!cell.adjusted(-1, -1, 1, 1).contains(text.rect))
          add(view, QStringLiteral("paints “%1” outside its cell %2").arg(text.whole, where));
      }
      return;
    }
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) return;
    const QVariant fontData = index.data(Qt::FontRole);
    // The model may give a cell a font of its own, and a bold one needs more width than the
    // view's.
    const QFont font = fontData.isValid() ? fontData.value<QFont>() : option.font;
    const int cellMargin = ColumnWidths::itemPadding(view);
    // Text, padding and the icon with its gap of 4 add up. A text of 90 with a padding of 6 and an
    // icon of 16 needs 116, so a cell of 110 cuts it.
    int needed = QFontMetrics(font).horizontalAdvance(text) + cellMargin;
    if (index.data(Qt::DecorationRole).isValid()) needed += option.decorationSize.width() + 4;
    if (needed > cell.width())
      cutText(view, index, columnGivesWay, text, elided(text, QFontMetrics(font), option.textElideMode, cell.width() - cellMargin),
              QStringLiteral("cuts “%1” %2: it needs %3 points and has %4").arg(text, where).arg(needed).arg(cell.width()));
  }

  // A form's label stands beside its field: a label whose field is hidden is an orphan.
  void formRows(const QFormLayout* form) {
    for (int row = 0; row < form->rowCount(); ++row) {
      const QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole);
      const QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
      const QWidget* labelWidget = label ? label->widget() : nullptr;
      // Rows without a label or without a field are passed over: there is no pair to judge.
      if (!labelWidget || !shown(labelWidget, root_) || !field) continue;
      // When the field is a layout, it counts as shown as long as Qt does not call it empty, which
      // it does once all its widgets are hidden.
      const bool fieldShown = field->widget() ? shown(field->widget(), root_) : !field->isEmpty();
      if (!fieldShown) add(labelWidget, QStringLiteral("stands in a form without its field"));
    }
  }

  // A form that scrolls sideways has a row wider than its window.
  void scrollArea(const QScrollArea* area) {
    // With no sideways scrolling, content wider than the view is cut at its edge.
    const QWidget* content = area->widget();
    if (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff && content && shown(content, root_) &&
        content->width() > area->viewport()->width() + 1)
      add(area, QStringLiteral("cuts its content at its edge: %1 is %2 points wide in a view of %3 that does not "
                               "scroll sideways")
                    .arg(LayoutCheck::describe(content))
                    .arg(content->width())
                    .arg(area->viewport()->width()));
    const QScrollBar* bar = area->horizontalScrollBar();
    // The bar's maximum is how far the content can be moved, which is the width that does not fit.
    if (bar && bar->isVisibleTo(root_) && bar->maximum() > 0)
      add(area, QStringLiteral("scrolls sideways: its content needs %1 points more than its width of %2")
                    .arg(bar->maximum())
                    .arg(area->viewport()->width()));
  }

  // Two widgets of one row, one of them a field, that show the same value.
  void duplicates() {
    // Two labels may well say the same; a repeated value is a finding only when at least one of
    // the two is a field.
    const auto isField = [](const QWidget* widget) {
      return qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QLineEdit*>(widget);
    };
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      for (std::size_t j = i + 1; j < texts_.size(); ++j) {
        const QWidget* a = texts_[i];
        const QWidget* b = texts_[j];
        if (!isField(a) && !isField(b)) continue;
        // A container and a widget inside it are one thing to the user, not two.
        if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
        const QString first = textOf(a).value_or(QString()).trimmed();
        if (first.isEmpty() || first != textOf(b).value_or(QString()).trimmed()) continue;
        // Moved into the root's coordinates, since the two may have different parents.
        const QRect one(a->mapTo(root_, QPoint(0, 0)), a->size());
        const QRect other(b->mapTo(root_, QPoint(0, 0)), b->size());
        // One row means that the middle of the first lies within the height of the second. A
        // widget from 10 to 29 has its middle at 19, which falls within a neighbour from 12 to 31;
        // one that starts at 40 is in another row.
        const bool sameRow = one.center().y() >= other.top() && one.center().y() <= other.bottom();
        if (sameRow) add(b, QStringLiteral("shows the same value “%1” as %2").arg(first, LayoutCheck::describe(a)));
      }
    }
  }

  const QWidget* root_;
  // Filled by walk in the order of the tree and read by duplicates afterwards. The later widget of
  // a pair gets the finding.
  std::vector<const QWidget*> texts_;
  std::vector<LayoutFinding> found_;
};

}  // namespace

// Null gives no findings.
std::vector<LayoutFinding> LayoutCheck::findings(const QWidget* root) {
  if (!root) return {};
  return Finder(root).run();
}

void LayoutCheck::markEliding(QWidget* widget) { widget->setProperty(elidingProperty, true); }

void LayoutCheck::markBackground(QWidget* widget, std::optional<QColor> colour) {
  // Without a colour the property is set to an invalid variant, by which Qt removes it: the mark
  // is taken back and the background is worked out from the palette again.
  widget->setProperty(backgroundProperty, colour ? QVariant(*colour) : QVariant());
}

void LayoutCheck::markFloating(QWidget* widget) { widget->setProperty(floatingProperty, true); }

void LayoutCheck::markInset(QWidget* widget, int points) { widget->setProperty(insetProperty, points); }

void LayoutCheck::markProblem(QWidget* widget) { widget->setProperty(problemProperty, true); }

void LayoutCheck::markComesAndGoes(QWidget* widget) { widget->setProperty(comesAndGoesProperty, true); }

void LayoutCheck::markElidingColumn(QAbstractItemView* view, int column) {
  // property returns a copy, so the list is read, extended and written back. Marks of several
  // columns add up, and marking one twice does no harm, since the list is only searched.
  QList<QVariant> columns = view->property(elidingColumnsProperty).toList();
  columns.push_back(column);
  view->setProperty(elidingColumnsProperty, columns);
}

// The text is first blended over the background by its alpha, then the lighter luminance is
// divided by the darker, each raised by 0.05. Black on white gives 1.05 / 0.05 = 21, equal colours
// give 1. The background's own alpha plays no part, so it should come in opaque, as backgroundOf
// gives it.
double LayoutCheck::contrast(const QColor& text, const QColor& background) {
  const QColor back = background.toRgb();
  const QColor front = text.toRgb();
  const double a = front.alphaF();
  const double r = front.redF() * a + back.redF() * (1 - a);
  const double g = front.greenF() * a + back.greenF() * (1 - a);
  const double b = front.blueF() * a + back.blueF() * (1 - a);
  const double one = relativeLuminance(r, g, b);
  const double two = relativeLuminance(back.redF(), back.greenF(), back.blueF());
  return (std::max(one, two) + 0.05) / (std::min(one, two) + 0.05);
}

// Large text needs less: regular type from 18 points and bold type from 14 get by with 3.0. Bold
// at 14 needs 3.0, regular at 14 needs 4.5.
double LayoutCheck::leastContrast(double pointSize, bool bold) {
  return pointSize >= 18 || (bold && pointSize >= 14) ? 3.0 : 4.5;
}

std::optional<LayoutFinding> LayoutCheck::displayNameFinding() {
  const QString name = QGuiApplication::applicationDisplayName();
  // When no display name was set, Qt falls back to the application's name, by default that of the
  // executable. An empty name or one that starts in lower case is therefore taken as not set.
  if (!name.isEmpty() && !name.front().isLower()) return std::nullopt;
  return LayoutFinding{QStringLiteral("application"),
                       QStringLiteral("window titles read “%1”: the product's display name is not set").arg(name)};
}

// Joins the type, the object name after a hash sign and the text shown, such as QPushButton#save
// “Save”. Without a text the accessible name takes its place. Null gives an empty string.
QString LayoutCheck::describe(const QWidget* widget) {
  if (!widget) return {};
  // The C++ type, which names the views' own widgets that declare no Qt class of their own.
  QString out = QString::fromLatin1(widget->metaObject()->className());
  int status = 0;
  char* readable = abi::__cxa_demangle(typeid(*widget).name(), nullptr, nullptr, &status);
  // If the type name cannot be made readable, the Qt class name from above stays.
  if (status == 0 && readable) {
    out = QString::fromLatin1(readable);
    out.remove(QStringLiteral("plimsa::ui::"));
    out.remove(QStringLiteral("(anonymous namespace)::"));
  }
  // The readable name was allocated with malloc and belongs to the caller; free accepts null, so a
  // failed attempt needs no case of its own.
  std::free(readable);
  if (!widget->objectName().isEmpty()) out += QLatin1Char('#') + widget->objectName();
  if (auto text = textOf(widget)) {
    QString line = qtLine(*text);
    // Texts over 40 characters keep 39 and an ellipsis, 40 in all.
    if (line.size() > 40) line = line.left(39) + QChar(0x2026);
    out += QStringLiteral(" “") + line + QStringLiteral("”");
  } else if (!widget->accessibleName().isEmpty()) {
    out += QStringLiteral(" “") + widget->accessibleName().left(40) + QStringLiteral("”");
  }
  return out;
}

}  // namespace plimsa::ui
