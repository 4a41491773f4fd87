// The layout check over small views made to show one fault each, in the pictures' style,
// font and palettes: each fault is found and named by its widget, and the same view laid out
// right has no finding.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QStyle>
#include <QStyleFactory>
#include <QCheckBox>
#include <QTableView>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/views/text/ElidedLabel.h"
#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/look/Palette.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/drawing/SnapshotDrawing.h"
#include "ui/views/WidgetApp.h"
#include "ui/views/text/WrappedLabel.h"
#include "ui/views/center/CenterScreenView.h"

namespace plimsa::ui::test {
namespace {

// The first case puts these words in both its views. They also show how a finding names a widget
// with a long text: 39 characters and an ellipsis, so these end at "Add one in Se…", while the 37
// characters of "Added to Downloads: “Broken.Set.Two.”" stay whole.
const QString sentence = QStringLiteral("No server is switched on. Add one in Settings, or switch one on there.");

// Tests hand found() a maker of a view, not a view, so that the view is built with the snapshot
// look already in place and anew for each run. What comes back is plain text, which the cases
// compare from its start or search for a phrase.
class LayoutCheckTest : public ::testing::Test {
 protected:
  // The application has to exist before the look, as Qt's styles, fonts and widgets need one. Each
  // test gets a look of its own.
  void SetUp() override {
    widgetApplication();
    look_ = std::make_unique<SnapshotLook>();
  }
  // Dropped here rather than with the fixture, so the look ends before the next test's SetUp makes
  // another.
  void TearDown() override { look_.reset(); }

  // The findings of `make`'s view in a host of `size`, in the light or the dark look, as
  // "widget: fault" lines.
  static QStringList found(const std::function<QWidget*()>& make, QSize size, bool dark = false) {
    // The view is made inside this call, at the last moment before it is hosted. Index 0 of the
    // appearances is the light look, 1 the dark one.
    const auto host = SnapshotDrawing::host(make(), size, snapshotAppearances[dark ? 1 : 0], true);
    // As a picture is taken: the views' posted work (scroll ranges, a list's row widgets) runs first.
    QCoreApplication::processEvents();
    // Has to come before the findings are asked for: they judge the places and sizes the widgets
    // have at that moment.
    SnapshotDrawing::layOut(host.get());
    QStringList lines;
    // The colon and space here are part of what the tests match: a case's expected start is put
    // together as widget + ": " + fault, so a change of the separator has to be made in both
    // places.
    for (const LayoutFinding& finding : LayoutCheck::findings(host.get())) lines << finding.widget + ": " + finding.fault;
    return lines;
  }

  // A plain QLabel with word wrap, kept apart from the program's WrappedLabel: the first case sets
  // the two against each other.
  static QLabel* wrapped(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
  }

 private:
  // Held by pointer because it can be made only after the application, in SetUp, not when the
  // fixture is constructed.
  std::unique_ptr<SnapshotLook> look_;
};

// A name painted over lines of its own, as a card paints a file's name.
class NameLines final : public QWidget, public PaintedLines {
 public:
  // Nothing is painted: the check learns the lines through PaintedLines. There is no Q_OBJECT
  // either, so Qt's meta-object would call this a QWidget; the name test::NameLines that its case
  // expects has to come from the C++ type.
  explicit NameLines(QStringList lines) : lines_(std::move(lines)) {}
  // Joined with nothing between, so the lines must hold each character of the name, break
  // included: "holiday.vol00+01.par" and "2" give "holiday.vol00+01.par2".
  QString wholeName() const override { return lines_.join(QString()); }
  QStringList shownLines() const override { return lines_; }

