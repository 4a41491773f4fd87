// The key rounds: keys pressed in shown windows, delivered to the widget that has the focus as
// the desktop delivers them, so they go through the program's shortcuts first. The menu's
// keys work from every window of the program (the Settings window among them), and a text
// field keeps the keys that edit its text, even one a menu command also has.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>

#include <fstream>

#include "core/base/concurrency/Offload.h"
#include "core/base/text/Decimal.h"
#include "core/net/credentials/CredentialStore.h"
#include "testsupport/NZBFixtures.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/ModelTask.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/selfcheck/CheckText.h"
#include "ui/selfcheck/ModelWaits.h"
#include "ui/selfcheck/SelfCheck.h"
#include "ui/views/window/MainWindow.h"
#include "ui/views/window/MenuBar.h"
#include "ui/views/window/Sidebar.h"
#include "ui/views/window/Toolbar.h"
#include "ui/views/center/CenterView.h"
#include "ui/views/settings/SettingsWindow.h"

namespace plimsa::ui::SelfCheck {

namespace {

constexpr double keysWait = 5;

// The main window with its menu bar and the Settings window, over a demo model, wired the way
// the program wires them, except that Quit is only counted: the self-check goes on.
class ShownWindows {
 public:
  ShownWindows(Run& run, std::string prefix) : run_(run), prefix_(std::move(prefix)) {}
  ~ShownWindows() {
    delete settings_;
    delete main_;
  }
  ShownWindows(const ShownWindows&) = delete;
  ShownWindows& operator=(const ShownWindows&) = delete;

  Task<bool> setUp() {
    try {
      env_ = DemoEnvironment::make(DemoEnvironment::Door::ready, "selfcheck-keys");
    } catch (const std::exception&) {
      check("stand-in server starts", false);
      co_return false;
    }
    model_ = AppModel::make(run_.runtime, env_->makeSettings(), env_, std::make_shared<InMemoryCredentialStore>(),
                            PartnerList{});
    co_await model_->start();
    // The windows are built in steps with the loop let run between them, as the program's
    // start gives its loop turns: no step holds it long.
    main_ = new MainWindow(MainWindow::Hooks{{}, {}, [this] { openSettings(); }, {}});
    co_await yieldOnce();
    main_->showModel(model_, CenterView::titleOf(*model_));
    co_await yieldOnce();
    MenuBar::Hooks hooks;
    hooks.model = [this] { return model_; };
    hooks.mainWindowActive = [this] { return main_->isActiveWindow(); };
    hooks.showMainWindow = [this] { main_->bringToFront(); };
    hooks.openSettings = [this] { openSettings(); };
    hooks.closeWindow = [] {
      if (QWidget* active = QApplication::activeWindow()) active->close();
    };
    hooks.quit = [this] { ++quits; };
    hooks.minimize = [] {
      if (QWidget* active = QApplication::activeWindow()) active->showMinimized();
    };
    bar_ = new MenuBar(main_->menuBar(), hooks);
    co_await yieldOnce();
    main_->show();
    // Wide enough for the toolbar to hold its search field, whatever the screen: at a large
    // scale factor the offscreen screen is smaller than the window's least size, and the
    // window, fitted to it, would keep the field in the toolbar's overflow menu.
    main_->resize(1320, 800);
    // Fitted to that small screen first, the window let its sidebar collapse: it is shown
    // again, as the user would, for the keys that need it.
    model_->sidebarShown.set(true);
    co_await yieldOnce();
    co_await activate(main_);
    co_return true;
  }

  Task<void> tearDown() {
    delete settings_;
    settings_ = nullptr;
    delete main_;
    main_ = nullptr;
    co_await model_->shutdown(false);
    // Stops the server and removes the folder tree: not on the GUI thread.
    co_await Offload::run([env = env_](const Offload::CancelCheck&) { env->cleanUp(); });
  }

  // As the program opens it: made once, then shown, raised and made active.
  void openSettings() {
    ++settingsOpened;
    if (!settings_) settings_ = makeSettingsWindow(model_);
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
  }

  // The window becomes the active one, as a click on it makes it.
  Task<bool> activate(QWidget* window) {
    window->activateWindow();
    QApplication::setActiveWindow(window);
    co_return co_await settle([window] { return window->isActiveWindow(); });
  }

  // A key pressed and let go at the widget with the focus, or the active window without one.
  static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* to = QApplication::focusWidget();
    if (!to) to = QApplication::activeWindow();
    if (!to) return;
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(to, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    QCoreApplication::sendEvent(to, &up);
  }

