// MenuBar: the program's menu bar, drawn from the menu table (MenuMap) over the session's
// current model, with the desktop's standard items around it: File (the table, Settings…,
// Close Window, Quit), Edit (the text actions, then the table), View (the table, Full
// Screen), Go, Group, Downloads, Window (Minimize, the main window) and Help. Titles, enabled
// and checked states follow the model through a watcher, so keys work exactly when the menu
// would; the Sort By and Show All submenus, the update amounts and the large-group section are
// made afresh each time they open.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "ui/model/menu/MenuCommand.h"
#include "ui/model/observe/Watcher.h"

class QAction;
class QMenu;
class QMenuBar;

namespace plimsa::ui {

class AppModel;

class MenuBar : public QObject {
 public:
  struct Hooks {
    std::function<std::shared_ptr<AppModel>()> model;
    // The main window is the active window.
    std::function<bool()> mainWindowActive;
    std::function<void()> showMainWindow;
    std::function<void()> openSettings;
    std::function<void()> closeWindow;
    std::function<void()> quit;
    std::function<void()> fullScreen;
    std::function<void()> minimize;
  };

  MenuBar(QMenuBar* bar, Hooks hooks);
  ~MenuBar() override;

  // Follows the current model again, after the session changed it.
  void rebind();
  // Every item's title, enabled and checked state from the model now.
  void refresh();

  struct Bound {
    QAction* action;
    MenuCommand command;
    QMenu* owner;
  };
  // The items drawn from the table, submenus as they were last made.
  const std::vector<Bound>& bound() const noexcept { return bound_; }
  // The menu with this title ("File", "Edit", ..., "Help"), or none.
  QMenu* menu(const QString& title) const;
  // The help menu's item for a partner's news server, shown while the model has partners.
  QAction* partnersItem() const noexcept { return partners_; }

  // A title as a menu item shows it, its ampersands kept as text.
  static QString itemText(const std::string& title);

 private:
  struct SubmenuEntry {
    QMenu* menu;
    std::shared_ptr<const MenuSubmenu> submenu;
  };
  // A ready-made menu drawn inside one of the table's menus, before a hidden end mark, made
  // afresh each time its menu opens.
  struct BuiltSection {
    QMenu* menu;
    BuiltMenu kind;
    QAction* end;
    std::vector<QPointer<QAction>> made;
  };

  void build();
  void fill(QMenu* menu, const std::vector<MenuItem>& items);
  void rebuildSubmenu(const SubmenuEntry& entry);
  void forget(QMenu* owner);
  void fillBuilt(BuiltSection& section);
  QAction* add(QMenu* menu, const MenuCommand& command);
  void activate(QAction* action, const MenuCommand& command);
  void apply(const AppModel& model);
  // Offers each menu of the bar only while it holds an item that can be seen.
  void showFilled();

  QMenuBar* bar_;
  Hooks hooks_;
  std::vector<Bound> bound_;
  std::vector<SubmenuEntry> submenus_;
  std::vector<std::shared_ptr<BuiltSection>> built_;
  std::vector<QMenu*> menus_;
  QAction* partners_ = nullptr;
  Watcher watcher_;
};

}  // namespace plimsa::ui