 private:
  QStringList lines_;
};

// A bar that keeps 8 points off its holder's edges, `below` points above the holder's bottom.
QWidget* insetBar(int below) {
  auto* view = new QWidget;
  auto* bar = new QWidget(view);
  LayoutCheck::markInset(bar, 8);
  // Worked out for a host of 300 by 60, the size its case gives. With `below` 0 the bar runs from
  // 40 to 60 and touches the bottom; with 8 it runs from 32 to 52. Left and right stay 12 points
  // free, more than the 8 it is marked with, so the bottom edge alone can be at fault.
  bar->setGeometry(12, 60 - 20 - below, 276, 20);
  return view;
}

// `widget` drawn by Fusion alone, without the program's style over it; the style goes with
// the widget's holder, after the widget.
template <class Widget>
Widget* plainFusion(Widget* widget) {
  QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
  // QWidget::setStyle takes no ownership, so the holder has to. The widget must therefore already
  // have a parent; and since children are deleted in the order they were added, the style outlives
  // the widget that draws with it.
  fusion->setParent(widget->parentWidget());
  widget->setStyle(fusion);
  return widget;
}

// A sheet with an empty field and its problem line, in red or in the plain text colour.
QWidget* problemSheet(bool red) {
  auto* view = new QWidget;
  auto* column = new QVBoxLayout(view);
  // Left empty on purpose: the fault is red words while nothing has been typed yet.
  column->addWidget(new QLineEdit(view));
  auto* problem = new QWidget(view);
  problem->setObjectName(QStringLiteral("problem"));
  // The mark is on the holder, not on the label inside it, so the finding names QWidget#problem
  // and quotes the label's words.
  LayoutCheck::markProblem(problem);
  auto* row = new QVBoxLayout(problem);
  auto* words = new QLabel(QStringLiteral("Enter the host name of the news server."), problem);
  if (red) {
    QPalette palette = words->palette();
    // WindowText is the role a QLabel draws its words in. The plain sheet shows the same line at
    // the same place, so colour is the whole difference between the two.
    palette.setColor(QPalette::WindowText, Palette::red(problem->palette()));
    words->setPalette(palette);
  }
  row->addWidget(words);
  column->addWidget(problem);
  return view;
}

// A sheet whose test answer stands above its button or below it.
QWidget* answerSheet(bool above) {
  auto* view = new QWidget;
  auto* column = new QVBoxLayout(view);
  auto* answer = new QLabel(QStringLiteral("Connected."), view);
  answer->setObjectName(QStringLiteral("result"));
  // Marked in both sheets, and visible in both: coming and going is no fault in itself, only where
  // it moves a button.
  LayoutCheck::markComesAndGoes(answer);
  auto* button = new QPushButton(QStringLiteral("Test connection"), view);
  // One side of each choice is cast because a QLabel pointer and a QPushButton pointer have no
  // common type for the conditional operator to settle on.
  column->addWidget(above ? static_cast<QWidget*>(answer) : button);
  column->addWidget(above ? static_cast<QWidget*>(button) : answer);
  // Takes up the spare height, so the two widgets stand together at the top. With the answer
  // above, hiding it would let the button move up; with the answer below, only this stretch would
  // grow.
  column->addStretch(1);
  return view;
}

// A pair of views: one with the fault, one without; the finding's widget and fault's start.
struct FaultCase {
  // Shown by SCOPED_TRACE when a check fails, which is what tells the table's entries apart in the
  // output.
  const char* name;
  // Must show exactly one fault. A second one, even a real one, fails the case, so the rest of the
  // view has to be laid out well.
  std::function<QWidget*()> faulty;
  // The same view with as little changed as clears the fault, so that a finding on one and none on
  // the other points at that change.
  std::function<QWidget*()> right;
  // The host's size, the same for both views. Geometries set by hand in the makers are chosen to
  // fit it, so the two have to be changed together.
  QSize size;
  bool dark;
  // The widget as the check names it: its class, then # and the object name if it has one, then
  // its text in quotes if it has any.
  QString widget;
  // Only the start of the fault. Entries stop before figures that depend on the font's measures,
  // such as "cuts its text: it needs", so that these need not be known here.
  QString fault;
};

TEST_F(LayoutCheckTest, EachFaultIsFoundAndTheViewLaidOutRightHasNone) {
  const std::vector<FaultCase> cases = {
      {"a centred sentence cut to one line",
       // Centred in a column, a wrapped label asks for a guessed width and gets the height of
       // the column's.
       [] {
         auto* view = new QWidget;
         auto* column = new QVBoxLayout(view);
         column->addStretch(1);
         auto* label = wrapped(sentence, view);
         label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
         label->setMaximumWidth(460);
         // Given an alignment, the layout no longer stretches the label over the column but gives
         // it the width it asks for, at most the 460 set above. Without the flag the label would
         // fill the width it may have and the fault could not arise.
         column->addWidget(label, 0, Qt::AlignHCenter);
         column->addStretch(1);
         return view;
       },
       [] {
         auto* view = new QWidget;
         auto* column = new QVBoxLayout(view);
         column->addStretch(1);
         // The one change from the faulty view: alignment, greatest width and stretches are the
         // same.
         auto* label = new WrappedLabel(sentence, view);
         label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
         label->setMaximumWidth(460);
         column->addWidget(label, 0, Qt::AlignHCenter);
         column->addStretch(1);
         return view;
       },
       {900, 420}, false, QStringLiteral("QLabel “No server is switched on. Add one in Se…”"),
       QStringLiteral("cuts its text: it needs")},
      {"a value cut at its right edge",
       [] {
         auto* view = new QWidget;
         auto* label = new QLabel(QStringLiteral("about 696 KB"), view);
         // 40 points do not hold the words. The right view asks the label for its own width
         // instead of stating a number, so it fits with whatever font the look brings.
         label->setGeometry(10, 10, 40, 20);
         return view;
       },
       [] {
         auto* view = new QWidget;
         auto* label = new QLabel(QStringLiteral("about 696 KB"), view);
         label->setGeometry(10, 10, label->sizeHint().width(), 20);
         return view;
       },
       {200, 60}, false, QStringLiteral("QLabel “about 696 KB”"), QStringLiteral("cuts its text: it needs")},
      {"a dialog's button below its edge",
       [] {
         auto* view = new QWidget;
         auto* button = new QPushButton(QStringLiteral("Combine"), view);
         // The button ends at 90 + 30 = 120 in a host 100 high; in the right view it ends at 60 +
         // 30 = 90.
         button->setGeometry(100, 90, 90, 30);
         return view;
       },
       [] {
         auto* view = new QWidget;
         auto* button = new QPushButton(QStringLiteral("Combine"), view);
         button->setGeometry(100, 60, 90, 30);
         return view;
       },
       {200, 100}, false, QStringLiteral("QPushButton “Combine”"), QStringLiteral("lies outside QWidget: at 100, 90")},
      {"a button too narrow for its title",
       [] {
         auto* view = new QWidget;
         (new QPushButton(QStringLiteral("Cancel the combining"), view))->setGeometry(10, 10, 60, 30);
         return view;
       },
       [] {
         auto* view = new QWidget;
         (new QPushButton(QStringLiteral("Cancel the combining"), view))->setGeometry(10, 10, 180, 30);
         return view;
       },
       {200, 60}, false, QStringLiteral("QPushButton “Cancel the combining”"), QStringLiteral("cuts its title")},
      {"a sentence cut by an eliding label",
       [] {
         auto* view = new QWidget;
         auto* label = new ElidedLabel(view);
         // The full stop stands before the closing quote, and the text is still expected to count
         // as a sentence, which an eliding label may not cut.
         label->setText(QStringLiteral("Added to Downloads: “Broken.Set.Two.”"));
         label->setGeometry(10, 10, 120, 20);
         return view;
       },
       [] {
         auto* view = new QWidget;
         auto* label = new ElidedLabel(view);
         label->setText(QStringLiteral("Added to Downloads: “Broken.Set.Two.”"));
         // Wide enough for the whole text and still inside the host: 10 + 380 = 390 of 400. Past
         // 400 the label would lie outside its view and add a fault of its own.
         label->setGeometry(10, 10, 380, 20);
         return view;
       },
       {400, 60}, false, QStringLiteral("ElidedLabel “Added to Downloads: “Broken.Set.Two.””"),
       QStringLiteral("cuts a sentence to “Added")},
      {"a statement without its full stop cut by an eliding label",
       [] {
         auto* view = new QWidget;
         auto* label = new ElidedLabel(view);
         label->setText(QStringLiteral("Unpack: \u201Choliday.zip.001\u201D does not start like an archive"));
         label->setGeometry(10, 10, 200, 20);
         return view;
       },
       [] {
         auto* view = new QWidget;
         auto* label = new ElidedLabel(view);
         label->setText(QStringLiteral("Unpack: \u201Choliday.zip.001\u201D does not start like an archive"));
         label->setGeometry(10, 10, 480, 20);
         return view;
       },
       {500, 60}, false, QStringLiteral("ElidedLabel \u201CUnpack: \u201Choliday.zip.001\u201D does not star\u2026\u201D"),
       QStringLiteral("cuts a sentence to \u201CUnpack: ")},
      {"a name cut to a stub",
       [] {
         auto* view = new QWidget;
         auto* label = new ElidedLabel(view, Qt::ElideMiddle);
         label->setText(QStringLiteral("His folder of pictures"));
         // Eliding in the middle is allowed for a name, so being cut is not the fault here; at 40
         // points too little of the name is left to tell it by.
         label->setGeometry(10, 10, 40, 20);
         return view;
       },
       [] {
         auto* view = new QWidget;
         auto* label = new ElidedLabel(view, Qt::ElideMiddle);
         label->setText(QStringLiteral("His folder of pictures"));
         label->setGeometry(10, 10, 110, 20);
         return view;
       },
       {200, 60}, false, QStringLiteral("ElidedLabel “His folder of pictures”"),
       QStringLiteral("cuts “His folder of pictures” to the stub")},
      {"a path of two lines squeezed to the height of one",
       [] {
         auto* view = new QWidget;
         auto* label = new ElidedLabel(view, Qt::ElideMiddle);
         label->setMostLines(2);
         label->setText(QStringLiteral("/srv/disks/archive-two/pictures-of-the-garden/Veldrian headers"));
         // Two lines are allowed and the path needs both at 200 points, but the height is that of
         // a single line.
         label->setGeometry(10, 10, 200, label->fontMetrics().height());
         return view;
       },
       [] {
         auto* view = new QWidget;
         auto* label = new ElidedLabel(view, Qt::ElideMiddle);
         label->setMostLines(2);
         label->setText(QStringLiteral("/srv/disks/archive-two/pictures-of-the-garden/Veldrian headers"));
         // The height is asked for at the very width the label is given. Asked at another width,
         // the path could break differently and the answer would not fit this label.
         label->setGeometry(10, 10, 200, label->heightForWidth(200));
         return view;
       },
       {240, 80}, false, QStringLiteral("ElidedLabel “/srv/disks/archive-two/pictures-of-the-…”"),
       QStringLiteral("shows 2 lines in")},
      {"a widget over its sibling",
       [] {
         // The label covers 10 to 90 across and 10 to 30 down, the button 40 to 120 and 10 to 40,
         // so they share 50 by 20 points. The button was added later and so lies on top, which is
         // why the finding names it and not the label.
         auto* view = new QWidget;
         (new QLabel(QStringLiteral("Home"), view))->setGeometry(10, 10, 80, 20);
         (new QPushButton(QStringLiteral("Show"), view))->setGeometry(40, 10, 80, 30);
         return view;
       },
       [] {
         auto* view = new QWidget;
         (new QLabel(QStringLiteral("Home"), view))->setGeometry(10, 10, 80, 20);
         auto* pill = new QPushButton(QStringLiteral("Show"), view);
         pill->setGeometry(40, 10, 80, 30);
         // The geometry is the same as in the faulty view. The mark alone clears the finding, so
         // it belongs only on widgets meant to lie over others.
         LayoutCheck::markFloating(pill);
         return view;
       },
       {200, 60}, false, QStringLiteral("QPushButton “Show”"), QStringLiteral("lies over QLabel “Home”")},
      {"a value shown twice",
       [] {
         auto* view = new QWidget;
         auto* row = new QHBoxLayout(view);
         row->addWidget(new QLabel(QStringLiteral("Connections at once"), view));
         row->addWidget(new QLabel(QStringLiteral("8"), view));
         auto* spin = new QSpinBox(view);
         // The label before it already says 8. The finding names the spin box and points back to
         // that label; the right view simply leaves the label out.
         spin->setValue(8);
         row->addWidget(spin);
         return view;
       },
       [] {
         auto* view = new QWidget;
         auto* row = new QHBoxLayout(view);
         row->addWidget(new QLabel(QStringLiteral("Connections at once"), view));
         auto* spin = new QSpinBox(view);
         spin->setValue(8);
         row->addWidget(spin);
         return view;
       },
       {320, 50}, false, QStringLiteral("QSpinBox “8”"), QStringLiteral("shows the same value “8” as QLabel “8”")},
      {"a form that scrolls sideways",
       [] {
         auto* area = new QScrollArea;
         auto* content = new QWidget;
         // With setWidgetResizable the content follows the area's width, but not below its own
         // minimum: 500 points in an area of 300 bring up the sideways scroll bar. The right
         // view's 200 fit.
         content->setMinimumWidth(500);
         area->setWidget(content);
         area->setWidgetResizable(true);
         return static_cast<QWidget*>(area);
       },
       [] {
         auto* area = new QScrollArea;
         auto* content = new QWidget;
         content->setMinimumWidth(200);
         area->setWidget(content);
         area->setWidgetResizable(true);
         return static_cast<QWidget*>(area);
       },
       {300, 200}, false, QStringLiteral("QScrollArea"), QStringLiteral("scrolls sideways")},
      {"a pane cut at its edge",
       [] {
         auto* area = new QScrollArea;
         // With the bar switched off there is no way to reach the part past 300 points, so the
         // same 500-point content is expected under a different fault: cut at the edge, not
         // scrolling sideways.
         area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
         auto* content = new QWidget;
         content->setMinimumWidth(500);
         area->setWidget(content);
         area->setWidgetResizable(true);
         return static_cast<QWidget*>(area);
       },
       [] {
         auto* area = new QScrollArea;
         area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
         auto* content = new QWidget;
         content->setMinimumWidth(200);
         area->setWidget(content);
         area->setWidgetResizable(true);
         return static_cast<QWidget*>(area);
       },
       {300, 200}, false, QStringLiteral("QScrollArea"), QStringLiteral("cuts its content at its edge: QWidget is 500")},
      {"a link in pure blue on the dark background",
       [] {
         auto* view = new QWidget;
         auto* link = new QPushButton(QStringLiteral("Show all"), view);
         link->setFlat(true);
         QPalette palette = link->palette();
         // ButtonText is the role a push button draws its title in. A colour set on the widget
         // itself stays when the host's palette is handed down, so the blue remains in the dark
         // look; the right view sets none and takes the look's own.
         palette.setColor(QPalette::ButtonText, QColor(0, 0, 255));
         link->setPalette(palette);
         link->setGeometry(10, 10, 100, 30);
         return view;
       },
       [] {
         auto* view = new QWidget;
         auto* link = new QPushButton(QStringLiteral("Show all"), view);
         link->setFlat(true);
         link->setGeometry(10, 10, 100, 30);
         return view;
       },
       {200, 60}, true, QStringLiteral("QPushButton “Show all”"), QStringLiteral("its text has a contrast of 1.")},
      {"a status bar against its page's edges",
       [] { return insetBar(0); },
       [] { return insetBar(8); },
       {300, 60}, false, QStringLiteral("QWidget"), QStringLiteral("stands 0 points from the bottom edge of QWidget, which it keeps 8 off")},
      {"an empty field without an edge in the dark look",
       [] {
         auto* view = new QWidget;
         // Fusion's own outline: the window darkened, nearly the field's fill.
         auto* field = plainFusion(new QLineEdit(view));
         // The hinted height keeps the field clear of the fault for fields too low for their line,
         // so the missing edge is the only thing to find.
         field->setGeometry(10, 10, 150, field->sizeHint().height());
         return view;
       },
       [] {
         auto* view = new QWidget;
         auto* field = new QLineEdit(view);
         field->setGeometry(10, 10, 150, field->sizeHint().height());
         return view;
       },
       {200, 60}, true, QStringLiteral("QLineEdit"), QStringLiteral("does not show where it is")},
      {"an empty check box without an edge in the dark look",
       [] {
         auto* view = new QWidget;
         // Left unticked: without a tick, the box's outline is all that shows where it is.
         auto* box = plainFusion(new QCheckBox(QStringLiteral("Encrypted (TLS)"), view));
         box->setGeometry(10, 10, box->sizeHint().width(), box->sizeHint().height());
         return view;
       },
       [] {
         auto* view = new QWidget;
         auto* box = new QCheckBox(QStringLiteral("Encrypted (TLS)"), view);
         box->setGeometry(10, 10, box->sizeHint().width(), box->sizeHint().height());
         return view;
       },
       {200, 60}, true, QStringLiteral("QCheckBox “Encrypted (TLS)”"), QStringLiteral("does not show where it is")},
      {"a file name broken one letter from its end",
       [] { return static_cast<QWidget*>(new NameLines({QStringLiteral("holiday.vol00+01.par"), QStringLiteral("2")})); },
       [] { return static_cast<QWidget*>(new NameLines({QStringLiteral("holiday.vol00+01."), QStringLiteral("par2")})); },
       {200, 60}, false, QStringLiteral("test::NameLines"),
       QStringLiteral("breaks a word of “holiday.vol00+01.par2” and carries only “2” to the next line")},
      {"a problem in red before anything was typed",
       [] { return problemSheet(true); },
       [] { return problemSheet(false); },
       {360, 120}, false, QStringLiteral("QWidget#problem"),
       QStringLiteral("says “Enter the host name of the news server.” in red before anything was typed")},
      {"an answer that comes and goes above the buttons",
       [] { return answerSheet(true); },
       [] { return answerSheet(false); },
       {360, 120}, false, QStringLiteral("QLabel#result “Connected.”"),
       QStringLiteral("comes and goes above QPushButton “Test connection”, which moves as it does")},
      {"a field too low for its line",
       [] {
         auto* view = new QWidget;
         (new QLineEdit(QStringLiteral("Holiday"), view))->setGeometry(10, 10, 150, 12);
         return view;
       },
       [] {
         auto* view = new QWidget;
         auto* field = new QLineEdit(QStringLiteral("Holiday"), view);
         // The faulty field is 12 points high, and the finding states that number because the case
         // sets it; the height the line needs comes from the font and is left off the expected
         // text.
         field->setGeometry(10, 10, 150, field->sizeHint().height());
         return view;
       },
       {200, 60}, false, QStringLiteral("QLineEdit “Holiday”"), QStringLiteral("is 12 high for its line of")},
  };
  // Two hosts are made for each case, first the faulty view's and then the right one's, and each
  // is judged by itself.
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList faulty = found(c.faulty, c.size, c.dark);
    // An assertion, not an expectation, as the next line reads front(), which an empty list does
    // not have. It ends the whole test, so the cases after a failing one are not run.
    ASSERT_EQ(faulty.size(), 1) << faulty.join(QStringLiteral("\n")).toStdString();
    EXPECT_TRUE(faulty.front().startsWith(c.widget + ": " + c.fault)) << faulty.front().toStdString();
    const QStringList right = found(c.right, c.size, c.dark);
    // The right view must be free of every finding, not just of this case's fault.
    EXPECT_TRUE(right.isEmpty()) << right.join(QStringLiteral("\n")).toStdString();
  }
}

// A table's cut heading and cut cell; a column that gives way on purpose, with its whole
// texts in its tool tips, is passed over.
TEST_F(LayoutCheckTest, TablesFitTheirHeadingsAndCellsUnlessAColumnGivesWay) {
  // Gives a maker for found(). The inner lambda copies the three values because it is called after
  // this one has returned.
  const auto table = [](int width, bool nameGivesWay, bool nameTip) {
    return [width, nameGivesWay, nameTip]() -> QWidget* {
      auto* view = new QTableView;
      auto* model = new QStandardItemModel(2, 3, view);
      model->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Files / Par"), QStringLiteral("Date")});
      for (int row = 0; row < 2; ++row) {
        auto* name = new QStandardItem(QStringLiteral("Alice in the holiday pictures, part %1").arg(row));
        // The tip goes through plainToolTip, like the program's own, and holds the whole name,
        // which the check wants before it lets a cut name pass.
        if (nameTip) name->setToolTip(plainToolTip(name->text()));
        model->setItem(row, 0, name);
        model->setItem(row, 1, new QStandardItem(QStringLiteral("12 / 3")));
        model->setItem(row, 2, new QStandardItem(QStringLiteral("Dec 17, 2026 at 10:41 PM")));
      }
      view->setModel(model);
      view->verticalHeader()->hide();
      // Comes after setModel, since the header has no columns to resize before it has a model. The
      // name column is always 120 points, too narrow for its names; the other two follow `width`,
      // so 50 gives 50 and 100, and 110 gives 110 and 220.
      view->horizontalHeader()->resizeSection(0, 120);
      view->horizontalHeader()->resizeSection(1, width);
      view->horizontalHeader()->resizeSection(2, width * 2);
      if (nameGivesWay) LayoutCheck::markElidingColumn(view, 0);
      return static_cast<QWidget*>(view);
    };
  };
  const QStringList narrow = found(table(50, true, true), {600, 200});
  // One heading and the date cells of two rows. The names are cut as well, but their column gives
  // way and their tips hold the whole, so they are not counted.
  EXPECT_EQ(narrow.size(), 3) << narrow.join(QStringLiteral("\n")).toStdString();
  EXPECT_TRUE(narrow.filter(QStringLiteral("cuts the heading “Files / Par”")).size() == 1);
  // Each row's cut cell.
  EXPECT_TRUE(narrow.filter(QStringLiteral("cuts “Dec 17, 2026 at 10:41 PM” in the column “Date”")).size() == 2);
  EXPECT_TRUE(narrow.filter(QStringLiteral("cuts “12 / 3”")).isEmpty());
  // At 120 + 110 + 220 = 450 points of the 600, the other two columns show all they hold; the
  // names are still cut, and pass.
  const QStringList wide = found(table(110, true, true), {600, 200});
  EXPECT_TRUE(wide.isEmpty()) << wide.join(QStringLiteral("\n")).toStdString();
  // A name cut in a column that does not give way, or in one that does without its whole in
  // the tool tip.
  for (const auto& [givesWay, tip] : {std::pair{false, true}, std::pair{true, false}}) {
    // Either half alone is not enough: here the tip is there but the column is not marked, then
    // the column is marked but has no tip. Both times each of the two rows is a finding.
    const QStringList names = found(table(110, givesWay, tip), {600, 200});
    ASSERT_EQ(names.size(), 2) << names.join(QStringLiteral("\n")).toStdString();
    // The names are numbered from 0, like the rows, and the findings are expected in the order of
    // the rows.
    for (int row = 0; row < 2; ++row)
      EXPECT_TRUE(names[row].startsWith(
          QStringLiteral("QTableView: cuts “Alice in the holiday pictures, part %1” in the column “Name”: it needs ")
              .arg(row)))
          << names[row].toStdString();
  }
}

// A delegate that paints its own texts, told by the case.
// (The application's PaintedTexts; the tests have a paint device of that name.)
class PaintingDelegate : public QStyledItemDelegate, public ::plimsa::ui::PaintedTexts {
 public:
  using Texts = std::function<std::vector<Text>(const QStyleOptionViewItem&, const QModelIndex&)>;
  // Each row asks for `height` points of height, as high as it is when asked.
  PaintingDelegate(Texts texts, std::shared_ptr<const int> height, QObject* parent)
      : QStyledItemDelegate(parent), texts_(std::move(texts)), height_(std::move(height)) {}
  // Read through the pointer at each call, so a test can change the height after the list has laid
  // its rows out. Nothing tells the list of such a change.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return {option.rect.width(), *height_};
  }
  // This is what the check judges. paint() is not overridden, so these texts are stated to the
  // check and do not have to appear on screen; places are worked out from the option's cell.
  std::vector<Text> paintedTexts(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return texts_(option, index);
  }