  Task<bool> settle(std::function<bool()> done, double within = keysWait) {
    co_return co_await pollUntil(run_.runtime.clock, within, done, done);
  }

  void check(std::string_view sentence, bool passed, std::string_view detail = {}) {
    run_.report.check(prefix_ + std::string(sentence), passed, detail);
  }

  QAction* action(const std::string& id) const {
    for (const auto& bound : bar_->bound())
      if (bound.command.id == id) return bound.action;
    return nullptr;
  }

  static std::string windowName(const QWidget* window) {
    if (!window) return "none";
    return window->objectName().isEmpty() ? window->metaObject()->className() : window->objectName().toStdString();
  }

  std::shared_ptr<DemoEnvironment> env_;
  std::shared_ptr<AppModel> model_;
  MainWindow* main_ = nullptr;
  QPointer<QWidget> settings_;
  MenuBar* bar_ = nullptr;
  int quits = 0;
  int settingsOpened = 0;

 private:
  Run& run_;
  std::string prefix_;
};

}  // namespace

Task<void> menuKeysRound(Run& run) {
  ShownWindows w(run, "window keys: ");
  if (!co_await w.setUp()) co_return;

  // Ctrl+, in the main window opens the Settings window in front of it.
  w.main_->setFocus();
  w.press(Qt::Key_Comma, Qt::ControlModifier);
  co_await w.settle([&] { return w.settings_ && w.settings_->isActiveWindow(); });
  w.check("Ctrl+, in the main window opens the Settings window in front",
          w.settingsOpened == 1 && w.settings_ && w.settings_->isVisible() && w.settings_->isActiveWindow(),
          "active: " + ShownWindows::windowName(QApplication::activeWindow()));
  if (!w.settings_) {
    co_await w.tearDown();
    co_return;
  }
  QWidget* const settingsWindow = w.settings_;

  // In the Settings window: Ctrl+, finds it open already and changes nothing.
  co_await w.activate(settingsWindow);
  settingsWindow->setFocus();
  w.press(Qt::Key_Comma, Qt::ControlModifier);
  co_await w.settle([&] { return settingsWindow->isActiveWindow(); });
  w.check("Ctrl+, in the Settings window changes nothing: the one Settings window stays in front",
          w.settingsOpened == 2 && w.settings_ == settingsWindow && settingsWindow->isVisible() &&
              settingsWindow->isActiveWindow() && w.main_->isVisible() && !w.main_->isMinimized(),
          "active: " + ShownWindows::windowName(QApplication::activeWindow()));

  // Ctrl+Q reaches Quit from the Settings window; here it is only counted.
  w.press(Qt::Key_Q, Qt::ControlModifier);
  w.check("Ctrl+Q in the Settings window reaches Quit (counted here, so the self-check goes on)",
          w.quits == 1 && settingsWindow->isVisible() && w.main_->isVisible(),
          decimal(w.quits) + " quit");

  // Ctrl+0 brings the minimised main window back.
  w.main_->showMinimized();
  co_await w.settle([&] { return w.main_->isMinimized(); });
  co_await w.activate(settingsWindow);
  const bool wasMinimised = w.main_->isMinimized();
  w.press(Qt::Key_0, Qt::ControlModifier);
  co_await w.settle([&] { return !w.main_->isMinimized() && w.main_->isActiveWindow(); });
  w.check("Ctrl+0 in the Settings window brings the minimised main window back to the front",
          wasMinimised && !w.main_->isMinimized() && w.main_->isVisible() && w.main_->isActiveWindow(),
          "active: " + ShownWindows::windowName(QApplication::activeWindow()));

  // Ctrl+W closes the window in front, and only that one.
  co_await w.activate(settingsWindow);
  settingsWindow->setFocus();
  w.press(Qt::Key_W, Qt::ControlModifier);
  co_await w.settle([&] { return !settingsWindow->isVisible(); });
  w.check("Ctrl+W in the Settings window closes it; the main window stays open",
          !settingsWindow->isVisible() && w.main_->isVisible() && w.quits == 1);
  co_await w.tearDown();
}

Task<void> textFieldKeysRound(Run& run) {
  ShownWindows w(run, "text fields: ");
  if (!co_await w.setUp()) co_return;
  auto& model = *w.model_;
  auto& downloads = *model.downloads();

  // One download, listed and selected on the Downloads page: Ctrl+Backspace removes it there.
  const std::string nzb = w.env_->root() + "/keys.nzb";
  {
    namespace ts = testsupport;
    std::ofstream out(nzb, std::ios::binary);
    const auto file = ts::NZBFixtures::file("keys.bin", {{1, "keys-1@fixture.invalid"}}, 1, 1000, DemoEnvironment::demoGroup());
    out << ts::NZBFixtures::xml("Keys", std::nullopt, {file}, true, true);
  }
  const auto id = co_await model.importNZB(nzb, false);
  co_await model.select(SidebarItem::downloads(), false);
  if (id) downloads.selection.set({*id});
  QAction* remove = w.action("downloads.remove");
  co_await w.settle([&] { return remove && remove->isEnabled(); });
  std::string title;
  for (const auto& row : downloads.rows())
    if (id && row.id == *id) title = row.title;
  if (!id || !remove || !remove->isEnabled()) {
    w.check("a download is listed and selected, so Ctrl+Backspace is Remove…", false);
    co_await w.tearDown();
    co_return;
  }

  QLineEdit* field = w.main_->toolbar()->searchField();
  co_await w.activate(w.main_);
  field->setFocus();
  co_await w.settle([&] { return QApplication::focusWidget() == field; });
  // Whatever the clipboard held goes back afterwards.
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QString kept = clipboard->text();
  const auto text = [field] { return field->text().toStdString(); };

  field->setText(QStringLiteral("holiday pictures"));
  field->end(false);
  w.press(Qt::Key_Backspace, Qt::ControlModifier);
  const std::string afterWord = text();
  // A question would be raised by a task of its own; it is given the time to come.
  co_await w.settle([&] { return downloads.pendingRemove.peek().has_value(); }, 0.3);
  w.check("with a download selected, Ctrl+Backspace in the search field deletes the word before the caret and asks "
          "nothing",
          QApplication::focusWidget() == field && afterWord == "holiday " && !downloads.pendingRemove.peek(),
          "“" + afterWord + "”");

  w.press(Qt::Key_A, Qt::ControlModifier);
  const std::string selected = field->selectedText().toStdString();
  w.press(Qt::Key_C, Qt::ControlModifier);
  const std::string copied = clipboard->text().toStdString();
  w.press(Qt::Key_X, Qt::ControlModifier);
  const std::string cut = text();
  w.press(Qt::Key_V, Qt::ControlModifier);
  const std::string pasted = text();
  w.check("Ctrl+A selects the field's text, Ctrl+C copies it, Ctrl+X cuts it and Ctrl+V puts it back",
          selected == "holiday " && copied == "holiday " && cut.empty() && pasted == "holiday ",
          "“" + selected + "”, “" + copied + "”, “" + cut + "”, “" + pasted + "”");

  w.press(Qt::Key_Z, Qt::ControlModifier);
  const std::string undone = text();
  w.check("Ctrl+Z undoes the field's last change (the paste)", undone.empty(), "“" + undone + "”");

  field->setText(QStringLiteral("pictures"));
  w.press(Qt::Key_Home);
  const int home = field->cursorPosition();
  w.press(Qt::Key_Delete);
  const std::string deleted = text();
  w.press(Qt::Key_End);
  const int end = field->cursorPosition();
  w.press(Qt::Key_Backspace);
  const std::string backspaced = text();
  w.check("Home and End move the caret to the field's ends; Delete and Backspace delete one character",
          home == 0 && deleted == "ictures" && end == 7 && backspaced == "icture",
          "“" + deleted + "”, “" + backspaced + "”");
  field->clear();
  clipboard->setText(kept);

  // Away from the field the key is Remove… again: the question comes.
  w.main_->sidebar()->setFocus();
  co_await w.settle([&] { return QApplication::focusWidget() != field; });
  w.press(Qt::Key_Backspace, Qt::ControlModifier);
  co_await w.settle([&] { return downloads.pendingRemove.peek().has_value(); });
  const auto question = downloads.pendingRemove.peek();
  const std::string asked = question ? question->title : "no question";
  w.check("away from the field Ctrl+Backspace is Remove… again: it asks whether to remove the selected download",
          question && asked == "Remove \u201c" + title + "\u201d?", asked);
  downloads.pendingRemove.set(std::nullopt);
  downloads.selection.set({});
  co_await w.tearDown();
}

}  // namespace plimsa::ui::SelfCheck
