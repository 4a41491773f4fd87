/*
 * Builds the menus once from the menu tables and a set of fixed items, then keeps the table's
 * items in step with the current model. Filling a menu records commands in bound_, submenus in
 * submenus_ and ready-made sections in built_; apply walks the first two to write titles, marks
 * and enabled states. A choice runs the other way, from the triggered action through activate into
 * a coroutine on the model's main executor. The model is asked for through a hook at each use, so
 * after a change of model rebind must be called to move the watcher.
 */
#include "ui/views/window/MenuBar.h"

#include <algorithm>

#include <QAction>
#include <QByteArray>
#include <QMetaObject>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <asio/co_spawn.hpp>

#include "core/base/Brand.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/menu/MenuMap.h"
#include "ui/platform/LinkOpener.h"
#include "ui/views/sheets/LargeGroupViews.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/sheets/SheetKeys.h"
#include "ui/views/text/TextFieldKeys.h"

namespace plimsa::ui {

namespace {

// The focused text field's own action, when it has one of that name.
void sendToFocus(const char* slot) {
  // Looks the method up by signature first, "undo()" for "undo", so that a focused widget without
  // it is passed over quietly.
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return;
  const QByteArray signature = QByteArray(slot) + "()";
  if (focus->metaObject()->indexOfMethod(signature.constData()) >= 0) QMetaObject::invokeMethod(focus, slot);
}

}  // namespace

// hooks.model must be set, as it is called without a check during construction. build comes before
// rebind because rebind refills the submenus that build has recorded.
MenuBar::MenuBar(QMenuBar* bar, Hooks hooks) : QObject(bar), bar_(bar), hooks_(std::move(hooks)) {
  // The menu bar sits in the main window, but its keys are the program's: they work from
  // every window of it (Ctrl+W closes the one in front), as a desktop's global menu would.
  // Text fields keep their editing keys.
  TextFieldKeys::install();
  new SheetKeys(hooks_.closeWindow, hooks_.quit, this);
  build();
  rebind();
}

// The watcher's callback holds this object, so it is stopped before the lists that apply walks are
// gone.
MenuBar::~MenuBar() { watcher_.stop(); }

QString MenuBar::itemText(const std::string& title) {
  return menuText(title);
}

QMenu* MenuBar::menu(const QString& title) const {
  for (QMenu* menu : menus_) {
    // The title is compared without its mnemonic mark: the menu added as "G&roup" is found as
    // "Group".
    if (menu->title().remove(QLatin1Char('&')) == title) return menu;
  }
  return nullptr;
}

void MenuBar::build() {
  const auto addMenu = [this](const char* title) {
    QMenu* menu = bar_->addMenu(QString::fromUtf8(title));
    menus_.push_back(menu);
    return menu;
  };
  // Makes a fixed item that stays out of bound_, so apply leaves its title and enabled state
  // alone. The hook is copied in here: replacing it in hooks_ later would not reach the item, and
  // an unset one makes the item do nothing.
  const auto plain = [this](QMenu* menu, const char* title, QKeySequence key, std::function<void()> run) {
    QAction* action = menu->addAction(QString::fromUtf8(title));
    action->setShortcut(key);
    action->setShortcutContext(Qt::ApplicationShortcut);
    connect(action, &QAction::triggered, this, [run] {
      if (run) run();
    });
    return action;
  };

  QMenu* file = addMenu("&File");
  fill(file, MenuMap::file());
  file->addSeparator();
  plain(file, "Settings\u2026", QKeySequence(QStringLiteral("Ctrl+,")), hooks_.openSettings);
  file->addSeparator();
  plain(file, "Close Window", QKeySequence(QStringLiteral("Ctrl+W")), hooks_.closeWindow);
  plain(file, "Quit", QKeySequence(QStringLiteral("Ctrl+Q")), hooks_.quit);

  QMenu* edit = addMenu("&Edit");
  // The text actions stay enabled whatever has the focus; with no fitting widget focused, choosing
  // one has no effect.
  plain(edit, "Undo", QKeySequence::Undo, [] { sendToFocus("undo"); });
  plain(edit, "Redo", QKeySequence(QStringLiteral("Ctrl+Shift+Z")), [] { sendToFocus("redo"); });
  edit->addSeparator();
  plain(edit, "Cut", QKeySequence::Cut, [] { sendToFocus("cut"); });
  plain(edit, "Copy", QKeySequence::Copy, [] { sendToFocus("copy"); });
  plain(edit, "Paste", QKeySequence::Paste, [] { sendToFocus("paste"); });
  plain(edit, "Select All", QKeySequence::SelectAll, [] { sendToFocus("selectAll"); });
  edit->addSeparator();
  fill(edit, MenuMap::edit());

  QMenu* view = addMenu("&View");
  fill(view, MenuMap::view());
  view->addSeparator();
  plain(view, "Full Screen", QKeySequence(QStringLiteral("F11")), hooks_.fullScreen);

  // These three menus hold table items alone, so unlike File or Edit they can end up with nothing
  // to show, and showFilled then takes them off the bar.
  fill(addMenu("&Go"), MenuMap::go());
  fill(addMenu("G&roup"), MenuMap::group());
  fill(addMenu("&Downloads"), MenuMap::downloads());

  QMenu* window = addMenu("&Window");
  plain(window, "Minimize", QKeySequence(QStringLiteral("Ctrl+M")), hooks_.minimize);
  window->addSeparator();
  plain(window, Brand::appName, QKeySequence(QStringLiteral("Ctrl+0")), hooks_.showMainWindow);

  QMenu* help = addMenu("&Help");
  partners_ = plain(help, "Get a News Server\u2026", QKeySequence(), [this] {
    if (const auto model = hooks_.model()) model->showPartners.set(true);
  });
  // Shown once a model has partners to offer.
  partners_->setVisible(false);
  // The build's addresses (a build that keeps the example ones opens nothing useful here).
  plain(help, (std::string(Brand::appName) + " Website").c_str(), QKeySequence(),
        [] { LinkOpener::open(Brand::site); });
  plain(help, "Write to Support\u2026", QKeySequence(), [] { LinkOpener::open(Brand::supportMail); });
  // Needed here as well as in apply: without a model rebind returns early, and empty menus would
  // stay on the bar.
  showFilled();
}

void MenuBar::showFilled() {
  for (QMenu* menu : menus_) {
    const QList<QAction*> items = menu->actions();
    // Separators and hidden actions do not count, so a menu holding only a section's hidden end
    // mark is treated as empty.
    const bool filled = std::any_of(items.begin(), items.end(),
                                    [](const QAction* item) { return item->isVisible() && !item->isSeparator(); });
    if (menu->menuAction()->isVisible() != filled) menu->menuAction()->setVisible(filled);
  }
}

void MenuBar::fill(QMenu* menu, const std::vector<MenuItem>& items) {
  const auto model = hooks_.model();
  for (const auto& item : items) {
    if (const auto* command = std::get_if<MenuCommand>(&item)) {
      add(menu, *command);
    } else if (const auto* submenu = std::get_if<std::shared_ptr<const MenuSubmenu>>(&item)) {
      QMenu* sub = menu->addMenu(itemText((*submenu)->title));
      // The entry shares ownership of the table's submenu, and the connection below keeps its own
      // copy, so it does not depend on where submenus_ stores its elements.
      const SubmenuEntry entry{sub, *submenu};
      submenus_.push_back(entry);
      connect(sub, &QMenu::aboutToShow, this, [this, entry] { rebuildSubmenu(entry); });
      // Without a model the submenu stays empty; rebind or its next opening fills it.
      if (model) fill(sub, (*submenu)->items(*model));
    } else if (std::holds_alternative<MenuDivider>(item)) {
      menu->addSeparator();
    } else if (const auto* kind = std::get_if<BuiltMenu>(&item)) {
      auto section = std::make_shared<BuiltSection>(BuiltSection{menu, *kind, new QAction(menu), {}});
      section->end->setVisible(false);
      menu->addAction(section->end);
      built_.push_back(section);
      // Filled at once and not only on opening, so that showFilled can count the section's items.
      fillBuilt(*section);
      // The end mark is the connection's context: a menu cleared for a new model drops both.
      connect(menu, &QMenu::aboutToShow, section->end, [this, section] { fillBuilt(*section); });
    }
  }
}

void MenuBar::fillBuilt(BuiltSection& section) {
  for (const auto& action : section.made) {
    // The pointers are guarded: an action already deleted elsewhere, such as by a clear of its
    // menu, reads as null and is not deleted twice.
    if (!action) continue;
    // A submenu goes with its own entry.
    if (auto* sub = action->menu<QMenu*>()) {
      delete sub;
    } else {
      delete action.data();
    }
  }
  section.made.clear();
  const auto model = hooks_.model();
  // The callbacks take a copy of the hook instead of this object, and ask it when an item is
  // chosen, so the choice goes to the model current at that moment.
  const std::function<std::shared_ptr<AppModel>()> current = hooks_.model;
  std::vector<QAction*> made;
  if (section.kind == BuiltMenu::updateAmount) {
    made = UpdateAmountMenu::fill(section.menu, section.end, model, [current] {
      if (const auto m = current()) m->showOtherAmount.set(true);
    });
  } else {
    made = LargeGroupMenu::fill(section.menu, section.end, model, [current] {
      if (const auto m = current()) m->showFetchDates.set(true);
    });
  }
  for (QAction* action : made) section.made.emplace_back(action);
}

// Goes with every clear of a submenu: clearing deletes the actions, and bound_ and built_ hold
// plain pointers to them that the next apply or fill would follow.
void MenuBar::forget(QMenu* owner) {
  std::erase_if(bound_, [owner](const Bound& bound) { return bound.owner == owner; });
  std::erase_if(built_, [owner](const auto& section) { return section->menu == owner; });
}

void MenuBar::rebuildSubmenu(const SubmenuEntry& entry) {
  const auto model = hooks_.model();
  // With no model the submenu keeps the items it had.
  if (!model) return;
  forget(entry.menu);
  entry.menu->clear();
  fill(entry.menu, entry.submenu->items(*model));
  apply(*model);
}

QAction* MenuBar::add(QMenu* menu, const MenuCommand& command) {
  QAction* action = menu->addAction(QString());
  action->setCheckable(command.checks);
  if (command.key) action->setShortcut(QKeySequence::fromString(QString::fromStdString(command.key->words())));
  action->setShortcutContext(Qt::ApplicationShortcut);
  bound_.push_back(Bound{action, command, menu});
  connect(action, &QAction::triggered, this, [this, action, command] { activate(action, command); });
  // Without a model the item has neither title nor state yet; apply supplies both once a model is
  // followed.
  if (const auto model = hooks_.model()) {
    const auto state = command.state(*model);
    action->setText(itemText(command.title(*model)));
    action->setEnabled(state.enabled);
    action->setChecked(state.checked);
  }
  return action;
}

void MenuBar::activate(QAction* action, const MenuCommand& command) {
  const auto model = hooks_.model();
  if (!model) return;
  const auto state = command.state(*model);
  // The mark follows the model, never the click.
  action->setChecked(state.checked);
  // Only an enabled command that needs the window brings it forward, and only when it is not
  // already active. An unset mainWindowActive counts as not active.
  if (command.showsWindow && state.enabled && !(hooks_.mainWindowActive && hooks_.mainWindowActive()) &&
      hooks_.showMainWindow) {
    hooks_.showMainWindow();
  }
  // The handler drops any exception, so a command that fails by throwing reports nothing here.
  asio::co_spawn(model->runtime().main, MenuCommand::perform(command, model), [](std::exception_ptr) {});
}

void MenuBar::apply(const AppModel& model) {
  for (const auto& bound : bound_) {
    const auto state = bound.command.state(model);
    const QString text = itemText(bound.command.title(model));
    // The text is set only when it differs, which spares the menu an update on each change of the
    // model.
    if (bound.action->text() != text) bound.action->setText(text);
    bound.action->setEnabled(state.enabled);
    bound.action->setChecked(state.checked);
  }
  for (const auto& entry : submenus_) entry.menu->menuAction()->setEnabled(entry.submenu->enabled(model));
  if (partners_) partners_->setVisible(!model.partners().partners.empty());
  // A menu with nothing to choose in it is not offered at all.
  showFilled();
}

void MenuBar::refresh() {
  if (const auto model = hooks_.model()) apply(*model);
}

void MenuBar::rebind() {
  // Stopped before the model is looked at, so that with no model the bar no longer follows the
  // former one; its items keep their last titles and states.
  watcher_.stop();
  const auto model = hooks_.model();
  if (!model) return;
  // Submenus made for the model before show what this one holds.
  const auto entries = submenus_;
  for (const auto& entry : entries) {
    forget(entry.menu);
    entry.menu->clear();
    fill(entry.menu, entry.submenu->items(*model));
  }
  watcher_ = watchModel(model, [this](AppModel& current) { apply(current); });
}

}  // namespace plimsa::ui
