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
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QTableView>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <string>

#include "ui/views/ElidedLabel.h"
#include "ui/views/LayoutCheck.h"
#include "ui/views/SnapshotDrawing.h"
#include "ui/views/WidgetApp.h"
#include "ui/views/WrappedLabel.h"
#include "ui/views/center/CenterScreenView.h"

namespace plimsa::ui::test {
namespace {

// Builds small widget trees, lays them out in a host of a given size and compares what LayoutCheck
// says about them with the expected words. The view tests hand a function that makes the view to
// `found`, which settles the layout and turns the findings into strings, so tests compare text and
// counts and hold no widgets. The table of cases pairs a faulty view with a right one. Tables,
// lists with row widgets and the centre's screens have tests of their own. The last two tests call
// LayoutCheck directly, without a view.
const QString sentence = QStringLiteral("No server is switched on. Add one in Settings, or switch one on there.");

// Holds the pictures' look for the length of one test, so text widths and colours are measured
// under the same style throughout it.
class LayoutCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application comes first: Qt's widgets, fonts and styles need one before they can be
    // used.
    widgetApplication();
    look_ = std::make_unique<SnapshotLook>();
  }
  void TearDown() override { look_.reset(); }

  // The findings of `make`'s view in a host of `size`, in the light or the dark look, as
  // "widget: fault" lines.
  static QStringList found(const std::function<QWidget*()>& make, QSize size, bool dark = false) {
    // `make` runs once per call, so each size and look gets a fresh view. The look is picked by
    // index, 0 for light and 1 for dark. The host lives until this function returns, which is why
    // only strings leave it.
    const auto host = SnapshotDrawing::host(make(), size, snapshotAppearances[dark ? 1 : 0], true);
    // As a picture is taken: the views' posted work (scroll ranges, a list's row widgets) runs first.
    QCoreApplication::processEvents();
    // Laid out once more after the events, since the work they ran may have changed ranges and
    // sizes, and the check goes by the geometry it finds.
    SnapshotDrawing::layOut(host.get());
    QStringList lines;
    // One string per finding, so the size of the list is the number of faults and an empty list
    // means none.
    for (const LayoutFinding& finding : LayoutCheck::findings(host.get())) lines << finding.widget + ": " + finding.fault;
    return lines;
  }

  // Makes a plain QLabel that wraps, owned by `parent`. It stands for the faulty way; the right
  // view of the same case uses WrappedLabel.
  static QLabel* wrapped(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
  }

 private:
  std::unique_ptr<SnapshotLook> look_;
};

