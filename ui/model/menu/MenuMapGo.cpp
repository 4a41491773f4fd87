// MenuMap: the Go, Group and Downloads lists and the folder tools.
#include "core/article/ArticleWords.h"
#include "core/download/DownloadUpkeep.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/downloads/DownloadAction.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/menu/MenuMap.h"
#include "ui/model/reader/ReaderModel.h"

namespace plimsa::ui::MenuMap {
namespace {

using Model = std::shared_ptr<AppModel>;
// Bits of MenuKey::modifiers, to be joined with |: ctrlKey | shiftKey is 1 | 4 = 5, which words()
// writes as "Ctrl+Shift+" before the key.
constexpr unsigned ctrlKey = MenuKey::ctrl;
constexpr unsigned altKey = MenuKey::alt;
constexpr unsigned shiftKey = MenuKey::shift;

// Compares the kind alone, so two sidebar items of one kind count as the same; an empty sidebar
// selection matches no kind.
bool sidebarIs(const AppModel& m, SidebarItem::Kind kind) {
  const auto& shown = m.sidebar();
  return shown && shown->kind == kind;
}

bool placesEnabled(const AppModel& m) { return noSheet(m) && hasEngine(m) && !m.groups().empty(); }
// Stepping needs a second group to go to, so a single group is enough for placesEnabled but not
// here.
bool stepsEnabled(const AppModel& m) { return noSheet(m) && hasEngine(m) && m.groups().size() >= 2; }
bool articleSteps(const AppModel& m) { return noSheet(m) && m.reader()->isOpen() && m.showsList(); }

Task<void> goTo(Model m, SidebarItem item) { co_await m->select(item, false); }

// Builds a command that selects one sidebar item, shows a check mark and needs the main window.
// The mark follows the item's kind, and the command is always enabled unless the caller adds
// when(). A caller's own marked() replaces the mark set here, as go.home does.
MenuCommand place(const char* id, const char* title, MenuKey key, SidebarItem item) {
  // A plain lambda that only returns goTo's task: the captured item is copied into that
  // coroutine's frame, so the task does not point back at the closure.
  return menuCommand(id, title, std::move(key), true, true, [item](Model m) { return goTo(std::move(m), item); })
      .marked([item](const AppModel& m) { return sidebarIs(m, item.kind); });
}

// The lists pass 1 for next and -1 for previous. The frame's copy of the pointer keeps the model
// alive while the step is awaited.
Task<void> stepGroupBy(Model m, std::int64_t by) { co_await m->stepGroup(by); }
Task<void> stepArticleBy(Model m, std::int64_t by) { co_await m->stepArticle(by); }

// ---- Downloads: the list place the actions work on comes from the sidebar at each use.
std::optional<DownloadsPlace> listPlace(const AppModel& m) {
  if (sidebarIs(m, SidebarItem::Kind::downloads)) return DownloadsPlace::downloads;
  if (sidebarIs(m, SidebarItem::Kind::saved)) return DownloadsPlace::saved;
  return std::nullopt;
}

// Looks the place up again when the command runs, so the action goes to the list shown then and
// not the one shown when the menu was drawn. Nothing happens when neither list is shown.
Task<void> performAction(Model m, DownloadAction action) {
  const auto where = listPlace(*m);
  if (!where) co_return;
  co_await m->downloads()->perform(action, *where);
}

// Ties one DownloadAction to the menu: the run and the enabled rule both find the place through
// listPlace, so the same action can be on in Downloads and off in Saved.
MenuCommand actionCommand(const char* id, DownloadAction action, std::optional<MenuKey> key = std::nullopt) {
  return menuCommand(id, DownloadActions::title(action), std::move(key), false, true,
                     [action](Model m) { return performAction(std::move(m), action); })
      .when([action](const AppModel& m) {
        if (m.sheetIsUp()) return false;
        const auto where = listPlace(m);
        // The place is tested first, since an empty optional must not be dereferenced; the
        // downloads model decides the rest.
        return where && m.downloads()->isEnabled(action, *where);
      });
}

struct ToolRow {
  DownloadTool tool;
  const char* id;
  const char* title;
};
// folderTools() lists the same three tools in the same order by hand, so a tool added, dropped or
// moved here has to change there too.
constexpr ToolRow toolRows[] = {
    {DownloadTool::checkAndRepair, "downloads.folder.checkAndRepair", "Check and Repair a Folder\u2026"},
    {DownloadTool::unpack, "downloads.folder.unpack", "Unpack a Folder\u2026"},
    {DownloadTool::join, "downloads.folder.join", "Join Split Files in a Folder\u2026"},
};

// Builds the Downloads list: a fixed part, then a command for each row of toolRows. Commands from
// actionCommand need one of the two lists on show; those that clear, pause or resume all are made
// directly and can be used from other pages.
std::vector<MenuItem> downloadItems() {
  using A = DownloadAction;
  // Of these only Remove has a key, Ctrl+Backspace. A text field keeps that key for deleting a
  // word, as MenuKey::textCommand says.
  std::vector<MenuItem> items = {
      actionCommand("downloads.pause", A::pause),
      actionCommand("downloads.resume", A::resume),
      actionCommand("downloads.retry", A::retry),
      MenuDivider{},
      actionCommand("downloads.next", A::downloadNext),
      actionCommand("downloads.last", A::downloadLast),
      MenuDivider{},
      actionCommand("downloads.showInFinder", A::showInFinder),
      actionCommand("downloads.quickLook", A::quickLook),
      MenuDivider{},
      actionCommand("downloads.combine", A::combine),
      actionCommand("downloads.checkAndRepair", A::checkAndRepair),
      actionCommand("downloads.unpack", A::unpack),
      actionCommand("downloads.join", A::join),
      MenuDivider{},
      actionCommand("downloads.failedFiles", A::failedFiles),
      actionCommand("downloads.findRepairFiles", A::findRepairFiles),
      actionCommand("downloads.enterPassword", A::enterPassword),
      actionCommand("downloads.checkAgain", A::checkAgain),
      actionCommand("downloads.finish", A::finishWithWhatArrived),
      MenuDivider{},
      actionCommand("downloads.remove", A::remove, MenuKey("Backspace", ctrlKey)),
      actionCommand("downloads.removeFromSaved", A::removeFromSaved),
      actionCommand("downloads.moveToTrash", A::moveToTrash),
      MenuDivider{},
      menuCommand("downloads.clearFinished", "Clear Finished", std::nullopt, false, false,
                  [](Model m) -> Task<void> { co_await m->downloads()->clearFinished(); })
          .when([](const AppModel& m) { return hasEngine(m) && m.downloads()->finishedCount() > 0; }),
      menuCommand("downloads.clearFailed", "Clear Failed\u2026", std::nullopt, false, true,
                  [](Model m) -> Task<void> {
                    // Puts the question and returns without awaiting an answer; its rule also
                    // wants no sheet up, which Clear Finished, Pause All and Resume All do not.
                    m->downloads()->askClearFailed();
                    co_return;
                  })
          .when([](const AppModel& m) { return noSheet(m) && hasEngine(m) && m.downloads()->failedCount() > 0; }),
      MenuDivider{},
      menuCommand("downloads.pauseAll", "Pause All", std::nullopt, false, false,
                  [](Model m) -> Task<void> { co_await m->downloads()->pauseAllActive(); })
          .when([](const AppModel& m) { return hasEngine(m) && m.downloads()->activeCount() > 0; }),
      menuCommand("downloads.resumeAll", "Resume All", std::nullopt, false, false,
                  [](Model m) -> Task<void> { co_await m->downloads()->resumeAll(); })
          .when([](const AppModel& m) { return hasEngine(m) && m.downloads()->pausedCount() > 0; }),
      MenuDivider{},
  };
  for (const auto& row : toolRows) {
    const DownloadTool tool = row.tool;
    // This lambda is itself a coroutine, and such a lambda reads its captures from the closure,
    // not from its frame. The command must therefore outlive the run, which the copy held by
    // MenuCommand::perform sees to.
    items.push_back(menuCommand(row.id, row.title, std::nullopt, false, false,
                                [tool](Model m) -> Task<void> {
                                  m->pickFolder(tool);
                                  co_return;
                                })
                        .when(hasEngine));
  }
  return items;
}

}  // namespace

const std::vector<DownloadTool>& folderTools() {
  static const std::vector<DownloadTool> tools = {DownloadTool::checkAndRepair, DownloadTool::unpack,
                                                  DownloadTool::join};
  return tools;
}

const std::vector<MenuItem>& go() {
  // A later call in a chain replaces an earlier one, so go.home loses the mark from place() and is
  // marked only while no set page is open. Downloads can be chosen without an engine, Saved
  // cannot.
  static const std::vector<MenuItem> items = {
      menuCommand("go.back", "Back", MenuKey("[", ctrlKey), false, true,
                  [](Model m) -> Task<void> {
                    // closeSet() is an ordinary call; the co_return after it makes the body a
                    // coroutine, which is what gives the Task that Run has to return.
                    m->closeSet();
                    co_return;
                  })
          .when([](const AppModel& m) { return noSheet(m) && m.openSet().has_value(); }),
      MenuDivider{},
      place("go.home", "Home", MenuKey("H", ctrlKey | shiftKey), SidebarItem::home())
          .when(placesEnabled)
          .marked([](const AppModel& m) { return sidebarIs(m, SidebarItem::Kind::home) && !m.openSet(); }),
      menuCommand("go.lastGroup", "Last Group", MenuKey("G", ctrlKey | altKey), true, true,
                  [](Model m) { return m->goToLastGroup(); })
          .when(placesEnabled)
          .marked([](const AppModel& m) { return m.selectedGroup().has_value() && !m.openSet(); }),
      menuCommand("go.nextGroup", "Next Group", MenuKey("Down", ctrlKey | shiftKey), false, true,
                  [](Model m) { return stepGroupBy(std::move(m), 1); })
          .when(stepsEnabled),
      menuCommand("go.previousGroup", "Previous Group", MenuKey("Up", ctrlKey | shiftKey), false, true,
                  [](Model m) { return stepGroupBy(std::move(m), -1); })
          .when(stepsEnabled),
      menuCommand("go.nextArticle", ArticleWords::nextArticle, MenuKey("Down", ctrlKey), false, true,
                  [](Model m) { return stepArticleBy(std::move(m), 1); })
          .when(articleSteps),
      menuCommand("go.previousArticle", ArticleWords::previousArticle, MenuKey("Up", ctrlKey), false, true,
                  [](Model m) { return stepArticleBy(std::move(m), -1); })
          .when(articleSteps),
      MenuDivider{},
      place("go.downloads", "Downloads", MenuKey("D", ctrlKey | shiftKey), SidebarItem::downloads()).when(noSheet),
      place("go.saved", "Saved", MenuKey("L", ctrlKey | shiftKey), SidebarItem::saved())
          .when([](const AppModel& m) { return noSheet(m) && hasEngine(m); }),
  };
  return items;
}

const std::vector<MenuItem>& group() {
  static const std::vector<MenuItem> items = {
      menuCommand("group.update", "Update", MenuKey("R", ctrlKey), false, false,
                  [](Model m) -> Task<void> {
                    // Called and not awaited, so the command ends as soon as the call returns;
                    // Stop is enabled by the model's progress and not by a running command.
                    m->update();
                    co_return;
                  })
          .when([](const AppModel& m) { return m.canUpdate(); }),
      std::make_shared<const MenuSubmenu>(MenuSubmenu{"Update Amount", [](const AppModel& m) { return m.canUpdate(); },
                                                      [](const AppModel&) {
                                                        // The submenu holds one built menu and no command,
                                                        // so commands() finds nothing in it, while titles()
                                                        // still names it.
                                                        return std::vector<MenuItem>{BuiltMenu::updateAmount};
                                                      }}),
      menuCommand("group.loadOlder", "Load Older", MenuKey("R", ctrlKey | shiftKey), false, false,
                  [](Model m) -> Task<void> {
                    m->loadOlder();
                    co_return;
                  })
          .when([](const AppModel& m) { return m.canLoadOlder(); }),
      menuCommand("group.stop", "Stop", MenuKey(".", ctrlKey), false, false, [](Model m) { return m->stop(); })
          .when([](const AppModel& m) { return !m.progress().empty(); }),
      MenuDivider{},
      BuiltMenu::largeGroup,
      MenuDivider{},
      menuCommand("group.add", "Add Group\u2026", MenuKey("N", ctrlKey), false, false,
                  [](Model m) -> Task<void> {
                    m->showAddGroup.set(true);
                    co_return;
                  })
          .when(hasEngine),
      menuCommand("group.remove", "Remove Group\u2026", std::nullopt, false, false,
                  [](Model m) -> Task<void> {
                    // The selected group is read afresh at the run, and nothing is asked when
                    // there is none. row is a local copy, so it can be moved on.
                    if (auto row = m->selectedGroup()) m->askToRemove(std::move(*row));
                    co_return;
                  })
          .when([](const AppModel& m) { return m.selectedGroup().has_value(); }),
      MenuDivider{},
      menuCommand("group.open", "Open", MenuKey("O", ctrlKey), false, false,
                  [](Model m) { return m->openFromMenu(); })
          .when([](const AppModel& m) { return m.canOpen(); }),
      menuCommand("group.readArticle", ArticleWords::readArticle, MenuKey("E", ctrlKey), false, true,
                  [](Model m) { return m->readArticle(); })
          .when([](const AppModel& m) { return m.canReadArticle(); }),
      menuCommand("group.download", "Download Selection", MenuKey("D", ctrlKey), false, false,
                  [](Model m) -> Task<void> { co_await m->downloadCurrent(); })
          .when(canDownload),
      menuCommand("group.checkServer", "Check the News Server", std::nullopt, false, false,
                  [](Model m) { return m->checkDoor(true); })
          .when(hasEngine),
  };
  return items;
}

const std::vector<MenuItem>& downloads() {
  // The loop in downloadItems does not fit an initializer list, so the vector is built there and
  // kept here from the first call on.
  static const std::vector<MenuItem> items = downloadItems();
  return items;
}

}  // namespace plimsa::ui::MenuMap
