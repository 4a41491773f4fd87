// The date sheets offscreen over a started model on the built-in server: the days a date
// fetch asks for in either order, the month sheet's first values and bounds, Clear Older
// closing before its removal runs, and the list's limits the list-dates sheet sets.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "ui/model/LocaleScope.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/views/sheets/DateSheets.h"
#include "ui/views/ViewTest.h"

namespace plimsa::ui::test {
namespace {

// Drives the date sheets the way a user does: builds one over the running model, changes its
// pickers, clicks a button found by its caption, then reads what the model or the engine made of
// it. The fixture holds one sheet at a time; opening another replaces it, while the count of
// closings runs on through the whole test. Posted work is settled after a sheet is built and again
// before the base fixture goes down. The two plain tests open no sheet and check the static date
// arithmetic by itself.
class DateSheetsTest : public ViewTest {
 protected:
  // The sheet was built over the model, so it is destroyed, and what that leaves in the event
  // queue is settled, before the base class takes its own state down.
  void TearDown() override {
    sheet.reset();
    settle();
    ViewTest::TearDown();
  }


  template <class Sheet>
  Sheet& open() {
    // The new sheet is built before the move below destroys the one held until now, so both exist
    // for a moment. The reference returned is good until the next open() or sheet.reset().
    auto made = std::make_unique<Sheet>(model, nullptr);
    Sheet& shown = *made;
    sheet = std::move(made);
    QObject::connect(sheet.get(), &QDialog::finished, [this] { ++closed; });
    settle();
    return shown;
  }

  void press(const QString& text) {
    // Captions are matched in full and the first match wins. QPushButton::click() does nothing on
    // a disabled button, so a press without effect reports no failure here; the tests check
    // isEnabled() or the closed count around it.
    for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
      if (button->text() == text) {
        button->click();
        return;
      }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
  }

