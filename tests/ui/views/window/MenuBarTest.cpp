// The menu bar offscreen: every item drawn from the table shows the table's title, enabled
// and checked state and key for models in several states, follows the model by itself, and
// an item chosen runs its command with its mark following the model, not the click.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QHideEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/db/SetRecords.h"
#include "core/base/Brand.h"
#include "support/ScratchFolder.h"
#include "ui/views/WidgetApp.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/menu/MenuMap.h"
#include "ui/model/settings/PartnerList.h"
#include "ui/platform/LinkOpener.h"
#include "ui/views/window/MenuBar.h"
#include "ui/views/sheets/SheetCounter.h"

namespace plimsa::ui::test {
namespace {

class MenuBarTest : public AppModelTest {
 protected:
  void SetUp() override {
    AppModelTest::SetUp();
    widgetApplication();
  }
  void TearDown() override {
    LinkOpener::setOpener(nullptr);
    bar.reset();
    window.reset();
    AppModelTest::TearDown();
  }

  void build() {
    window = std::make_unique<QMainWindow>();
    MenuBar::Hooks hooks;
    hooks.model = [this] { return model; };
    hooks.mainWindowActive = [] { return true; };
    bar = std::make_unique<MenuBar>(window->menuBar(), hooks);
    bar->setParent(nullptr);
  }

  // Opens every submenu, as a user looking at them would, after the model's changes settled.
  void openSubmenus() {
    loop.poll();
    for (QAction* top : window->menuBar()->actions()) {
      if (!top->menu()) continue;
      for (QAction* item : top->menu()->actions()) {
        if (item->menu()) emit item->menu()->aboutToShow();
      }
    }
  }

  // Every drawn item against the table, and the table's commands all drawn.
  void expectMatches(const std::string& when) {
    openSubmenus();
    const auto commands = MenuMap::commands(*model);
    ASSERT_EQ(bar->bound().size(), commands.size()) << when;
    for (const auto& bound : bar->bound()) {
      const auto& command = bound.command;
      const auto state = command.state(*model);
      EXPECT_EQ(bound.action->text(), MenuBar::itemText(command.title(*model))) << when << ": " << command.id;
      EXPECT_EQ(bound.action->isEnabled(), state.enabled) << when << ": " << command.id;
      EXPECT_EQ(bound.action->isChecked(), state.checked) << when << ": " << command.id;
      EXPECT_EQ(bound.action->isCheckable(), command.checks) << when << ": " << command.id;
      const std::string key = command.key ? command.key->words() : "";
      EXPECT_EQ(bound.action->shortcut().toString(QKeySequence::PortableText).toStdString(), key)
          << when << ": " << command.id;
    }
  }

  // A shown main window with a text field, whose menu bar's hooks each note their name in
  // `called`.
  void showWithHooks(std::vector<std::string>& called) {
    window = std::make_unique<QMainWindow>();
    MenuBar::Hooks hooks;
    hooks.model = [this] { return model; };
    hooks.mainWindowActive = [this] { return window->isActiveWindow(); };
    hooks.showMainWindow = [&called] { called.push_back("main window"); };
    hooks.openSettings = [&called] { called.push_back("settings"); };
    hooks.closeWindow = [&called] { called.push_back("close"); };
    hooks.quit = [&called] { called.push_back("quit"); };
    hooks.minimize = [&called] { called.push_back("minimize"); };
    bar = std::make_unique<MenuBar>(window->menuBar(), hooks);
    bar->setParent(nullptr);
    window->setCentralWidget(new QLineEdit);
    window->show();
  }

  QAction* actionOf(const std::string& id) {
    for (const auto& bound : bar->bound()) {
      if (bound.command.id == id) return bound.action;
    }
    ADD_FAILURE() << "no item for " << id;
    return nullptr;
  }

