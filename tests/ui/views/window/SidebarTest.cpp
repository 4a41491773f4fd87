// The sidebar offscreen: its rows for the model's groups, the selection both ways, the
// trailing item of a group row, the Downloads badge, the sort menu, the context menu, the
// add-group button, and the foot with the move note, the sample badge and the demo note.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QPainter>
#include <QSet>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QToolButton>

#include <cstdlib>
#include <utility>

#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/menu/MenuMap.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/views/status/HeaderMoveNote.h"
#include "ui/views/window/SampleBadge.h"
#include "ui/views/drawing/SnapshotDrawing.h"
#include "ui/views/window/Sidebar.h"
#include "ui/views/ViewTest.h"

namespace plimsa::ui::test {
namespace {

// Calls only static functions of the sidebar and the model, so no window, model or event loop is
// built. The groups stand between Home and Downloads in the order given, and with no groups the
// fixed rows close up.
TEST(SidebarRows, TitlesAndTrailingItems) {
  EXPECT_EQ(Sidebar::rowTitles({}),
            (std::vector<std::string>{"Search", "Home", "Downloads", "Saved", "Add group\u2026"}));
  GroupRow a;
  a.name = "alt.a";
  GroupRow b;
  b.name = "alt.b";
  EXPECT_EQ(Sidebar::rowTitles({a, b}),
            (std::vector<std::string>{"Search", "Home", "alt.a", "alt.b", "Downloads", "Saved", "Add group\u2026"}));

  // Holds the number format to English until the end of the test: "1,234" and "2,048" below need a
  // comma as separator whatever the machine's own locale is.
  LocaleScope english("en_US");
  using T = Sidebar::Trailing;
  struct Case {
    bool removing, refreshing;
    std::int64_t rows;
    std::string tip;
    T expected;
  };
  // The cases fix an order of precedence: a removal beats a fetch, a fetch beats the count, and a
  // count of 0 leaves the item empty. So true, true, 5 gives the removal's text with no spinner,
  // and the tip passed in is used only where the number itself is shown.
  const Case cases[] = {
      {true, true, 5, "5 titles in its list", T{QStringLiteral("Removing\u2026"), false, {}}},  // beats the spinner
      {true, false, 0, "0 sets in its list", T{QStringLiteral("Removing\u2026"), false, {}}},
      {false, true, 5, "5 sets in its list", T{QString(), true, {}}},
      {false, false, 1234, "1,234 titles in its list", T{QStringLiteral("1,234"), false, QStringLiteral("1,234 titles in its list")}},
      {false, false, 0, "0 sets in its list", T{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sidebar::trailingOf(c.removing, c.refreshing, c.rows, c.tip), c.expected)
        << c.removing << c.refreshing << " " << c.rows;
  }
  using Listed = AppModel::ListedCount;
  // The flag picks the noun, titles or sets, and a count of exactly 1 takes the singular. Numbers
  // are grouped here, unlike the badge's below.
  EXPECT_EQ(AppModel::listedCountTip(Listed{1, true}), "1 title in its list");
  EXPECT_EQ(AppModel::listedCountTip(Listed{2048, true}), "2,048 titles in its list");
  EXPECT_EQ(AppModel::listedCountTip(Listed{1, false}), "1 set in its list");
  EXPECT_EQ(AppModel::listedCountTip(Listed{12, false}), "12 sets in its list");
  EXPECT_EQ(Sidebar::badgeText(0), QString());
  EXPECT_EQ(Sidebar::badgeText(1), QStringLiteral("1"));
  EXPECT_EQ(Sidebar::badgeText(1000), QStringLiteral("1000")) << "no digit grouping";
}

TEST(SidebarFoot, TheMoveNotesBarAndItsQuestion) {
  // A fresh move has a total of 0, which must give 0 and not a division by it. After that 30 of
  // 120 is 0.25, and 500 of 120 would be above 4 but is held at 1.
  HeaderMove move;
  EXPECT_EQ(HeaderMoveNote::progressOf(move), 0) << "no total: empty";
  move.done = 30;
  move.total = 120;
  EXPECT_DOUBLE_EQ(HeaderMoveNote::progressOf(move), 0.25);
  move.done = 500;
  EXPECT_EQ(HeaderMoveNote::progressOf(move), 1) << "more done than counted: full";
}

class SidebarTest : public ViewTest {
 protected:
  // The bar is bound to the model, so it goes first, while the rest of the fixture still stands;
  // settle() then runs before the base class takes that down.
  void TearDown() override {
    bar.reset();
    settle();
    ViewTest::TearDown();
  }

  // Binds whatever `model` holds at this moment, so make() or started() has to come first. The bar
  // is never shown, hence the fixed size, and settle() lets the rows arrive before a test reads
  // them.
  Sidebar& build() {
    bar = std::make_unique<Sidebar>();
    bar->resize(230, 700);
    bar->bind(model);
    settle();
    return *bar;
  }

  std::unique_ptr<Sidebar> bar;
};

TEST_F(SidebarTest, RowsFollowTheGroupsAndTheSelectionGoesBothWays) {
  auto& m = make();
  auto& s = build();
  EXPECT_EQ(s.shownTitles(), Sidebar::rowTitles({}));
  EXPECT_FALSE(s.addGroupButton()->isEnabled()) << "no engine yet";

  // The order matters: the engine must run before groups can be subscribed, and the rows are
  // compared only after the model has reloaded its groups and the bar has settled.
  loop.run(m.start());
  const auto one = subscribedGroup("alt.binaries.one");
  const auto two = subscribedGroup("alt.binaries.two");
  run(m.reloadGroups());
  settle();
  EXPECT_EQ(s.shownTitles(), Sidebar::rowTitles(m.groups()));
  EXPECT_TRUE(s.addGroupButton()->isEnabled());

  // The model's selection shows...
  run(m.select(SidebarItem::ofGroup(two), false));
  settle();
  EXPECT_EQ(s.list()->currentItem(), s.itemOf(SidebarItem::ofGroup(two)));
  // ...and a row the user picks is selected in the model.
  s.list()->setCurrentItem(s.itemOf(SidebarItem::ofGroup(one)));
  // The pick reaches the model through the loop and not within setCurrentItem(), so the test waits
  // for it instead of checking at once.
  ASSERT_TRUE(loop.until([&] { return m.sidebar() == SidebarItem::ofGroup(one); }, "the model to select the group"));
  s.list()->setCurrentItem(s.itemOf(SidebarItem::downloads()));
  ASSERT_TRUE(loop.until([&] { return m.sidebar() == SidebarItem::downloads(); }, "the model to select Downloads"));
  settle();
  // Checked once more after settling: the model's answer to the pick must not move the list off
  // the row the user chose.
  EXPECT_EQ(s.list()->currentItem(), s.itemOf(SidebarItem::downloads()));

  // The arrow keys pass over the "Groups" header and the gap.
  run(m.select(SidebarItem::home(), false));
  settle();
  // One key press per step. From Home the first must land on group one, past the header, and the
  // third goes from group two to Downloads, past the gap. Each press starts from the row the last
  // one reached, so the wait at the end of a step is needed before the next.
  for (const auto& expected : {SidebarItem::ofGroup(one), SidebarItem::ofGroup(two), SidebarItem::downloads()}) {
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(s.list(), &down);
    settle();
    ASSERT_TRUE(loop.until([&] { return m.sidebar() == expected; }, "the next row to be selected"));
  }
  EXPECT_EQ(s.downloadsBadge(), QString()) << "no active download, no badge";
  // click() does nothing on a disabled button, so this works only because the engine was started
  // above.
  s.addGroupButton()->click();
  EXPECT_TRUE(m.showAddGroup.peek());
}

// The row's widget draws a row's text; the list under it draws only the selection, so a
// selected group's name is not drawn a second time in the highlighted-text colour.
TEST_F(SidebarTest, TheListDrawsNoTextUnderARowsOwn) {
  auto& m = make();
  auto& s = build();
  loop.run(m.start());
  const auto one = subscribedGroup("alt.binaries.one");
  run(m.reloadGroups());
  run(m.select(SidebarItem::ofGroup(one), false));
  settle();
  QListWidgetItem* item = s.itemOf(SidebarItem::ofGroup(one));
  ASSERT_EQ(s.list()->currentItem(), item);
  EXPECT_EQ(item->text(), QStringLiteral("alt.binaries.one")) << "kept for type-ahead and the screen reader";
  // The list's own drawing of the selected cell, without the row's widget over it, against
  // a plain delegate's, which writes the text.
  QStyleOptionViewItem option;
  // Palette, font and state come from the real viewport, so both delegates paint under the same
  // conditions. Selected and active are added by hand because the bar is not on screen and would
  // not be active by itself.
  option.initFrom(s.list()->viewport());
  option.rect = QRect(0, 0, 220, 28);
  option.state |= QStyle::State_Selected | QStyle::State_Active;
  // Paints one cell with the given delegate on a transparent image and counts the different pixel
  // values. Text has many shades along its smoothed edges, while a flat fill has very few, so the
  // count tells whether text was written without comparing images.
  const auto coloursDrawnBy = [&](const QAbstractItemDelegate& delegate) {
    QImage drawn(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
      // The inner block ends the painter before the image's pixels are read.
      QPainter painter(&drawn);
      delegate.paint(&painter, option, s.list()->indexFromItem(item));
    }
    QSet<QRgb> colours;
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) colours.insert(drawn.pixel(x, y));
    }
    return colours.size();
  };
  const QStyledItemDelegate plain;
  // This is the control: it proves that the count does rise when text is drawn. Without it the
  // upper limit on the next line would also hold if nothing could be drawn at all.
  EXPECT_GT(coloursDrawnBy(plain), 10) << "a plain delegate draws the text";
  EXPECT_LE(coloursDrawnBy(*s.list()->itemDelegate()), 2) << "only the selection's fill and edge";
}

// "Add group…" reads as one more row of the list: its symbol and its title begin where the
// rows' do, in the light and in the dark look (they stood a few points to the left).
TEST_F(SidebarTest, AddGroupStandsInLineWithTheRowsAboveIt) {
  make();
  const SnapshotLook look;
  for (const SnapshotAppearance& appearance : snapshotAppearances) {
    SCOPED_TRACE(appearance.label);
    // Each look gets a sidebar of its own, placed in a host with that look, in place of the
    // fixture's `bar`.
    auto* s = new Sidebar();
    s->bind(model);
    const auto host = SnapshotDrawing::host(s, QSize(240, 520), appearance, true);
    settle();
    SnapshotDrawing::layOut(host.get());
    QImage image(host->size(), QImage::Format_ARGB32);
    // Filled with the look's window colour first, so that places no widget paints do not hold
    // leftover memory that would count as ink.
    image.fill(appearance.palette().color(QPalette::Window));
    host->render(&image);
    // Where the ink of a line of the list begins, and where it begins again after the first
    // gap of at least three clear columns: the symbol, then the title.
    const auto starts = [&](QListWidgetItem* item) {
      // visualItemRect() answers in the viewport's coordinates, but the image shows the whole
      // host, so the corner is mapped before any pixel is read.
      QRect line = s->list()->visualItemRect(item);
      line.moveTopLeft(s->list()->viewport()->mapTo(host.get(), line.topLeft()));
      // The row's background is sampled two pixels in from its right end, at half height. This
      // holds only for rows with nothing drawn there, as the two compared below; a row with a
      // count could give the wrong colour.
      const QColor clear = image.pixelColor(line.right() - 2, line.center().y());
      // A column has ink if one of its pixels differs from the background by more than 90, summed
      // over red, green and blue. On white, 225, 225, 225 differs by exactly 90 and is still
      // clear, so faint smoothing is not taken for ink.
      const auto inked = [&](int x) {
        for (int y = line.top() + 1; y < line.bottom(); ++y) {
          const QColor at = image.pixelColor(x, y);
          if (std::abs(at.red() - clear.red()) + std::abs(at.green() - clear.green()) +
                  std::abs(at.blue() - clear.blue()) > 90)
            return true;
        }
        return false;
      };
      // -1 stands for not found. With ink in columns 12 to 26, clear columns 27 to 34 and ink
      // again at 35, the symbol is 12 and the title 35. A gap of one or two columns inside the
      // symbol does not count, since the next inked column sets the run back to 0.
      int symbol = -1;
      int title = -1;
      int clearRun = 0;
      for (int x = line.left(); x < line.right() && title < 0; ++x) {
        if (!inked(x)) {
          ++clearRun;
          continue;
        }
        if (symbol < 0) {
          symbol = x - line.left();
        } else if (clearRun >= 3) {
          title = x - line.left();
        }
        clearRun = 0;
      }
      return std::pair{symbol, title};
    };
    const auto saved = starts(s->itemOf(SidebarItem::saved()));
    // The add row is taken by its place, the last in the list, which is where rowTitles() puts it.
    const auto add = starts(s->list()->item(s->list()->count() - 1));
    ASSERT_GE(saved.first, 0);
    ASSERT_GE(saved.second, 0);
    EXPECT_NEAR(add.first, saved.first, 1) << "the symbols";
    EXPECT_NEAR(add.second, saved.second, 1) << "the titles";
  }
}

TEST_F(SidebarTest, HelpTextsNameTheMenusKeys) {
  auto& m = make();
  auto& s = build();
  // The key is read from the menu's table, so changing a shortcut there needs no change here. Both
  // ids must name a command that has a key, as the results are used unchecked.
  const auto keyOf = [&](const char* id) { return QString::fromStdString(MenuMap::command(id, m)->key->words()); };
  EXPECT_EQ(s.itemOf(SidebarItem::search())->toolTip(),
            QStringLiteral("Search the group that is shown (") + keyOf("edit.find") + QStringLiteral(")"));
  EXPECT_EQ(s.addGroupButton()->toolTip(),
            QStringLiteral("Add a newsgroup to the list (") + keyOf("group.add") + QStringLiteral(")"));
}

TEST_F(SidebarTest, AGroupRowShowsItsCountItsFetchAndItsRemoval) {
  LocaleScope english("en_US");
  auto& m = started();
  const auto id = subscribedGroup("alt.binaries.count", 40);
  run(m.reloadGroups());
  run(m.select(SidebarItem::ofGroup(id), false));
  auto& s = build();
  EXPECT_EQ(s.trailingText(id), QString()) << "no sets yet";
  EXPECT_EQ(s.captionText(id), QString()) << "sorted by name: one line";

  QListWidgetItem* rowBefore = s.itemOf(SidebarItem::ofGroup(id));
  // The long delay holds the server's answer back, so the fetch is still running when the spinner
  // is looked at. The fetch is then stopped and the delay set to 0 before the second update, which
  // would otherwise wait just as long.
  news.setGroupDelay(3600);
  m.update();
  ASSERT_TRUE(loop.until([&] { return m.isRefreshing(id) && m.canStop(); }, "the fetch to start"));
  settle();
  EXPECT_TRUE(s.spinning(id));
  run(m.stop());
  news.setGroupDelay(0);
  m.update();
  run(m.waitForRefresh(id));
  run(m.reloadGroups());
  settle();
  EXPECT_FALSE(s.spinning(id));
  EXPECT_EQ(s.itemOf(SidebarItem::ofGroup(id)), rowBefore) << "new counts are written into the row it had";
  // A group with 0 sets shows no number at all, so the comparison that follows needs at least one.
  ASSERT_GE(m.groups().front().setCount, 1);
  EXPECT_EQ(s.trailingText(id).toStdString(), groupedNumber(m.groups().front().setCount));

  // Sorted by articles on the server, the row has the estimate below its name.
  s.sortButton()->menu()->actions().at(2)->trigger();
  // The order was chosen by position, the third entry of the sort menu, so rearranging that menu
  // breaks this step. The setting is waited for before the caption is read.
  ASSERT_TRUE(loop.until([&] { return m.settings().groupSort.peek() == SubscribedSort::articles; }, "the new order"));
  settle();
  EXPECT_EQ(s.captionText(id).toStdString(), articleCountText(m.groups().front().countEstimate));

  // The caller owns this menu and deletes it at the end of the test. Choosing its one item removes
  // nothing: it only records the group in pendingRemoval.
  QMenu* menu = s.groupMenu(id);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions().front()->text(), "Remove\u2026");
  EXPECT_TRUE(menu->actions().front()->isEnabled());
  menu->actions().front()->trigger();
  ASSERT_TRUE(m.pendingRemoval.peek().has_value());
  EXPECT_EQ(m.pendingRemoval.peek()->id, id) << "the question asks about this group";
  delete menu;
}