 private:
  Texts texts_;
  // Shared with the test, which may keep a writable pointer to the same number while the delegate
  // can only read it.
  std::shared_ptr<const int> height_;
};

// What reads as a sentence when cut: a statement without its full stop does; a name does not,
// though it holds small words, a title-case verb or a colon.
TEST_F(LayoutCheckTest, AStatementCutIsASentenceAndANameCutIsNot) {
  struct CutCase {
    QString text;
    // Whether the cut text is expected to be reported as a cut sentence; if not, no finding at all
    // is allowed.
    bool sentence;
  };
  // Pairs chosen close to each other: "Unpack:" opens statements, yet a colon alone makes none,
  // and "is" counts in the server's line but not inside the quoted name.
  const std::vector<CutCase> cases = {
      {QStringLiteral("Unpack: \u201Choliday.zip.001\u201D does not start like an archive"), true},
      {QStringLiteral("Unpack: it needs more memory than an unpacker may take"), true},
      {QStringLiteral("2 of 8 connections (the server is full)"), true},
      {QStringLiteral("Holiday pictures from the lake at dawn, by year"), false},
      {QStringLiteral("This Is the Holiday Set of the Summer"), false},
      {QStringLiteral("News server Stand-in News ready (127.0.0.1:119)"), false},
      // A verb inside a quoted name is the name's.
      {QStringLiteral("Downloads of \u201CWhat is left of the summer\u201D and more"), false},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const QStringList lines = found(
        [&c] {
          auto* view = new QWidget;
          auto* label = new ElidedLabel(view);
          label->setText(c.text);
          // A text added to the cases must be too long for these 150 points. A name that fits
          // gives no finding either, so its case would pass without having been put to the
          // question.
          label->setGeometry(10, 10, 150, 20);
          return view;
        },
        {300, 60});
    // A name cut with its whole in the tool tip is no finding; a sentence cut is one.
    const QString all = lines.join(QStringLiteral("\n"));
    if (c.sentence) {
      // Here too the count is asserted first, as front() needs an entry.
      ASSERT_EQ(lines.size(), 1) << all.toStdString();
      EXPECT_TRUE(lines.front().contains(QStringLiteral(": cuts a sentence to \u201C"))) << all.toStdString();
    } else {
      EXPECT_TRUE(lines.isEmpty()) << all.toStdString();
    }
  }
}

