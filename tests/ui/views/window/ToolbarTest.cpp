// The toolbar offscreen: enabled states and the filter symbol against the model, the search
// field's wait on the test clock, and a find request moving the focus into the field.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>

#include "ui/model/browser/BrowserModel.h"
#include "ui/model/menu/MenuMap.h"
#include "ui/views/window/Toolbar.h"
#include "ui/views/ViewTest.h"

namespace plimsa::ui::test {
namespace {

// Builds a toolbar over the model a test has made and compares its actions, help texts and search
// field with that model. Tests work in both directions: they change the model and look at the
// toolbar, or trigger an action and look at the model. A change in the model is followed by
// settle() before the toolbar is read, since the toolbar may still show the old state until then.
// make() or started() has to run before build(), which binds the toolbar to the model.
class ToolbarTest : public ViewTest {
 protected:
  void TearDown() override {
    // The toolbar is bound to the model, so it goes first and the loop settles before the base
    // class takes down the rest.
    bar.reset();
    settle();
    ViewTest::TearDown();
  }

  Toolbar& build() {
    bar = std::make_unique<Toolbar>();
    bar->bind(model);
    settle();
    return *bar;
  }

  std::unique_ptr<Toolbar> bar;
};

TEST_F(ToolbarTest, WithNoGroupTheGroupCommandsAreOffAndStopFollowsAnyFetch) {
  auto& m = started();
  auto& t = build();
  EXPECT_FALSE(t.updateAction()->isEnabled());
  EXPECT_FALSE(t.loadOlderAction()->isEnabled());
  EXPECT_FALSE(t.previewAction()->isEnabled());
  EXPECT_FALSE(t.downloadAction()->isEnabled());
  EXPECT_FALSE(t.stopAction()->isEnabled());
  EXPECT_FALSE(t.backAction()->isVisible()) << "no set page";
  EXPECT_FALSE(t.cardsAction()->isVisible()) << "nothing to show as cards or a list";

  const auto fetched = subscribedGroup("alt.binaries.fetched");
  const auto other = subscribedGroup("alt.binaries.other");
  run(m.reloadGroups());
  run(m.select(SidebarItem::ofGroup(fetched), false));
  run(m.setViewMode(GroupViewMode::list));
  settle();
  EXPECT_TRUE(t.updateAction()->isEnabled());
  EXPECT_FALSE(t.loadOlderAction()->isEnabled()) << "never updated and nothing stored";
  EXPECT_TRUE(t.previewAction()->isEnabled());
  EXPECT_TRUE(t.cardsAction()->isVisible());
  EXPECT_TRUE(t.listAction()->isChecked());

  // The server holds its answer to the group, so the fetch stays under way.
  news.setGroupDelay(3600);
  // Nothing waits here for the update to end, since the held answer keeps it open. The test goes
  // on as soon as the fetch can be stopped.
  m.update();
  ASSERT_TRUE(loop.until([&] { return m.canStop(); }, "the fetch to start"));
  run(m.select(SidebarItem::ofGroup(other), false));
  settle();
  EXPECT_TRUE(t.stopAction()->isEnabled()) << "a fetch of another group runs";
  run(m.stop());
  settle();
  EXPECT_FALSE(t.stopAction()->isEnabled());
  news.setGroupDelay(0);
}

TEST_F(ToolbarTest, HelpTextsNameTheMenusKeys) {
  auto& m = make();
  auto& t = build();
  // Reads the key from the menu map instead of spelling it out, so a changed shortcut must show up
  // in the help text too. The id has to name a command that has a key, as the key is dereferenced.
  const auto keyOf = [&](const char* id) { return QString::fromStdString(MenuMap::command(id, m)->key->words()); };
  EXPECT_EQ(t.cardsAction()->toolTip(), QStringLiteral("Show this group as cards (") + keyOf("view.cards") +
                                            QStringLiteral(") or as a list (") + keyOf("view.list") +
                                            QStringLiteral(")"));
  EXPECT_EQ(t.sidebarAction()->toolTip(), QStringLiteral("Hide the list on the left"));
  m.sidebarShown.set(false);
  settle();
  EXPECT_EQ(t.sidebarAction()->toolTip(), QStringLiteral("Show the list on the left"));
  t.sidebarAction()->trigger();
  EXPECT_TRUE(m.sidebarShown.peek()) << "the button turns the flag over";
}

TEST_F(ToolbarTest, TheFilterSymbolIsFilledWhileAnyFilterIsOn) {
  auto& m = make();
  auto& t = build();
  const std::string off = "line.3.horizontal.decrease.circle";
  const std::string on = off + ".fill";
  auto& list = *m.browser();
  EXPECT_EQ(t.filterSymbol(), off);
  // One filter with the way to turn it on and off again. Each case undoes its own change, so the
  // next starts with no filter on and the filled symbol can only come from the filter under test.
  struct Case {
    const char* what;
    std::function<void()> set, unset;
  };
  const Case cases[] = {
      {"complete sets", [&] { list.completeOnly.set(true); }, [&] { list.completeOnly.set(false); }},
      {"par2", [&] { list.hasPar2.set(true); }, [&] { list.hasPar2.set(false); }},
      {"gone hidden", [&] { list.hideGone.set(true); }, [&] { list.hideGone.set(false); }},
      {"a kind", [&] { list.kind.set(FileKind::picture); }, [&] { list.kind.set(std::nullopt); }},
      {"a date range", [&] { list.dateFrom.set(1700000000); }, [&] { list.dateFrom.set(std::nullopt); }},
  };
  for (const auto& c : cases) {
    c.set();
    settle();
    EXPECT_EQ(t.filterSymbol(), on) << c.what;
    c.unset();
    settle();
    EXPECT_EQ(t.filterSymbol(), off) << c.what;
  }
  list.dateFrom.set(1700000000);
  settle();
  EXPECT_EQ(t.filterEntry(QStringLiteral("Dates\u2026 (on)"))->text(), QStringLiteral("Dates\u2026 (on)"));

  // The menu's entries change the list's filters themselves.
  t.filterEntry(QStringLiteral("Pictures"))->trigger();
  EXPECT_EQ(list.kind.peek(), FileKind::picture);
  t.filterEntry(QStringLiteral("All kinds"))->trigger();
  EXPECT_EQ(list.kind.peek(), std::nullopt);
  t.filterEntry(QStringLiteral("Complete sets only"))->trigger();
  EXPECT_TRUE(list.completeOnly.peek());
}

TEST_F(ToolbarTest, FourLettersWithinTheWaitGiveOneSearchAfterTheLast) {
  auto& m = make();
  auto& t = build();
  // Searches are counted from here, before the clock moves, so the checks below hold whatever the
  // count was after building.
  const int first = t.searchesRun();
  loop.clock->advance(Toolbar::searchWait);
  settle();
  EXPECT_EQ(t.searchesRun(), first + 1) << "the wait runs once when the window first shows";

  // The steps of 200 ms stay below the wait of 300 ms, yet the four add up to 800 ms. A wait that
  // did not start again with each letter would have run out by then.
  for (const char* text : {"a", "ab", "abc", "abcd"}) {
    t.searchField()->setText(QString::fromUtf8(text));
    settle();
    loop.clock->advance(std::chrono::milliseconds(200));
    settle();
  }
  EXPECT_EQ(m.browser()->searchText.peek(), "abcd") << "the field writes the list's search text";
  EXPECT_EQ(t.searchesRun(), first + 1) << "no search while the letters keep coming";
  // 200 ms have passed since the last letter, so this makes 299 ms and the next step exactly 300
  // ms.
  loop.clock->advance(std::chrono::milliseconds(99));
  settle();
  EXPECT_EQ(t.searchesRun(), first + 1) << "not before 0.3 s after the last letter";
  loop.clock->advance(std::chrono::milliseconds(1));
  settle();
  EXPECT_EQ(t.searchesRun(), first + 2) << "one search, 0.3 s after the last letter";

  t.searchField()->clear();
  settle();
  loop.clock->advance(Toolbar::searchWait);
  settle();
  EXPECT_EQ(t.searchesRun(), first + 3) << "deleting the text searches once as well";
}

TEST_F(ToolbarTest, AFindRequestMovesTheFocusIntoTheSearchField) {
  auto& m = started();
  const auto id = subscribedGroup("alt.binaries.find");
  run(m.reloadGroups());
  run(m.select(SidebarItem::ofGroup(id), false));
  // Focus needs a shown window, so this toolbar is a child of one instead of coming from build().
  // The window deletes it at the end of the test, and bar stays empty.
  QWidget window;
  auto* t = new Toolbar(&window);
  t->bind(model);
  window.show();
  // A widget has the focus only while its window is the active one, so the window is made active
  // by hand before the request.
  QApplication::setActiveWindow(&window);
  settle();
  EXPECT_FALSE(t->searchField()->hasFocus()) << "the first count is no request";
  run(m.startSearch());
  settle();
  EXPECT_TRUE(t->searchField()->hasFocus());
}

}  // namespace
}  // namespace plimsa::ui::test
