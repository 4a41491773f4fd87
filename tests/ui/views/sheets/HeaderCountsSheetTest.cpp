// The header-counts sheet: nothing counted, the model's sentences once counted, the title
// without a group, and Return closing it.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "ui/model/LocaleScope.h"
#include "ui/views/sheets/HeaderCountsSheet.h"
#include "ui/views/ViewTest.h"

namespace plimsa::ui::test {
namespace {

// Checks the sheet's static text functions by themselves, then a built sheet before and after a
// group's headers were fetched. The figures reach the sheet through the model: update, wait,
// showCounts(), and only then a new sheet, whose lines are compared with those the model makes
// from the same totals.
TEST(HeaderCountsTest, NothingCountedUntilTheServerWasAsked) {
  GroupIngestTotals none;
  GroupIngestTotals asked;
  asked.asked = 100;
  asked.rows = 90;
  asked.stored = 80;
  const std::vector<std::string> nothing{"Nothing counted yet. Counts start with the next fetch."};
  EXPECT_EQ(HeaderCountsSheet::linesOf(std::nullopt), nothing) << "the engine gave no counts";
  EXPECT_EQ(HeaderCountsSheet::linesOf(none), nothing) << "asked 0";
  EXPECT_EQ(HeaderCountsSheet::linesOf(asked), AppModel::headerCountLines(asked));
  EXPECT_EQ(HeaderCountsSheet::titleOf(std::nullopt), "Headers of this group");
  EXPECT_EQ(HeaderCountsSheet::titleOf("alt.test"), "Headers of alt.test");
}

class HeaderCountsSheetTest : public ViewTest {};

TEST_F(HeaderCountsSheetTest, ShowsWhatTheModelCountedAndReturnCloses) {
  LocaleScope english("en_US");
  auto& m = started();
  {
    // Kept in its own block so that it is gone before a group is selected and the second sheet is
    // built.
    HeaderCountsSheet sheet(model, nullptr);
    settle();
    EXPECT_EQ(sheet.title()->text(), "Headers of this group");
    EXPECT_EQ(sheet.lines(), std::vector<std::string>{HeaderCountsSheet::nothingCounted});
  }
  const auto id = subscribedGroup("alt.binaries.counts");
  run(m.reloadGroups());
  run(m.select(SidebarItem::ofGroup(id), false));
  m.update();
  run(m.waitForAllRefreshes());
  run(m.showCounts());
  // Fatal rather than an EXPECT, as the optional is dereferenced below.
  ASSERT_TRUE(m.headerCounts());
  HeaderCountsSheet sheet(model, nullptr);
  settle();
  EXPECT_EQ(sheet.title()->text(), "Headers of alt.binaries.counts");
  EXPECT_EQ(sheet.lines(), AppModel::headerCountLines(*m.headerCounts()));
  EXPECT_EQ(sheet.storedOn(), m.storedOnLine());
  EXPECT_TRUE(sheet.doneButton()->isDefault());
  bool closed = false;
  QObject::connect(&sheet, &QDialog::finished, [&] { closed = true; });
  // QDialog hands Return to its default button only while that button is visible, so the sheet is
  // shown first. sendEvent() delivers the key at once, so closed can be read straight after it.
  sheet.show();
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(&sheet, &key);
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace plimsa::ui::test