// The rows of a list painted by a delegate: each text as painted against its room; a name
// that gives way passes only with its whole in the row's tool tip, never cut to a stub; a
// sentence never; a text cut although it fits never; a row that runs into the next is cut.
TEST_F(LayoutCheckTest, PaintedRowsFitTheirTextsUnlessANameGivesWay) {
  const QString name = QStringLiteral("Holiday pictures of the lake");
  // Hides the file's own `sentence` within this test. With its full stop it may not be cut, even
  // in a text that is allowed to give way.
  const QString sentence = QStringLiteral("Some parts were missing on the server.");
  // Named outright, because the same font has to be used to cut a text, to set its room's height
  // and to tell the check what it was painted in.
  const QFont font(QStringLiteral("DejaVu Sans"), 10);
  using Text = ::plimsa::ui::PaintedTexts::Text;
  // The text in a room of `width` points at the row's left, cut in the middle by the check's
  // own measure, or as `shown` says.
  const auto line = [font](QString whole, int width, bool givesWay, std::optional<QString> shown = std::nullopt) {
    // Everything is copied in, the font too, as the function is kept by a delegate and called long
    // after line() has returned.
    return [=](const QStyleOptionViewItem& option, const QModelIndex&) {
      // The room starts 4 points in and 2 down from the cell's corner and is one line high, so it
      // lies well inside a 40-point row. Only `width` decides whether the text fits.
      const QRect room(option.rect.left() + 4, option.rect.top() + 2, width, QFontMetrics(font).height());
      return std::vector<Text>{
          {whole, shown.value_or(elided(whole, QFontMetricsF(font), Qt::ElideMiddle, width)), room, font, false, givesWay}};
    };
  };
  struct PaintedCase {
    const char* name;
    PaintingDelegate::Texts texts;
    // Whether the row gets a tool tip with the whole names in it.
    bool tip;
    // The finding's start without the "QListView: " that the loop puts before it. Empty means that
    // the row must pass.
    QString finding;
  };
  // The same name is taken through its room step by step: 300 points hold it; 120 cut it, which
  // passes only if it gives way and has a tip; 40 leave a stub, which fails even with both.
  const std::vector<PaintedCase> cases = {
      {"a name that fits", line(name, 300, true), false, {}},
      {"a name that gives way with its whole in the tip", line(name, 120, true), true, {}},
      {"a name that gives way without a tip", line(name, 120, true), false,
       QStringLiteral("cuts “Holiday pictures of the lake” to “")},
      {"a name that does not give way", line(name, 120, false), true,
       QStringLiteral("cuts “Holiday pictures of the lake” to “")},
      {"a name cut to a stub", line(name, 40, true), true, QStringLiteral("cuts “Holiday pictures of the lake” to “")},
      {"a sentence cut", line(sentence, 120, true), true, QStringLiteral("cuts “Some parts were missing on the server.”")},
      {"a name cut although it fits", line(QStringLiteral("His folder"), 200, true, QStringLiteral("His \u2026lder")),
       true, QStringLiteral("cuts “His folder” to “His …lder” in row 1 although it fits its 200 points")},
      {"a name painted whole over its room's edge", line(name, 60, true, name), true,
       QStringLiteral("cuts “Holiday pictures of the lake” in row 1: it needs ")},
      {"a note too low for its lines",
       [&](const QStyleOptionViewItem& option, const QModelIndex&) {
         // A room 90 wide and 16 high is about one line, while the sentence needs several at that
         // width. The fifth value is true here and false in line(), as this text runs over more
         // than one line.
         return std::vector<Text>{{sentence, sentence, QRect(option.rect.left(), option.rect.top(), 90, 16), font, true}};
       },
       false, QStringLiteral("cuts “Some parts were missing on the server.” in row 1: its lines need ")},
      {"a text painted outside its cell",
       [&](const QStyleOptionViewItem& option, const QModelIndex&) {
         // bottom() is the last row of points inside the cell, so a cell from 0 to 39 gets its
         // text at 43, wholly below it.
         const QRect below(option.rect.left(), option.rect.bottom() + 4, 200, 16);
         return std::vector<Text>{{QStringLiteral("Done"), QStringLiteral("Done"), below, font}};
       },
       false, QStringLiteral("paints “Done” outside its cell in row 1")},
  };
  for (const PaintedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList lines = found(
        [&c] {
          auto* view = new QListView;
          auto* model = new QStandardItemModel(view);
          auto* item = new QStandardItem(QStringLiteral("row"));
          // Both names the cases use stand in the tip, each on a line of its own, so a name has to
          // be found among others and need not be the whole tip.
          if (c.tip) item->setToolTip(plainToolTip(QStringLiteral("Holiday pictures of the lake\nHis folder")));
          model->appendRow(item);
          view->setModel(model);
          // setItemDelegate takes no ownership, so the view is made the delegate's parent. One row
          // of 40 points has no next row to run into.
          view->setItemDelegate(new PaintingDelegate(c.texts, std::make_shared<const int>(40), view));
          return static_cast<QWidget*>(view);
        },
        {420, 120});
    if (c.finding.isEmpty()) {
      EXPECT_TRUE(lines.isEmpty()) << lines.join(QStringLiteral("\n")).toStdString();
    } else {
      // The shown texts are the delegate's, so the item's own "row" does not turn up in a finding.
      ASSERT_EQ(lines.size(), 1) << lines.join(QStringLiteral("\n")).toStdString();
      EXPECT_TRUE(lines.front().startsWith(QStringLiteral("QListView: ") + c.finding)) << lines.front().toStdString();
    }
  }
  // Rows whose delegate asks for more height than the list gave them (their content grew
  // after the list laid them out).
  auto height = std::make_shared<int>(24);
  // Built here and not through found(), because the height has to change between laying out and
  // checking, and found() does both in one go.
  auto* view = new QListView;
  auto* model = new QStandardItemModel(view);
  model->appendRow(new QStandardItem(QStringLiteral("row")));
  model->appendRow(new QStandardItem(QStringLiteral("next")));
  view->setModel(model);
  // The delegate takes a read-only share of the height; the test keeps the writable one.
  view->setItemDelegate(new PaintingDelegate(line(name, 300, true), height, view));
  const auto host = SnapshotDrawing::host(view, {420, 120}, snapshotAppearances[0], true);
  QCoreApplication::processEvents();
  SnapshotDrawing::layOut(host.get());
  // Makes the list place its rows now, at 24 points each, so that no later layout is still waiting
  // to take up the new height.
  view->doItemsLayout();
  // The ground for the figure below: if the rows were not 24 high to begin with, 16 points would
  // mean nothing.
  ASSERT_EQ(view->visualRect(model->index(0, 0)).height(), 24);
  *height = 40;
  QStringList grown;
  for (const LayoutFinding& finding : LayoutCheck::findings(host.get())) grown << finding.widget + ": " + finding.fault;
  // 40 points asked for less 24 given is 16. Rows are counted from 1 in findings, and the last row
  // is not reported, as there is none after it to run into. The name fits its 300 points, so the
  // list is compared whole.
  EXPECT_EQ(grown, QStringList{QStringLiteral("QListView: cuts row 1: it runs 16 points into row 2")});
}