TEST_F(SidebarTest, TheFootShowsTheMoveNoteAboveTheSampleBadge) {
  make();
  auto& s = build();
  EXPECT_EQ(s.moveNote(), nullptr);
  EXPECT_EQ(s.sampleBadge(), nullptr);
  HeaderMove move;
  move.group = "alt.binaries.moving";
  move.groupsDone = 1;
  move.groupsTotal = 3;
  move.done = 50;
  move.total = 200;
  // The foot is given a made-up move directly, so no engine and no real move are needed to see it.
  s.showFoot(move, DemoEnvironment::Kind::sample);
  ASSERT_NE(s.moveNote(), nullptr);
  ASSERT_NE(s.sampleBadge(), nullptr);
  EXPECT_LT(s.moveNote()->y(), s.sampleBadge()->y() + 1) << "the note stands above the badge";
  // The bar counts in thousandths: 50 of 200 is 0.25, so 250. It follows `done` and `total`, not
  // the groups, as 1 of 3 would be 333.
  EXPECT_EQ(s.moveNote()->bar()->value(), 250);
  EXPECT_EQ(s.moveNote()->line()->text().toStdString(), move.line());

  // "Start fresh" only asks; nothing goes until the question's own button.
  s.moveNote()->startFreshButton()->click();
  ASSERT_NE(s.moveNote()->question(), nullptr);
  EXPECT_EQ(s.moveNote()->question()->text(), "Start fresh?");
  s.moveNote()->question()->button(QMessageBox::Cancel)->click();
  settle();
  EXPECT_EQ(s.moveNote()->question(), nullptr);

  SampleBadge& badge = *s.sampleBadge();
  EXPECT_FALSE(badge.openButton()->isEnabled()) << "no engine yet";
  EXPECT_TRUE(badge.leaveButton()->isEnabled());
  EXPECT_EQ(badge.leaveButton()->text(), "Set up a real server");
  EXPECT_EQ(badge.leaveButton()->toolTip(),
            "Ends the sample. Its downloads are removed, and Veldrian opens with your own settings again.");
  EXPECT_EQ(badge.badge()->accessibleName(), "Sample server");
  model->realHasServer.set(true);
  // The badge reads the model again only through this call here; with realHasServer now true its
  // button offers the way back instead of the setup.
  badge.refresh(*model);
  EXPECT_EQ(badge.leaveButton()->text(), "Back to my server");

  // The new call replaces the whole foot: no move takes the note away, and the demo kind puts its
  // note where the sample badge was. The `badge` reference must not be used from here on.
  s.showFoot(std::nullopt, DemoEnvironment::Kind::demo);
  EXPECT_EQ(s.moveNote(), nullptr);
  EXPECT_EQ(s.sampleBadge(), nullptr);
  ASSERT_NE(s.demoNote(), nullptr);
  EXPECT_EQ(s.demoNote()->text().toStdString(), Sidebar::demoNoteText);
}

}  // namespace
}  // namespace plimsa::ui::test