  std::unique_ptr<SheetDialog> sheet;
  // Not set back between sheets: a second closing in the same test brings it to 2.
  int closed = 0;
};

TEST(SheetDatesTest, ADayIsWholeAndTheOrderOfTheDatesDoesNotMatter) {
  const auto calendar = DateCalendar::current();
  const QDate first(2024, 3, 1);
  const QDate tenth(2024, 3, 10);
  const auto one = AppModel::dateRangeOf(SheetDates::secondsOf(first), SheetDates::secondsOf(first), calendar);
  ASSERT_TRUE(one);
  // Both ends belong to the range, hence the + 1: its last second is the first plus 86,399. The
  // length holds for a day without a clock change; one with a change would have 82,800 or 90,000
  // seconds.
  EXPECT_EQ(one->second - one->first + 1, 86'400) << "one picked day is one whole day";
  EXPECT_EQ(AppModel::dateRangeOf(SheetDates::secondsOf(tenth), SheetDates::secondsOf(first), calendar),
            AppModel::dateRangeOf(SheetDates::secondsOf(first), SheetDates::secondsOf(tenth), calendar));
  EXPECT_EQ(SheetDates::dayOf(SheetDates::secondsOf(tenth)), tenth);
}

TEST_F(DateSheetsTest, FetchDatesFetchesTheSameDaysWhicheverComesFirst) {
  auto& m = started();
  const auto id = shownGroup("alt.binaries.dated");
  auto& dates = open<FetchDatesSheet>();
  EXPECT_EQ(dates.from()->date(), QDate::currentDate().addDays(-30));
  EXPECT_EQ(dates.to()->date(), QDate::currentDate());
  EXPECT_EQ(dates.from()->displayFormat().contains(QLatin1Char('h')), false) << "dates only";
  // Every post is of the last hour: tomorrow back to a week ago holds them all.
  dates.from()->setDate(QDate::currentDate().addDays(1));
  // From is now later than To. Read literally the range would be empty, so the posts are reached
  // only if the two days are put in order first.
  dates.to()->setDate(QDate::currentDate().addDays(-7));
  ASSERT_TRUE(dates.fetchButton()->isEnabled());
  press(QStringLiteral("Fetch"));
  EXPECT_EQ(closed, 1);
  // The sheet is closed while the fetch may still be under way, so the totals are read only after
  // this wait.
  run(m.waitForAllRefreshes());
  EXPECT_EQ(run(engine().ingestTotals(id)).asked, 40);
}

// A date is typed as well as picked: a click on the day, the month or the year of the field,
// in the computer's own way of writing a date, and the figures typed then give that date.
TEST_F(DateSheetsTest, TheDatesTakeTypedDaysMonthsAndYears) {
  const QLocale before;
  started();
  struct Case {
    const char* locale;
    // The figures clicked on in the field showing 10 March 2024, and those typed there.
    const char* clicked;
    const char* typed;
    QDate expected;
  };
  // Each row changes one section and keeps the other two: in en_US, 11 typed over the 3 turns 10
  // March 2024 into 10 November 2024. Where the year shows two figures, two are typed and 19 gives
  // 2019; en_GB shows four and takes 1999.
  const Case cases[] = {
      {"en_US", "10", "15", QDate(2024, 3, 15)},   {"en_US", "3", "11", QDate(2024, 11, 10)},
      {"en_US", "24", "19", QDate(2019, 3, 10)},   {"de_DE", "10", "27", QDate(2024, 3, 27)},
      {"de_DE", "03", "12", QDate(2024, 12, 10)},  {"en_GB", "10", "09", QDate(2024, 3, 9)},
      {"en_GB", "2024", "1999", QDate(1999, 3, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " typed " + c.typed + " over " + c.clicked);
    // A new default reaches only QLocale objects made afterwards, so it is set before the sheet is
    // built.
    QLocale::setDefault(QLocale(QString::fromUtf8(c.locale)));
    auto& dates = open<FetchDatesSheet>();
    dates.show();
    settle();
    QDateEdit* from = dates.from();
    from->setDate(QDate(2024, 3, 10));
    auto* line = from->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    // The place inside the clicked figures, found as the field finds a click's place.
    const int inside = static_cast<int>(from->text().indexOf(QString::fromUtf8(c.clicked))) + 1;
    // indexOf() gives -1 for figures that are not shown, which the + 1 turns into 0, and this
    // stops there. In a field reading 3/10/24 the figures 10 start at 2, so the place is 3,
    // between the 1 and the 0.
    ASSERT_GT(inside, 0) << from->text().toStdString();
    std::optional<QPoint> point;
    // Tries one pixel column after another at half height until one maps to that cursor place, so
    // the click depends on no font width or margin.
    for (int x = 0; x < line->width() && !point; ++x) {
      if (line->cursorPositionAt(QPoint(x, line->height() / 2)) == inside) point = QPoint(x, line->height() / 2);
    }
    ASSERT_TRUE(point);
    QTest::mouseClick(line, Qt::LeftButton, {}, *point);
    settle();
    QTest::keyClicks(from, QString::fromUtf8(c.typed));
    QTest::keyClick(from, Qt::Key_Tab);
    settle();
    EXPECT_EQ(from->date(), c.expected) << from->text().toStdString();
    // Destroyed before the next turn changes the locale, so no sheet lives through two cases.
    sheet.reset();
    settle();
  }
  QLocale::setDefault(before);
}

TEST_F(DateSheetsTest, GoToDateOpensOnJanuary2010WithinItsYears) {
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  started();
  auto& go = open<GoToDateSheet>();
  EXPECT_EQ(go.month()->count(), 12);
  EXPECT_EQ(go.month()->currentText(), "January");
  EXPECT_EQ(go.month()->itemText(11), "December");
  EXPECT_EQ(go.year()->value(), 2010);
  EXPECT_EQ(go.year()->text(), "Year 2010");
  // QSpinBox::setValue() clamps instead of refusing, so 1900 and 3000 bring out the bounds 1980
  // and 2100.
  go.year()->setValue(1900);
  EXPECT_EQ(go.year()->value(), 1980);
  go.year()->setValue(3000);
  EXPECT_EQ(go.year()->value(), 2100);
  EXPECT_FALSE(go.goButton()->isEnabled()) << "no group: nothing may be fetched";
  press(QStringLiteral("Cancel"));
  EXPECT_EQ(closed, 1) << "Cancel works while Go is off";
  // Opened again, it starts over.
  auto& again = open<GoToDateSheet>();
  // The sheet before was left at 2100, so 2010 shows that the year is not carried over.
  EXPECT_EQ(again.year()->value(), 2010);
  EXPECT_EQ(again.month()->currentIndex(), 0);
  QLocale::setDefault(before);
}

TEST_F(DateSheetsTest, RemoveClosesTheSheetBeforeTheRemovalRuns) {
  LocaleScope english("en_US");
  auto& m = started();
  auto& off = open<ClearOlderSheet>();
  EXPECT_FALSE(off.removeButton()->isEnabled()) << "no group: nothing to clear";
  EXPECT_FALSE(off.removeButton()->isDefault()) << "Return never removes";
  // Destroyed without being closed, so it adds nothing to the count, and the 1 expected below
  // belongs to the second sheet alone.
  sheet.reset();

  shownGroup("alt.binaries.clearing");
  m.update();
  run(m.waitForAllRefreshes());
  run(m.setViewMode(GroupViewMode::list));
  ASSERT_TRUE(m.canClearOlder());
  auto& clear = open<ClearOlderSheet>();
  EXPECT_EQ(clear.day()->date(), QDate::currentDate().addDays(-365));
  clear.day()->setDate(QDate(2001, 1, 1));
  ASSERT_TRUE(clear.removeButton()->isEnabled());
  press(QStringLiteral("Remove"));
  EXPECT_EQ(closed, 1) << "closed at once";
  // Nothing may run the event loop between the press and this check: a settle() here could let the
  // removal end and set the flash.
  EXPECT_EQ(m.flash(), std::nullopt) << "the removal has not run yet";
  ASSERT_TRUE(loop.until([&] { return m.flash() == "Nothing older was stored."; }, "the removal to end"));
}

TEST(ListDatesLimitsTest, TheEarlierDateIsTheLowerLimitWhicheverPickerHoldsIt) {
  const QDate tenth(2024, 3, 10);
  const QDate first(2024, 3, 1);
  using Limits = ListDatesSheet::Limits;
  // The switches decide which limits exist, while both pickers supply days even when off. From
  // holds the 10th and To the 1st, so the lower limit is the 1st; with only To on, the upper limit
  // is the 10th.
  EXPECT_EQ(ListDatesSheet::limitsOf(true, tenth, false, first), (Limits{SheetDates::secondsOf(first), std::nullopt}))
      << "only From on: the earlier of both pickers";
  EXPECT_EQ(ListDatesSheet::limitsOf(false, tenth, true, first), (Limits{std::nullopt, SheetDates::secondsOf(tenth)}));
  EXPECT_EQ(ListDatesSheet::limitsOf(true, tenth, true, first),
            (Limits{SheetDates::secondsOf(first), SheetDates::secondsOf(tenth)}));
  EXPECT_EQ(ListDatesSheet::limitsOf(false, tenth, false, first), Limits{});
}

TEST_F(DateSheetsTest, ListDatesOpensOnTheListsLimitsAndAllDatesClearsThem) {
  auto& m = started();
  shownGroup("alt.binaries.listed");
  const QDate may(2024, 5, 5);
  // Set before the sheet is opened, since the sheet takes its switches and days from the browser's
  // limits as it opens.
  m.browser()->dateFrom.set(SheetDates::secondsOf(may));
  auto& limits = open<ListDatesSheet>();
  EXPECT_TRUE(limits.useFrom()->isChecked());
  EXPECT_EQ(limits.from()->date(), may);
  EXPECT_TRUE(limits.from()->isEnabled());
  EXPECT_FALSE(limits.useTo()->isChecked());
  EXPECT_FALSE(limits.to()->isEnabled());
  EXPECT_TRUE(limits.showButton()->isDefault());

  // Show with From alone: the earlier of the pickers is the lower limit.
  limits.to()->setDate(QDate(2024, 5, 1));
  press(QStringLiteral("Show"));
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(m.browser()->dateFrom.peek(), SheetDates::secondsOf(QDate(2024, 5, 1)));
  EXPECT_EQ(m.browser()->dateTo.peek(), std::nullopt);
  settle();

  // Show left 1 May as the lower limit; with an upper one added, All Dates has both to clear.
  m.browser()->dateTo.set(SheetDates::secondsOf(QDate(2024, 6, 1)));
  open<ListDatesSheet>();
  press(QStringLiteral("All Dates"));
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(m.browser()->dateFrom.peek(), std::nullopt);
  EXPECT_EQ(m.browser()->dateTo.peek(), std::nullopt);
  settle();
}

}  // namespace
}  // namespace plimsa::ui::test