// A selected row drawn by a widget of its own: in the label's colour it does not read on the
// light look's accent; in the selection's text colour it reads in both looks.
TEST_F(LayoutCheckTest, ASelectedRowReadsAgainstTheSelection) {
  // Gives a maker, as the table test does. The choice is whether the selected row's label takes
  // the selection's text colour.
  const auto list = [](bool selectedColour) {
    return [selectedColour]() -> QWidget* {
      auto* view = new QListWidget;
      for (const char* name : {"alt.binaries.pictures", "alt.binaries.sounds"}) {
        auto* item = new QListWidgetItem(view);
        // An item does not take its size from the widget set on it, so the row's height is stated
        // here.
        item->setSizeHint(QSize(200, 24));
        // The item itself has no text, so nothing is painted beneath the label.
        view->setItemWidget(item, new QLabel(QString::fromUtf8(name)));
      }
      view->setCurrentRow(0);
      // A label draws in WindowText unless told otherwise, and the list does not change that when
      // a row is selected. It has to follow the setItemWidget calls, before which there is no
      // widget to fetch.
      if (selectedColour) view->itemWidget(view->item(0))->setForegroundRole(QPalette::HighlightedText);
      return static_cast<QWidget*>(view);
    };
  };
  const QStringList light = found(list(false), {240, 120}, false);
  // One finding for two rows: the second is not selected, so its label stands on the list's usual
  // background and reads there.
  ASSERT_EQ(light.size(), 1) << light.join(QStringLiteral("\n")).toStdString();
  // Anything from 3 up to 4 is matched, which is under the 4.5 that text of ordinary size needs.
  EXPECT_TRUE(light.front().startsWith(QStringLiteral("QLabel “alt.binaries.pictures”: its text has a contrast of 3.")))
      << light.front().toStdString();
  for (const bool dark : {false, true}) {
    const QStringList right = found(list(true), {240, 120}, dark);
    EXPECT_TRUE(right.isEmpty()) << right.join(QStringLiteral("\n")).toStdString();
  }
}