// A pair of views: one with the fault, one without; the finding's widget and fault's start.
struct FaultCase {
  // Goes into the trace of a failure, to tell which case of the loop it came from.
  const char* name;
  std::function<QWidget*()> faulty;
  std::function<QWidget*()> right;
  // The host's size, the same for both views, so only the way they are built can make the
  // difference.
  QSize size;
  bool dark;
  // Joined to `fault` with ": " and compared with the start of the finding. A case can therefore
  // stop before a measured number, as "cuts its text: it needs" does, and need not know the font's
  // exact widths.
  QString widget;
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
         // The alignment makes the layout place the label at a size the label asks for, instead of
         // stretching it over the column's 900 points.
         column->addWidget(label, 0, Qt::AlignHCenter);
         column->addStretch(1);
         return view;
       },
       [] {
         auto* view = new QWidget;
         auto* column = new QVBoxLayout(view);
         column->addStretch(1);
         // The column, stretches, alignment and widest width are those of the faulty view; only
         // the label's class differs.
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
         // The view has no layout, so this geometry stays as set: 40 points for a text that needs
         // more.
         label->setGeometry(10, 10, 40, 20);
         return view;
       },
       [] {
         auto* view = new QWidget;
         auto* label = new QLabel(QStringLiteral("about 696 KB"), view);
         // The width comes from the label's own size hint, so the text fits whatever the font
         // measures.
         label->setGeometry(10, 10, label->sizeHint().width(), 20);
         return view;
       },
       {200, 60}, false, QStringLiteral("QLabel “about 696 KB”"), QStringLiteral("cuts its text: it needs")},
      {"a dialog's button below its edge",
       [] {
         auto* view = new QWidget;
         auto* button = new QPushButton(QStringLiteral("Combine"), view);
         // The button's bottom is at 90 + 30 = 120, past the view's height of 100. The right view
         // puts it at 60, where it ends at 90.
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
         label->setText(QStringLiteral("Added to Downloads: “Broken.Set.Two.”"));
         // 120 points are too few for the whole text, so the label shortens it. The right view's
         // 380 points hold it whole.
         label->setGeometry(10, 10, 120, 20);
         return view;
       },
       [] {
         auto* view = new QWidget;
         auto* label = new ElidedLabel(view);
         label->setText(QStringLiteral("Added to Downloads: “Broken.Set.Two.”"));
         label->setGeometry(10, 10, 380, 20);
         return view;
       },
       {400, 60}, false, QStringLiteral("ElidedLabel “Added to Downloads: “Broken.Set.Two.””"),
       QStringLiteral("cuts a sentence to “Added")},
      {"a name cut to a stub",
       [] {
         auto* view = new QWidget;
         // A name is judged by how much of it is left: at 40 points hardly any is, while 110
         // points must pass.
         auto* label = new ElidedLabel(view, Qt::ElideMiddle);
         label->setText(QStringLiteral("His folder of pictures"));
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
      {"a widget over its sibling",
       [] {
         // The label covers 10 to 90 across and the button 40 to 120, so they share 50 points. The
         // button is made later and so lies on top, which is why the finding names it and not the
         // label.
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
         // The geometry is the same as in the faulty view; this mark alone makes the overlap
         // allowed.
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
         // 8 lies within a spin box's default range of 0 to 99, so it is kept and matches the
         // label's text beside it.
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
         content->setMinimumWidth(500);
         area->setWidget(content);
         // A resizable area fits its content to the viewport, but not below the content's least
         // width. 500 points in a host of 300 therefore leave a range to scroll, while 200 leave
         // none.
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
         // With the bar switched off the same 500 points cannot be scrolled to by a bar, so the
         // fault is expected as a cut and no longer as sideways scrolling.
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
         // A flat button paints no face of its own while it is not pressed, so its text stands on
         // the view's dark background.
         link->setFlat(true);
         QPalette palette = link->palette();
         palette.setColor(QPalette::ButtonText, QColor(0, 0, 255));
         // `palette` is a copy; the new colour counts only once it is set back on the button.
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
      {"a field too low for its line",
       [] {
         auto* view = new QWidget;
         (new QLineEdit(QStringLiteral("Holiday"), view))->setGeometry(10, 10, 150, 12);
         return view;
       },
       [] {
         auto* view = new QWidget;
         auto* field = new QLineEdit(QStringLiteral("Holiday"), view);
         // The field's own size hint gives a height that holds its line; the faulty view forces 12
         // points.
         field->setGeometry(10, 10, 150, field->sizeHint().height());
         return view;
       },
       {200, 60}, false, QStringLiteral("QLineEdit “Holiday”"), QStringLiteral("is 12 high for its line of")},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList faulty = found(c.faulty, c.size, c.dark);
    // Exactly one finding: a second would mean that the small view shows a fault it was not made
    // for. The assertion also keeps `front` from being called on an empty list, and its failure
    // ends the test before the later cases.
    ASSERT_EQ(faulty.size(), 1) << faulty.join(QStringLiteral("\n")).toStdString();
    EXPECT_TRUE(faulty.front().startsWith(c.widget + ": " + c.fault)) << faulty.front().toStdString();
    const QStringList right = found(c.right, c.size, c.dark);
    EXPECT_TRUE(right.isEmpty()) << right.join(QStringLiteral("\n")).toStdString();
  }
}

// A table's cut heading and cut cell; a column that gives way on purpose is passed over.
TEST_F(LayoutCheckTest, TablesFitTheirHeadingsAndCellsUnlessAColumnGivesWay) {
  // Returns a function that makes the table. `width` sets the second column and twice that the
  // third; the first stays at 120, too narrow for its long names.
  const auto table = [](int width, bool nameGivesWay) {
    // Both values are captured by copy, since the inner function is called after the outer one has
    // returned.
    return [width, nameGivesWay]() -> QWidget* {
      auto* view = new QTableView;
      // The view is the model's parent and deletes it; `setModel` alone would not take ownership.
      auto* model = new QStandardItemModel(2, 3, view);
      model->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Files / Par"), QStringLiteral("Date")});
      for (int row = 0; row < 2; ++row) {
        model->setItem(row, 0, new QStandardItem(QStringLiteral("Alice in the holiday pictures, part %1").arg(row)));
        model->setItem(row, 1, new QStandardItem(QStringLiteral("12 / 3")));
        model->setItem(row, 2, new QStandardItem(QStringLiteral("Dec 17, 2026 at 10:41 PM")));
      }
      // The model is set before the sections are sized, because a header has no sections to resize
      // until it has a model.
      view->setModel(model);
      view->verticalHeader()->hide();
      view->horizontalHeader()->resizeSection(0, 120);
      view->horizontalHeader()->resizeSection(1, width);
      view->horizontalHeader()->resizeSection(2, width * 2);
      if (nameGivesWay) LayoutCheck::markElidingColumn(view, 0);
      return static_cast<QWidget*>(view);
    };
  };
  // The columns are 120, 50 and 100 points, 270 together in a host of 600, so no sideways
  // scrolling adds a finding. Two are left: the second heading and the dates. Both rows hold the
  // same cut date, yet the column counts once.
  const QStringList narrow = found(table(50, true), {600, 200});
  EXPECT_EQ(narrow.size(), 2) << narrow.join(QStringLiteral("\n")).toStdString();
  EXPECT_TRUE(narrow.filter(QStringLiteral("cuts the heading “Files / Par”")).size() == 1);
  EXPECT_TRUE(narrow.filter(QStringLiteral("cuts “Dec 17, 2026 at 10:41 PM” in the column “Date”")).size() == 1);
  // In the same 50 points the short cells fit although their heading does not, so headings and
  // cells are judged apart.
  EXPECT_TRUE(narrow.filter(QStringLiteral("cuts “12 / 3”")).isEmpty());
  const QStringList wide = found(table(110, true), {600, 200});
  EXPECT_TRUE(wide.isEmpty()) << wide.join(QStringLiteral("\n")).toStdString();
  // The widths are those of the run without findings, 120, 110 and 220. Only the mark on the first
  // column is gone, and its cut names now count, once for both rows.
  const QStringList names = found(table(110, false), {600, 200});
  ASSERT_EQ(names.size(), 1) << names.join(QStringLiteral("\n")).toStdString();
  EXPECT_TRUE(names.front().contains(QStringLiteral("in the column “Name”")));
}

// A selected row drawn by a widget of its own: in the label's colour it does not read on the
// light look's accent; in the selection's text colour it reads in both looks.
TEST_F(LayoutCheckTest, ASelectedRowReadsAgainstTheSelection) {
  // Returns a function that makes a list of two rows, the first selected. `selectedColour` says
  // whether that row's label takes the selection's text colour.
  const auto list = [](bool selectedColour) {
    return [selectedColour]() -> QWidget* {
      auto* view = new QListWidget;
      for (const char* name : {"alt.binaries.pictures", "alt.binaries.sounds"}) {
        auto* item = new QListWidgetItem(view);
        // The item has no text to take a size from, so its row's size is given here.
        item->setSizeHint(QSize(200, 24));
        view->setItemWidget(item, new QLabel(QString::fromUtf8(name)));
      }
      view->setCurrentRow(0);
      // A label set as a row's widget does not follow the selection by itself; it paints with its
      // own foreground role. Only row 0 changes, since row 1 lies on the list's plain background.
      if (selectedColour) view->itemWidget(view->item(0))->setForegroundRole(QPalette::HighlightedText);
      return static_cast<QWidget*>(view);
    };
  };
  const QStringList light = found(list(false), {240, 120}, false);
  ASSERT_EQ(light.size(), 1) << light.join(QStringLiteral("\n")).toStdString();
  // The text stops after "3." to leave the decimals open. A contrast of 3 and a bit is still a
  // fault here because small regular text needs 4.5.
  EXPECT_TRUE(light.front().startsWith(QStringLiteral("QLabel “alt.binaries.pictures”: its text has a contrast of 3.")))
      << light.front().toStdString();
  for (const bool dark : {false, true}) {
    const QStringList right = found(list(true), {240, 120}, dark);
    EXPECT_TRUE(right.isEmpty()) << right.join(QStringLiteral("\n")).toStdString();
  }
}

// The centre's message screens at the window's least and a large size: every sentence whole.
TEST_F(LayoutCheckTest, CentreScreensShowTheirWholeSentences) {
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
  // Three sizes, two looks and two screens make twelve layouts, and none may have a finding.
  for (const QSize size : {QSize(420, 300), QSize(900, 420), QSize(1400, 900)}) {
    for (const bool dark : {false, true}) {
      for (const CenterScreen& shown : {screen, progress}) {
        // `shown` is captured by copy, and a new view is made from it for each layout.
        const QStringList lines = found([shown] { return static_cast<QWidget*>(new CenterScreenView(shown)); }, size, dark);
        EXPECT_TRUE(lines.isEmpty()) << size.width() << " × " << size.height() << ": "
                                     << lines.join(QStringLiteral("\n")).toStdString();
      }
    }
  }
}

TEST_F(LayoutCheckTest, WindowTitlesCarryTheProductsName) {
  // The display name belongs to the whole application, so the old one is kept here and put back in
  // the last line.
  const QString before = QGuiApplication::applicationDisplayName();
  // Unset, the display name is the program file's name.
  QGuiApplication::setApplicationDisplayName(QStringLiteral("veldrian"));
  const auto unset = LayoutCheck::displayNameFinding();
  ASSERT_TRUE(unset.has_value());
  // The name is not empty here, yet it counts as not set: it differs from the accepted one below
  // only in its small first letter.
  EXPECT_EQ(unset->fault, QStringLiteral("window titles read “veldrian”: the product's display name is not set"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Veldrian"));
  EXPECT_FALSE(LayoutCheck::displayNameFinding().has_value());
  QGuiApplication::setApplicationDisplayName(before);
}

// Needs no fixture, as it works on colours and numbers alone. The ratio is (lighter + 0.05) /
// (darker + 0.05) over the luminances: black and white give 1.05 / 0.05 = 21, and a colour against
// itself gives 1.
TEST(LayoutCheckContrastTest, RatiosFollowTheRelativeLuminance) {
  EXPECT_NEAR(LayoutCheck::contrast(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(LayoutCheck::contrast(Qt::white, Qt::white), 1.0, 1e-9);
  // Pure blue has a luminance of about 0.072 and the dark grey about 0.013, so the ratio is 0.122
  // / 0.063, about 1.94 and within the 0.05 allowed.
  EXPECT_NEAR(LayoutCheck::contrast(QColor(0, 0, 255), QColor(30, 30, 30)), 1.9, 0.05);
  EXPECT_EQ(LayoutCheck::leastContrast(10, false), 4.5);
  // The lower limit of 3 holds at 14 with the flag set and at 18 without it; at 10 without it the
  // limit is 4.5.
  EXPECT_EQ(LayoutCheck::leastContrast(14, true), 3.0);
  EXPECT_EQ(LayoutCheck::leastContrast(18, false), 3.0);
}

}  // namespace
}  // namespace plimsa::ui::test