  std::unique_ptr<QMainWindow> window;
  std::unique_ptr<MenuBar> bar;
};

TEST_F(MenuBarTest, ItemsFollowTheTableInEveryState) {
  auto& m = make();
  build();
  expectMatches("a new model");
  for (const char* title : {"File", "Edit", "View", "Go", "Group", "Downloads", "Window", "Help"}) {
    EXPECT_NE(bar->menu(title), nullptr) << title;
  }
  EXPECT_FALSE(bar->partnersItem()->isVisible()) << "no partners";

  m.sidebarShown.set(false);
  expectMatches("the sidebar hidden");
  EXPECT_EQ(actionOf("view.sidebar")->text(), "Show Sidebar");

  m.showAddGroup.set(true);
  expectMatches("a sheet up");
  m.showAddGroup.set(false);

  loop.run(m.start());
  news.addGroup(testsupport::SyntheticStream{"alt.binaries.one", 1, 4, 1, 1, 1700000000}.group());
  news.addGroup(testsupport::SyntheticStream{"alt.binaries.two", 1, 4, 1, 1, 1700000000}.group());
  run(m.addGroup("alt.binaries.one"));
  run(m.addGroup("alt.binaries.two"));
  expectMatches("an engine and two groups");
  EXPECT_TRUE(actionOf("go.nextGroup")->isEnabled());

  loop.run(m.select(SidebarItem::ofGroup(m.groups().front().id), false));
  loop.run(m.show(GroupViewMode::list));
  loop.run(m.browser()->setSort(SetSort::size, false));
  expectMatches("a group's list sorted by size");
  EXPECT_TRUE(actionOf("view.sort.size")->isChecked());
  EXPECT_TRUE(actionOf("view.sort.down")->isChecked());
  EXPECT_EQ(actionOf("view.sort.down")->text(), "Largest First");

  loop.run(m.select(SidebarItem::downloads(), false));
  expectMatches("the Downloads list");
}

// The Help menu as the program builds it from the installed data folder: always the web site
// and the support address, each opening the build's address; "Get a News Server…" first,
// when the partner file offers a partner, which shows the partners' sheet.
TEST_F(MenuBarTest, TheHelpMenuOffersTheSiteAndSupportAndWhatThePartnerFileOffers) {
  struct Case {
    const char* what;
    const char* file;  // none: no partner file
    std::vector<std::string> items;
  };
  const std::string site = std::string(Brand::appName) + " Website";
  const std::string support = "Write to Support\u2026";
  const Case cases[] = {
      {"no partner file", nullptr, {site, support}},
      {"a partner file", R"({"version":1,"partners":[{"id":"news-1","name":"Provider","line":"A line","need":"block"}]})",
       {"Get a News Server\u2026", site, support}},
      {"a partner file with no partner that passes", R"({"version":1,"partners":[{"id":"Bad_Id","name":"P","line":"L","need":"block"}]})",
       {site, support}},
  };
  std::vector<std::string> opened;
  LinkOpener::setOpener([&opened](const std::string& link) {
    opened.push_back(link);
    return true;
  });
  for (const auto& c : cases) {
    plimsa::test::ScratchFolder folder;
    if (c.file) std::ofstream(folder.file(PartnerList::fileName), std::ios::binary) << c.file;
    bar.reset();
    window.reset();
    model = AppModel::make(loop.runtime(), settings, nullptr, credentials, PartnerList::bundled(folder.path(), Brand::site));
    build();
    loop.poll();
    QMenu* help = bar->menu("Help");
    ASSERT_NE(help, nullptr) << c.what;
    EXPECT_TRUE(help->menuAction()->isVisible()) << c.what;
    std::vector<std::string> items;
    std::vector<QAction*> shown;
    for (QAction* item : help->actions()) {
      if (item->isVisible() && !item->isSeparator()) {
        items.push_back(item->text().toStdString());
        shown.push_back(item);
      }
    }
    ASSERT_EQ(items, c.items) << c.what;
    opened.clear();
    shown[shown.size() - 2]->trigger();
    shown[shown.size() - 1]->trigger();
    EXPECT_EQ(opened, (std::vector<std::string>{Brand::site, Brand::supportMail})) << c.what;
    if (c.items.size() == 3) {
      bar->partnersItem()->trigger();
      EXPECT_TRUE(model->showPartners.peek()) << c.what;
      model->showPartners.set(false);
    }
  }
}

TEST_F(MenuBarTest, TheGroupMenusReadyMadeSectionsAreMadeAfreshEachTimeTheyOpen) {
  auto& m = make();
  build();
  QMenu* group = bar->menu("Group");
  ASSERT_NE(group, nullptr);
  const auto find = [](QMenu* menu, const QString& text) -> QAction* {
    for (QAction* action : menu->actions()) {
      if (action->text() == text) return action;
    }
    return nullptr;
  };
  emit group->aboutToShow();
  QAction* header = find(group, "Any part of the group");
  ASSERT_NE(header, nullptr);
  EXPECT_TRUE(header->isSeparator());
  ASSERT_NE(find(group, "Fetch Dates\u2026"), nullptr);
  EXPECT_TRUE(find(group, "Fetch Dates\u2026")->isEnabled());
  ASSERT_NE(find(group, "Go to Date\u2026"), nullptr);
  EXPECT_FALSE(find(group, "Go to Date\u2026")->isEnabled()) << "no group";
  const auto count = group->actions().size();

  loop.run(m.start());
  news.addGroup(testsupport::SyntheticStream{"alt.binaries.large", 1, 4, 1, 1, 1700000000}.group());
  run(m.addGroup("alt.binaries.large"));
  loop.run(m.select(SidebarItem::ofGroup(m.groups().front().id), false));
  emit group->aboutToShow();
  EXPECT_EQ(group->actions().size(), count) << "the section was made again, not added twice";
  ASSERT_NE(find(group, "Go to Date\u2026"), nullptr);
  EXPECT_TRUE(find(group, "Go to Date\u2026")->isEnabled()) << "a group that may be fetched";
  find(group, "Fetch Dates\u2026")->trigger();
  EXPECT_TRUE(m.showFetchDates.peek());

  // The amounts stand in the Update Amount submenu, ending with the other amount.
  QAction* amounts = find(group, "Update Amount");
  ASSERT_NE(amounts, nullptr);
  ASSERT_NE(amounts->menu(), nullptr);
  emit amounts->menu()->aboutToShow();
  std::vector<std::string> titles;
  for (QAction* action : amounts->menu()->actions()) {
    if (action->isVisible()) titles.push_back(action->text().toStdString());
  }
  ASSERT_GE(titles.size(), 9u);
  EXPECT_EQ(titles.front(), "Fetch and remember for this group");
  EXPECT_EQ(titles[1], "Last day");
  for (QAction* action : amounts->menu()->actions()) {
    if (action->text().startsWith(QStringLiteral("Other amount"))) action->trigger();
  }
  EXPECT_TRUE(m.showOtherAmount.peek());
}

TEST_F(MenuBarTest, ChoosingAnItemRunsItsCommandAndTheMarkFollowsTheModel) {
  auto& m = make();
  build();
  QAction* downloads = actionOf("go.downloads");
  ASSERT_TRUE(downloads);
  downloads->trigger();
  EXPECT_FALSE(downloads->isChecked()) << "the click alone sets no mark";
  ASSERT_TRUE(loop.until([&] { return m.sidebar() == SidebarItem::downloads(); }, "Downloads shown"));
  loop.poll();
  EXPECT_TRUE(downloads->isChecked());

  QAction* sidebar = actionOf("view.sidebar");
  sidebar->trigger();
  ASSERT_TRUE(loop.until([&] { return !m.sidebarShown.peek(); }, "the sidebar hidden"));
  loop.poll();
  EXPECT_EQ(sidebar->text(), "Show Sidebar");
}

// Keys pressed as the desktop delivers them, through the program's shortcuts: the menu's keys
// work from every window of the program, not only the main one, and a text field keeps the
// keys that edit its text, even one a menu command also has.
TEST_F(MenuBarTest, MenuKeysWorkInEveryWindowAndTextFieldsKeepTheirEditingKeys) {
  make();
  std::vector<std::string> called;
  showWithHooks(called);

  // Another window of the program in front, as the Settings window is, with a field and a button.
  QWidget other;
  auto* field = new QLineEdit(&other);
  auto* button = new QPushButton(QStringLiteral("Done"), &other);
  button->move(0, 40);
  other.show();
  QApplication::setActiveWindow(&other);
  button->setFocus();
  struct Case {
    Qt::Key key;
    const char* hook;
  };
  const Case cases[] = {{Qt::Key_W, "close"},
                        {Qt::Key_Q, "quit"},
                        {Qt::Key_0, "main window"},
                        {Qt::Key_Comma, "settings"},
                        {Qt::Key_M, "minimize"}};
  for (const auto& c : cases) {
    called.clear();
    QTest::keyClick(button, c.key, Qt::ControlModifier);
    EXPECT_EQ(called, std::vector<std::string>{c.hook}) << c.hook;
  }

  // Ctrl+Backspace removes downloads, but in a field it deletes the word before the caret.
  QAction* remove = actionOf("downloads.remove");
  ASSERT_TRUE(remove);
  remove->setEnabled(true);
  int removes = 0;
  QObject::connect(remove, &QAction::triggered, [&] { ++removes; });
  field->setText(QStringLiteral("holiday pictures"));
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(field->text().toStdString(), "holiday ");
  EXPECT_EQ(removes, 0);
  QTest::keyClick(field, Qt::Key_Home);
  QTest::keyClick(field, Qt::Key_Delete);
  EXPECT_EQ(field->text().toStdString(), "oliday ");
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(field->selectedText().toStdString(), "oliday ");
  // Away from the field the key is the command's again.
  button->setFocus();
  QTest::keyClick(button, Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(removes, 1);
  EXPECT_EQ(field->text().toStdString(), "oliday ");
}

// A sheet in front of the main window (Add group, How much to fetch) blocks the window, and
// with it the menu bar's keys: Ctrl+W and Ctrl+Q still work, each once, from the sheet's
// field and from its buttons, and for a dialog modal to the whole program too.
TEST_F(MenuBarTest, CloseAndQuitKeysWorkWhileASheetIsInFront) {
  make();
  std::vector<std::string> called;
  showWithHooks(called);
  for (const Qt::WindowModality modality : {Qt::WindowModal, Qt::ApplicationModal}) {
    QDialog sheet(window.get());
    auto* field = new QLineEdit(&sheet);
    auto* button = new QPushButton(QStringLiteral("Cancel"), &sheet);
    button->move(0, 40);
    sheet.setWindowModality(modality);
    sheet.show();
    QApplication::setActiveWindow(&sheet);
    ASSERT_EQ(QApplication::activeModalWidget(), &sheet);
    for (QWidget* focus : {static_cast<QWidget*>(field), static_cast<QWidget*>(button)}) {
      focus->setFocus();
      for (const auto& [key, hook] : {std::pair{Qt::Key_W, "close"}, std::pair{Qt::Key_Q, "quit"}}) {
        called.clear();
        QTest::keyClick(focus, key, Qt::ControlModifier);
        EXPECT_EQ(called, std::vector<std::string>{hook})
            << hook << " from " << focus->metaObject()->className() << (modality == Qt::WindowModal ? " (sheet)" : "");
      }
    }
    sheet.hide();
  }
  // With no sheet, the keys are the menu's and nothing else takes them as well.
  QApplication::setActiveWindow(window.get());
  window->centralWidget()->setFocus();
  called.clear();
  QTest::keyClick(window->centralWidget(), Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(called, std::vector<std::string>{"close"});
}

TEST_F(MenuBarTest, SheetsCountWhileShownAndNeverBelowZero) {
  auto& m = make();
  QWidget owner;
  auto* first = new QDialog(&owner);
  auto* second = new QDialog(&owner);
  countsAsOpenSheet(first, model);
  countsAsOpenSheet(second, model);
  first->show();
  second->show();
  EXPECT_EQ(m.sheetCount.peek(), 2);
  second->hide();
  EXPECT_EQ(m.sheetCount.peek(), 1);
  EXPECT_TRUE(m.sheetIsUp());
  first->hide();
  EXPECT_EQ(m.sheetCount.peek(), 0);
  EXPECT_FALSE(m.sheetIsUp());
  // A hide without a show before it leaves the count at 0.
  QHideEvent hide;
  QCoreApplication::sendEvent(first, &hide);
  EXPECT_EQ(m.sheetCount.peek(), 0);
}

}  // namespace
}  // namespace plimsa::ui::test