// The centre's message screens at the window's least and a large size: every sentence whole.
TEST_F(LayoutCheckTest, CentreScreensShowTheirWholeSentences) {
  // Two kinds of screen are tried: a message with a title, a long description and a button, and a
  // progress screen with a spinner and two lines. Both have a sentence too long for one line at
  // 420 points, so wrapping is put to use.
  CenterScreen screen;
  screen.look = CenterScreen::Look::message;
  screen.symbol = "server.rack";
  screen.title = "Choose a group";
  screen.description = "Pick a group in the sidebar to see its sets, or add one with the button below. Its newest "
                       "headers are fetched when you press Update.";
  screen.buttons = {{"Add Group…", CenterScreen::Action::addGroup, true, ""}};
  CenterScreen progress;
  progress.look = CenterScreen::Look::progress;
  progress.indicator = CenterScreen::Indicator::spinner;
  progress.lines = {{"Opening your library…", CenterScreen::Style::title3},
                    {"Veldrian is opening its list of headers. A large list takes a few seconds.",
                     CenterScreen::Style::secondary}};
  // Three sizes, two looks and two screens make twelve views. The middle size is also that of the
  // first fault case, where a centred sentence was cut.
  for (const QSize size : {QSize(420, 300), QSize(900, 420), QSize(1400, 900)}) {
    for (const bool dark : {false, true}) {
      for (const CenterScreen& shown : {screen, progress}) {
        // The maker holds its own copy of the screen, and a new view is made from it for each size
        // and look.
        const QStringList lines = found([shown] { return static_cast<QWidget*>(new CenterScreenView(shown)); }, size, dark);
        EXPECT_TRUE(lines.isEmpty()) << size.width() << " × " << size.height() << ": "
                                     << lines.join(QStringLiteral("\n")).toStdString();
      }
    }
  }
}

