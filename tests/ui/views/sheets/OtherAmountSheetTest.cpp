// The other-amount sheet offscreen over a started model: what typed numbers fetch, the
// group's amount it opens on, "Cancel" storing nothing and "Fetch" off while no fetch may start.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/model/LocaleScope.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/views/sheets/OtherAmountSheet.h"
#include "ui/views/ViewTest.h"

namespace plimsa::ui::test {
namespace {

// Opens the sheet over a model and drives it through its own field, kind box and buttons, then
// compares the amount it would fetch and what the group remembers afterwards. Each sheet takes its
// starting values when it is built, so a test that changes the settings opens a new one. The
// limits on typed numbers are checked on a plain function without a model.
class OtherAmountSheetTest : public ViewTest {
 protected:
  void TearDown() override {
    sheet.reset();
    settle();
    ViewTest::TearDown();
  }


  OtherAmountSheet& open() {
    sheet = std::make_unique<OtherAmountSheet>(model, nullptr);
    settle();
    return *sheet;
  }

  void type(const QString& text) {
    // With everything selected insert() replaces the old number instead of adding to it.
    sheet->field()->selectAll();
    sheet->field()->insert(text);
    emit sheet->field()->textEdited(sheet->field()->text());
  }

  std::unique_ptr<OtherAmountSheet> sheet;
};

TEST(OtherAmountTest, TypedNumbersAreKeptWithinTheirBounds) {
  struct Case {
    bool days;
    std::int64_t typed;
    FetchAmount fetched;
  };
  // Days are kept within 1 and 3,650, and header counts within 1,000 and maxHeaders. So 0 days
  // becomes 1, 10 headers become 1,000, and 60,000,000 passes unchanged.
  const Case cases[] = {
      {true, 0, FetchAmount::days(1)},
      {true, 5000, FetchAmount::days(3650)},
      {true, 30, FetchAmount::days(30)},
      {false, 10, FetchAmount::newest(1000)},
      {false, 60'000'000, FetchAmount::newest(60'000'000)},
      {false, std::numeric_limits<std::int64_t>::max(), FetchAmount::newest(FetchAmount::maxHeaders)},
  };
  for (const auto& c : cases) {
    // The typed number is given for both amounts, so the result shows that the first argument
    // alone picks the kind.
    EXPECT_EQ(OtherAmountSheet::amountOf(c.days, c.typed, c.typed), c.fetched) << c.typed;
  }
}

TEST_F(OtherAmountSheetTest, OpensOnTheGroupsAmountAndTypingFollowsTheLocale) {
  LocaleScope english("en_US");
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  started();
  shownGroup("alt.binaries.other");
  // Index 1 of the kind box is the newest headers and index 0 is days. The stored 250000 appears
  // grouped, as the default QLocale writes it.
  settings->fetchKind.set("newest");
  settings->fetchCount.set(250000);
  open();
  EXPECT_EQ(sheet->kind()->currentIndex(), 1);
  EXPECT_EQ(sheet->field()->text(), "250,000");
  EXPECT_EQ(sheet->amount(), FetchAmount::newest(250000));
  type(QStringLiteral("60,000,000"));
  EXPECT_EQ(sheet->amount(), FetchAmount::newest(60'000'000)) << "not cut to fifty million";
  // Text that is not a number leaves the amount alone, so a half-typed entry cannot turn into some
  // other fetch.
  type(QStringLiteral("ten"));
  EXPECT_EQ(sheet->amount(), FetchAmount::newest(60'000'000)) << "a word keeps the last number";
  // Days have a number of their own: the field changes to 14 and does not carry 60,000,000 over.
  sheet->kind()->setCurrentIndex(0);
  EXPECT_EQ(sheet->field()->text(), "14");
  type(QStringLiteral("0"));
  EXPECT_EQ(sheet->amount(), FetchAmount::days(1));
  settle();
  EXPECT_EQ(sheet->explanation()->text().toStdString(),
            "Veldrian fetches " + fetchAmountText(FetchAmount::days(1)) + " for alt.binaries.other now and remembers "
            "the choice for this group.");
  // Closed before the setting changes, so the next sheet has to read the new value as it opens.
  sheet.reset();

  // A group on everything opens on 14 days.
  settings->fetchKind.set("all");
  open();
  EXPECT_EQ(sheet->amount(), FetchAmount::days(14));
  QLocale::setDefault(before);
}

TEST_F(OtherAmountSheetTest, CancelStoresNothingAndFetchWaitsForAGroup) {
  auto& m = started();
  open();
  // The model is started and only the group is missing, so that alone keeps the button off.
  EXPECT_FALSE(sheet->fetchButton()->isEnabled()) << "no group: nothing may be fetched";
  sheet.reset();

  const auto id = shownGroup("alt.binaries.cancelled");
  open();
  EXPECT_TRUE(sheet->fetchButton()->isEnabled());
  EXPECT_TRUE(sheet->fetchButton()->isDefault());
  bool closed = false;
  QObject::connect(sheet.get(), &QDialog::finished, [&] { closed = true; });
  // The button is found by its text, so the test holds wherever the desktop's button order puts
  // it.
  for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
    if (button->text() == "Cancel") button->click();
  }
  settle();
  EXPECT_TRUE(closed);
  EXPECT_EQ(m.runningRefreshes(), 0u);
  EXPECT_EQ(m.selectedGroup()->fetchAmount, std::nullopt) << "nothing remembered";

  open();
  type(QStringLiteral("3"));
  sheet->fetchButton()->click();
  run(m.waitForAllRefreshes());
  // The groups are read again before the check, so the amount compared is the stored one and not
  // something left in the sheet.
  run(m.reloadGroups());
  EXPECT_EQ(m.selectedGroup()->fetchAmount, FetchAmount::days(3));
  EXPECT_EQ(m.selectedGroup()->id, id);
}

}  // namespace
}  // namespace plimsa::ui::test