TEST_F(LayoutCheckTest, WindowTitlesCarryTheProductsName) {
  // The display name belongs to the whole process, not to a window, so it is kept here and put
  // back at the end for the tests that run later.
  const QString before = QGuiApplication::applicationDisplayName();
  // Unset, the display name is the program file's name.
  QGuiApplication::setApplicationDisplayName(QStringLiteral("veldrian"));
  // No view is passed: the finding is about the application itself, which is why it is not among
  // the table's fault cases.
  const auto unset = LayoutCheck::displayNameFinding();
  ASSERT_TRUE(unset.has_value());
  EXPECT_EQ(unset->fault, QStringLiteral("window titles read “veldrian”: the product's display name is not set"));
  // Differs from the name above by its first letter alone, so upper and lower case have to be told
  // apart.
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Veldrian"));
  EXPECT_FALSE(LayoutCheck::displayNameFinding().has_value());
  QGuiApplication::setApplicationDisplayName(before);
}

// A plain TEST without the fixture: the ratios are worked out from colours and need neither a
// widget nor the snapshot look.
TEST(LayoutCheckContrastTest, RatiosFollowTheRelativeLuminance) {
  // The lighter luminance over the darker, each with 0.05 added: (1 + 0.05) / (0 + 0.05) = 21, the
  // greatest there is. Two equal colours give 1, the least.
  EXPECT_NEAR(LayoutCheck::contrast(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(LayoutCheck::contrast(Qt::white, Qt::white), 1.0, 1e-9);
  // Pure blue has a luminance of 0.0722 and this grey about 0.013, so 0.1222 / 0.063 is about
  // 1.94, inside the 0.05 allowed. This is why the blue link's case expects a contrast starting
  // with "1.".
  EXPECT_NEAR(LayoutCheck::contrast(QColor(0, 0, 255), QColor(30, 30, 30)), 1.9, 0.05);
  // Ordinary text needs 4.5; large text, from 18 points or from 14 in bold, gets by with 3.
  EXPECT_EQ(LayoutCheck::leastContrast(10, false), 4.5);
  EXPECT_EQ(LayoutCheck::leastContrast(14, true), 3.0);
  EXPECT_EQ(LayoutCheck::leastContrast(18, false), 3.0);
}

}  // namespace
}  // namespace plimsa::ui::test
