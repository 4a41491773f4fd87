// The settings window offscreen over a model with an engine on the built-in server: the apply
// bar against the settings the engine was built from, the server rows and their block, the
// remove question, the folders, the header amounts, the after-download switches, and that
// closing the window keeps what was changed.
#include <gtest/gtest.h>

#include <QPointer>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <functional>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QKeyEvent>
#include <QToolButton>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "core/net/credentials/ArchivePasswords.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/platform/FileChoosers.h"
#include "ui/views/status/StatusBar.h"
#include "ui/views/ViewTest.h"
#include "ui/views/settings/ArchivePasswordsSheet.h"
#include "ui/views/settings/HeadersSection.h"
#include "testsupport/FakeNNTPServer.h"
#include "ui/views/settings/ServerEditSheet.h"
#include "ui/views/settings/SettingsWindow.h"
#include "ui/views/settings/SignLine.h"

namespace plimsa::ui::test {
namespace {

// The test's store, whose archive-password reads wait until the test lets them go, as a
// locked keyring's wait on its unlock prompt; it notes the thread of every such call.
class HeldStore final : public CredentialStore {
 public:
  // The inner store is shared, so the test can fill it beforehand and read it afterwards without
  // passing the hold.
  explicit HeldStore(std::shared_ptr<CredentialStore> inner) : inner_(std::move(inner)) {}

  std::optional<DoorLogin> login(const std::string& account) override {
    // Server logins go straight through; only the archive-password account waits.
    if (account == ArchivePasswords::account) {
      std::unique_lock lock(lock_);
      // Noted before the wait, so a read that is still held is counted as well.
      threads_.push_back(std::this_thread::get_id());
      // Waiting gives up lock_, so release() and threads() can take it meanwhile. open_ stays true
      // once set, so a read that comes after release() passes at once and no wake-up is lost.
      released_.wait(lock, [this] { return open_; });
    }
    return inner_->login(account);
  }
  // Writes are noted but not held. Overriding this one overload hides the base class's others,
  // which the using line below brings back.
  void save(const DoorLogin& login, const std::string& account) override {
    note(account);
    inner_->save(login, account);
  }
  using CredentialStore::save;
  void remove(const std::string& account) override {
    note(account);
    inner_->remove(account);
  }

  void release() {
    const std::lock_guard lock(lock_);
    open_ = true;
    released_.notify_all();
  }
  // Returns a copy taken under the lock, so the caller can go through it while other threads still
  // add.
  std::vector<std::thread::id> threads() {
    const std::lock_guard lock(lock_);
    return threads_;
  }

 private:
  void note(const std::string& account) {
    const std::lock_guard lock(lock_);
    if (account == ArchivePasswords::account) threads_.push_back(std::this_thread::get_id());
  }

  std::shared_ptr<CredentialStore> inner_;
  std::mutex lock_;
  std::condition_variable released_;
  bool open_ = false;
  // One entry for each noted call, so the same thread can occur more than once. Guarded by lock_,
  // as is open_.
  std::vector<std::thread::id> threads_;
};

// A keyring that takes its time over every save and then refuses it, as a desktop without a
// keyring service does once its bus gives up; the test says when.
class SlowKeyring final : public CredentialStore {
 public:
  // Looking up a login answers at once; the wait is for save() alone.
  std::optional<DoorLogin> login(const std::string& account) override { return inner_.login(account); }
  void save(const DoorLogin&, const std::string&) override {
    std::unique_lock lock(lock_);
    released_.wait(lock, [this] { return open_; });
    // Thrown on the thread that asked for the save, once release() has been called; leaving the
    // function by the exception also unlocks lock_.
    throw std::runtime_error("no keyring answered");
  }
  using CredentialStore::save;
  void remove(const std::string& account) override { inner_.remove(account); }

  void release() {
    const std::lock_guard lock(lock_);
    open_ = true;
    released_.notify_all();
  }

 private:
  InMemoryCredentialStore inner_;
  std::mutex lock_;
  std::condition_variable released_;
  bool open_ = false;
};

// Drives one settings window the way a user does: child() finds a widget by its object name, and
// choose(), type() and pressIn() act on menus, fields and questions. For folders, open() gives the
// window a coroutine that records the question in `asked` and replies with `answer`.
class SettingsWindowTest : public ViewTest {
 protected:
  // The saved-passwords sheet, opened from the window and read from the keyring.
  ArchivePasswordsSheet* passwordsSheet() {
    child<QPushButton>(QStringLiteral("savedPasswords")).click();
    auto* sheet = dynamic_cast<ArchivePasswordsSheet*>(window->passwordsSheet());
    if (!sheet) throw std::runtime_error("no passwords sheet");
    // The sheet opens before the keyring has answered, so its editor is not ready to compare until
    // busy() ends.
    loop.until([&] { return !sheet->busy(); }, "the keyring is read");
    settle();
    return sheet;
  }

  void TearDown() override {
    // The window was built on the model and its folder question captures this fixture, so it goes
    // first.
    window.reset();
    settle();
    ViewTest::TearDown();
  }

  SettingsWindow& open() {
    // A test that has made its own model, for instance without an engine or with another store,
    // keeps it.
    if (!model) started();
    window = std::make_unique<SettingsWindow>(model);
    window->chooseFolder = [this](std::string message, std::optional<std::string> startingAt) -> Task<std::optional<std::string>> {
      asked.push_back({std::move(message), std::move(startingAt)});
      // `answer` is read when the question is asked, so a test sets it before the click; nullopt
      // is a cancelled chooser.
      co_return answer;
    };
    window->show();
    settle();
    return *window;
  }

  template <class T = QWidget>
  T& child(const QString& name, QWidget* within = nullptr) {
    // Pending work is let through first, so widgets it adds or changes are up to date.
    settle();
    T* found = (within ? within : window.get())->findChild<T*>(name);
    // Throwing ends the test with the widget's name in the message, where a null would crash at
    // the caller.
    if (!found) throw std::runtime_error("no widget " + name.toStdString());
    return *found;
  }

  // isHidden() looks at the label's own state, where isVisible() would also depend on the parents
  // around it.
  bool noteShown() { return !child<QLabel>(QStringLiteral("applyNote")).isHidden(); }
  bool applyOn() { return child<QPushButton>(QStringLiteral("applyButton")).isEnabled(); }

  QWidget& row(const std::string& id) { return child(QString::fromStdString("server:" + id)); }

  // Empty when the row has no badge, as for a server that is switched off.
  QString role(const std::string& id) {
    auto* badge = row(id).findChild<QLabel*>(QStringLiteral("role"));
    return badge ? badge->text() : QString();
  }

  void choose(const std::string& id, const QString& item) {
    auto& menu = child<QToolButton>(QStringLiteral("menu"), &row(id));
    for (QAction* action : menu.menu()->actions()) {
      if (action->text() == item) {
        // The action is triggered without opening the menu. The return follows at once because the
        // trigger may rebuild the rows, and with them the menu whose actions the loop goes
        // through.
        action->trigger();
        settle();
        return;
      }
    }
    ADD_FAILURE() << "no menu item " << item.toStdString();
  }

  void pressIn(QMessageBox& box, const QString& text) {
    for (QAbstractButton* button : box.buttons()) {
      if (button->text() == text) {
        // The click can close the box, so the loop over its buttons ends here.
        button->click();
        settle();
        return;
      }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
  }

  // The text the store holds under `key`; empty when it holds none.
  std::string storedText(const char* key) {
    const auto found = store->values.find(key);
    // A value that is not text counts as none.
    if (found == store->values.end() || !found->second.text()) return {};
    return *found->second.text();
  }

  std::vector<std::string> serverIDs() {
    std::vector<std::string> ids;
    for (const auto& server : settings->servers.peek()) ids.push_back(server.id);
    return ids;
  }

  void type(QLineEdit& field, const QString& text) {
    field.setFocus();
    // setText() does not emit textEdited, and these fields take their value on Return, so the key
    // press is what hands the text over. The event goes straight to the field, whichever window is
    // active.
    field.setText(text);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&field, &press);
    settle();
  }

  std::unique_ptr<SettingsWindow> window;
  std::vector<std::pair<std::string, std::optional<std::string>>> asked;
  std::optional<std::string> answer;
};

TEST_F(SettingsWindowTest, TheApplyBarFollowsWhatTheEngineWasBuiltFrom) {
  // Added before the engine is built, so it belongs to the settings in use and not to the changes.
  settings->servers.modify([&](auto& servers) { servers.push_back(loopbackServer("backup", news.port())); });
  started();
  open();
  EXPECT_FALSE(noteShown()) << "the settings the engine was built from";
  EXPECT_FALSE(applyOn());

  // A copy, put back after each case so that the changes do not add up.
  const auto base = settings->servers.peek();
  // `note` says whether the bar tells of a change, `button` whether it can be used. They part in
  // the last case: with every server off there is a change, but nothing an engine could start
  // with.
  const struct {
    const char* what;
    std::function<void()> change;
    bool note;
    bool button;
  } cases[] = {
      {"a server switched off", [&] { model->setServerEnabled("backup", false); }, true, true},
      {"a server moved", [&] { model->moveServer("backup", -1); }, true, true},
      {"a server added",
       [&] { settings->servers.modify([&](auto& s) { s.push_back(loopbackServer("third", news.port())); }); }, true, true},
      {"a new data folder", [&] { settings->dataFolder.set(scratch.file("elsewhere")); }, true, true},
      {"the kept-for-headers count only", [&] { settings->servers.modify([](auto& s) { s[0].keptForHeaders = 2; }); },
       false, false},
      {"every server off",
       [&] {
         model->setServerEnabled("main", false);
         model->setServerEnabled("backup", false);
       },
       true, false},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(noteShown(), c.note) << c.what;
    EXPECT_EQ(applyOn(), c.button) << c.what;
    // Putting the old values back must clear the note again, so the bar has to compare values;
    // remembering that something was changed would not do.
    settings->servers.set(base);
    settings->dataFolder.set(data);
    EXPECT_FALSE(noteShown()) << "back as it was after " << c.what;
  }
}

TEST_F(SettingsWindowTest, UseTheseSettingsSavesAndBuildsTheEngineAgain) {
  started();
  open();
  const auto built = factory.count();
  model->setServerEnabled("main", true);
  settings->servers.modify([&](auto& s) { s.push_back(loopbackServer("added", news.port())); });
  // Read after the edits, so that only a save made by the button raises it.
  const int savePoints = store->savePoints;
  ASSERT_TRUE(applyOn());
  child<QPushButton>(QStringLiteral("applyButton")).click();
  // The old engine satisfies the second half already, so the count must rise as well. After the
  // rise the model may still be without its new engine.
  loop.until([&] { return factory.count() > built && model->engine(); }, "the engine built again");
  settle();
  EXPECT_GT(store->savePoints, savePoints) << "saved before the engine was built";
  EXPECT_FALSE(noteShown());
  EXPECT_FALSE(applyOn());
}

TEST_F(SettingsWindowTest, ClosingTheWindowSavesTheSettings) {
  open();
  settings->fetchKind.set("all");
  // The new value is in the settings by now, but the store is written on closing.
  EXPECT_NE(storedText("fetchKind"), "all") << "not saved while the window is open";
  window->close();
  settle();
  EXPECT_EQ(storedText("fetchKind"), "all");
}

// A port edited and saved but not in use: closing the window (its button or Escape) asks in
// the window whether to use the change. Cancel keeps the window open, Discard puts back the
// server in use, "Use these settings" builds the engine on the new port. The status bar names
// the server in use throughout, never the edited one before it is used.
TEST_F(SettingsWindowTest, ClosingWithChangesNotInUseAsksAndTheStatusBarNamesTheServerInUse) {
  started();
  StatusBar bar;
  bar.bind(model);
  const auto sentence = [&] {
    settle();
    return bar.line(0)->content().dotHelp;
  };
  const std::string inUse = "News server Server main ready (127.0.0.1:" + std::to_string(news.port()) + ")";
  ASSERT_EQ(sentence(), inUse);
  // A loopback port nobody listens on.
  int dead = 0;
  {
    asio::io_context io;
    // Port 0 has the system pick a free port. The acceptor closes at the end of the block, which
    // leaves a number that nothing listens on.
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    dead = acceptor.local_endpoint().port();
  }
  // `port` is the one the settings hold after the answer; `closed` tells whether the window went.
  struct Case {
    const char* what;
    bool escape;
    QString answer;
    bool closed;
    int port;
  };
  // The case that uses the change comes last: it moves the engine to the dead port, while the
  // others rely on the engine staying on the first one.
  const Case cases[] = {
      {"closed with its button, then Cancel", false, QStringLiteral("Cancel"), false, dead},
      {"closed with Escape, then Discard", true, QString::fromUtf8(SettingsWindow::discardButton), true, news.port()},
      {"closed with its button, then Use these settings", false, QString::fromUtf8(SettingsWindow::useButton), true,
       dead},
  };
  for (const auto& c : cases) {
    open();
    settings->servers.modify([dead](std::vector<ServerConfig>& servers) { servers[0].port = dead; });
    settle();
    ASSERT_TRUE(model->settingsNeedApply()) << c.what;
    EXPECT_EQ(sentence(), inUse) << c.what << ": the edit is not in use";
    if (c.escape) {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(window.get(), &escape);
    } else {
      window->close();
    }
    settle();
    QMessageBox* question = window->closeQuestion();
    ASSERT_NE(question, nullptr) << c.what;
    EXPECT_TRUE(window->isVisible()) << c.what << ": the window waits for the answer";
    EXPECT_EQ(question->parentWidget(), window.get()) << c.what;
    EXPECT_EQ(question->text().toStdString(), SettingsWindow::notInUse);
    std::vector<std::string> buttons;
    for (QAbstractButton* button : question->buttons()) buttons.push_back(button->text().toStdString());
    // QMessageBox orders its buttons by the platform's habits, so they are sorted before
    // comparing.
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<std::string>{"Cancel", "Discard", "Use these settings"})) << c.what;
    pressIn(*question, c.answer);
    EXPECT_EQ(window->isVisible(), !c.closed) << c.what;
    EXPECT_EQ(window->closeQuestion(), nullptr) << c.what;
    EXPECT_EQ(settings->servers.peek()[0].port, c.port) << c.what;
    if (c.answer == QString::fromUtf8(SettingsWindow::useButton)) {
      // The old engine would satisfy the first half, so the door's state is what tells that the
      // new port was tried.
      loop.until([&] { return model->engine() && model->door().kind == DoorState::Kind::notRunning; },
                 "the engine on the new port and its door");
      EXPECT_FALSE(model->settingsNeedApply());
      EXPECT_EQ(sentence(), "The news server Server main is not reachable (127.0.0.1:" + std::to_string(dead) + ").");
    } else {
      // After Discard the settings match the engine again; after Cancel the edit still waits.
      EXPECT_EQ(model->settingsNeedApply(), !c.closed) << c.what;
      EXPECT_EQ(sentence(), inUse) << c.what;
    }
    if (!c.closed) {
      settings->servers.modify([this](std::vector<ServerConfig>& servers) { servers[0].port = news.port(); });
      window->close();
      settle();
      EXPECT_EQ(window->closeQuestion(), nullptr) << "nothing left to use, so nothing is asked";
      EXPECT_FALSE(window->isVisible());
    }
    window.reset();
    settle();
  }
}

TEST_F(SettingsWindowTest, ServerRowsShowTheirRolesAndTheBlockWhyNothingCanStart) {
  ServerConfig off = loopbackServer("off", news.port());
  off.enabled = false;
  // Order decides the roles: the first server that is on is Main and the next one Backup, and one
  // that is off takes no role though it is listed first.
  settings->servers.set({off, loopbackServer("first", news.port()), loopbackServer("second", news.port())});
  started();
  open();
  EXPECT_EQ(role("off"), QString());
  EXPECT_EQ(role("first"), QStringLiteral("Main")) << "the first switched-on server, below a switched-off one";
  EXPECT_EQ(role("second"), QStringLiteral("Backup"));
  EXPECT_EQ(child<SignLine>(QStringLiteral("serversProblem")).text(), QString());

  settings->servers.set({});
  EXPECT_EQ(child<SignLine>(QStringLiteral("serversProblem")).text(),
            QStringLiteral("No server is switched on. Add one or switch one on."));
  EXPECT_TRUE(child<QPushButton>(QStringLiteral("addServer")).isVisible());
}

TEST_F(SettingsWindowTest, RemoveTakesExactlyTheNamedServer) {
  // Three servers with the one to remove in the middle, so a removal by the wrong place would show
  // in the ids left.
  settings->servers.set({loopbackServer("a", news.port()), loopbackServer("b", news.port()),
                         loopbackServer("c", news.port())});
  started();
  open();
  choose("b", QStringLiteral("Remove\u2026"));
  ASSERT_NE(window->removeQuestion(), nullptr);
  EXPECT_EQ(window->removeQuestion()->text(), QStringLiteral("Remove \u201CServer b\u201D?"));
  pressIn(*window->removeQuestion(), QStringLiteral("Cancel"));
  EXPECT_EQ(serverIDs(), (std::vector<std::string>{"a", "b", "c"}));

  choose("b", QStringLiteral("Remove\u2026"));
  ASSERT_NE(window->removeQuestion(), nullptr);
  pressIn(*window->removeQuestion(), QStringLiteral("Remove"));
  loop.until([&] { return settings->servers.peek().size() == 2; }, "the server removed");
  EXPECT_EQ(serverIDs(), (std::vector<std::string>{"a", "c"}));
}

TEST_F(SettingsWindowTest, DemoSettingsShowTheDemoBlockInsteadOfTheNormalOne) {
  auto locked = std::make_shared<AppSettings>(nullptr, true);
  locked->servers.set({loopbackServer("demo", news.port())});
  locked->dataFolder.set(data);
  locked->downloadFolder.set(downloadsFolder);
  // Swapped in before open(), which makes the model from these settings.
  settings = locked;
  open();
  // Asked with findChild, because child() would throw for a button that is rightly absent.
  EXPECT_EQ(window->findChild<QPushButton*>(QStringLiteral("addServer")), nullptr);
  EXPECT_FALSE(child<QCheckBox>(QStringLiteral("use"), &row("demo")).isEnabled());
  EXPECT_FALSE(child<QToolButton>(QStringLiteral("menu"), &row("demo")).isEnabled());
}

TEST_F(SettingsWindowTest, AChangedPortOfAServerWithASavedLoginAsksForThePasswordAgain) {
  settings->servers.set({loopbackServer("main", news.port(), "reader")});
  credentials->save("secret", settings->servers.peek()[0]);
  started();
  open();
  choose("main", QStringLiteral("Edit\u2026"));
  auto* sheet = dynamic_cast<ServerEditSheet*>(window->editSheet());
  ASSERT_NE(sheet, nullptr);
  // The lookup answers later than the sheet opens; until then the sheet does not know that a
  // password is saved, and the checks below rest on that.
  loop.until([&] { return sheet->state().hasSavedPassword; }, "the saved login looked up");
  settle();
  auto& port = child<QLineEdit>(QStringLiteral("port"), sheet);
  auto& password = child<QLineEdit>(QStringLiteral("password"), sheet);
  auto& save = child<QPushButton>(QStringLiteral("save"), sheet);
  EXPECT_TRUE(save.isEnabled());
  port.setText(QString::number(news.port() + 1));
  // The sheet follows edits by a user, which setText() does not report, so the signal is sent by
  // hand.
  port.textEdited(port.text());
  settle();
  EXPECT_EQ(password.placeholderText(), QStringLiteral("Enter the password again"));
  EXPECT_FALSE(child<SignLine>(QStringLiteral("keyNote"), sheet).text().isEmpty());
  // The saved password was stored for the old port. Another port is another address, so it is not
  // carried over: saving waits until a password is typed.
  EXPECT_FALSE(save.isEnabled());
  password.setText(QStringLiteral("typed"));
  password.textEdited(password.text());
  settle();
  EXPECT_TRUE(save.isEnabled());
}

// Save with a typed password while the keyring takes its time: the sheet says at once that
// the keyring is being asked, and stays, its buttons off, until the keyring has answered;
// a refusal then comes as the alert with its own heading.
TEST_F(SettingsWindowTest, SaveSaysAtOnceThatTheKeyringIsAskedAndWaitsForIt) {
  auto keyring = std::make_shared<SlowKeyring>();
  // However the test ends, the keyring answers, so that no thread waits on it for ever.
  const struct Answers {
    SlowKeyring& keyring;
    // Declared after `keyring`, so it is destroyed before it, on an early return from a failed
    // ASSERT as well.
    ~Answers() { keyring.release(); }
  } answers{*keyring};
  make(keyring);
  open();
  choose("main", QStringLiteral("Edit\u2026"));
  auto* sheet = dynamic_cast<ServerEditSheet*>(window->editSheet());
  ASSERT_NE(sheet, nullptr);
  auto& password = child<QLineEdit>(QStringLiteral("password"), sheet);
  password.setText(QStringLiteral("typed"));
  password.textEdited(password.text());
  settle();
  auto& save = child<QPushButton>(QStringLiteral("save"), sheet);
  ASSERT_TRUE(save.isEnabled());
  // The click has to return while save() in the keyring is still waiting. If the sheet wrote on
  // this thread, the test would hang here, since release() comes later.
  save.click();
  settle();
  ASSERT_EQ(window->editSheet(), sheet) << "the sheet waits for the keyring";
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(sheet->saving());
  EXPECT_EQ(child<SignLine>(QStringLiteral("result"), sheet).text().toStdString(), ServerEditSheet::askingKeyring);
  EXPECT_FALSE(save.isEnabled());
  EXPECT_FALSE(child<QPushButton>(QStringLiteral("test"), sheet).isEnabled());
  EXPECT_EQ(model->alert.peek(), std::nullopt);
  keyring->release();
  // Made before events run again, while the sheet still exists. The pointer turns null when the
  // sheet is deleted, so the wait below does not touch a dead object.
  const QPointer<ServerEditSheet> held(sheet);
  loop.until([&] { return !held || !held->isVisible(); }, "the sheet closes once the keyring answered");
  settle();
  EXPECT_EQ(window->editSheet(), nullptr);
  // The sheet closes in spite of the refusal; that the password was not kept comes through the
  // model's alert.
  EXPECT_EQ(model->alert.peek(), std::optional<std::string>(AppModel::passwordNotSaved));
}

TEST_F(SettingsWindowTest, TestConnectionShowsTheServersAnswerAndSavesNothing) {
  started();
  open();
  const struct {
    const char* what;
    QString port;
    const char* symbol;
  } cases[] = {{"the built-in server", QString::number(news.port()), "checkmark.circle.fill"},
               {"a port nobody answers on", QStringLiteral("1"), "exclamationmark.triangle.fill"}};
  for (const auto& c : cases) {
    choose("main", QStringLiteral("Edit\u2026"));
    auto* sheet = dynamic_cast<ServerEditSheet*>(window->editSheet());
    ASSERT_NE(sheet, nullptr) << c.what;
    auto& port = child<QLineEdit>(QStringLiteral("port"), sheet);
    port.setText(c.port);
    port.textEdited(c.port);
    child<QPushButton>(QStringLiteral("test"), sheet).click();
    auto& result = child<SignLine>(QStringLiteral("result"), sheet);
    loop.until([&] { return !result.text().isEmpty(); }, "the test's answer");
    EXPECT_EQ(result.symbol(), c.symbol) << c.what << ": " << result.text().toStdString();
    sheet->reject();
    settle();
    EXPECT_EQ(settings->servers.peek()[0].port, news.port()) << "nothing saved by " << c.what;
  }
}

// An address written out is a host: the built-in server on ::1, typed bare or in brackets,
// leaves no problem, passes Test, and is saved as typed and listed in brackets; a name that
// is no host still gets its sentence.
TEST_F(SettingsWindowTest, AnIPv6AddressIsAHostThatTestsAndSaves) {
  testsupport::FakeNNTPServer six;
  six.startOnIPv6();
  started();
  open();
  const std::string port = std::to_string(six.port());
  const struct {
    const char* host;
    std::string problem;
  } cases[] = {{"::1", ""},
               {"[::1]", ""},
               {"::1::", "This is not a host name Veldrian can use: ::1::. Use a name like news.example.com."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    child<QPushButton>(QStringLiteral("addServer")).click();
    auto* sheet = dynamic_cast<ServerEditSheet*>(window->editSheet());
    ASSERT_NE(sheet, nullptr);
    auto& tls = child<QCheckBox>(QStringLiteral("tls"), sheet);
    // The built-in server is spoken to without encryption here, as the summary further down says.
    // click() is used and not setChecked(), which does not emit clicked.
    if (tls.isChecked()) tls.click();
    for (const auto& [name, text] : {std::pair{"name", QStringLiteral("Six")},
                                     std::pair{"host", QString::fromUtf8(c.host)},
                                     std::pair{"port", QString::fromStdString(port)}}) {
      auto& field = child<QLineEdit>(QString::fromUtf8(name), sheet);
      field.setText(text);
      field.textEdited(text);
    }
    settle();
    EXPECT_EQ(child<SignLine>(QStringLiteral("problem"), sheet).text().toStdString(), c.problem);
    auto& save = child<QPushButton>(QStringLiteral("save"), sheet);
    EXPECT_EQ(save.isEnabled(), c.problem.empty());
    if (!c.problem.empty()) {
      sheet->reject();
      settle();
      continue;
    }
    child<QPushButton>(QStringLiteral("test"), sheet).click();
    auto& result = child<SignLine>(QStringLiteral("result"), sheet);
    loop.until([&] { return !result.text().isEmpty(); }, "the test's answer");
    EXPECT_EQ(result.symbol(), "checkmark.circle.fill") << result.text().toStdString();
    const QPointer<ServerEditSheet> held(sheet);
    save.click();
    loop.until([&] { return !held || !held->isVisible(); }, "the sheet saved and closed");
    settle();
    const auto& servers = settings->servers.peek();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[1].host, c.host);
    // The host is kept as typed, while the summary adds brackets where they are missing: both
    // "::1" and "[::1]" are listed as "[::1]" and the port.
    EXPECT_EQ(AppSettings::summary(servers[1]), "News server \u00B7 [::1]:" + port + " \u00B7 not encrypted \u00B7 8 connections");
    // The added server is taken off again, so the next case also ends with two.
    settings->servers.modify([](std::vector<ServerConfig>& list) { list.pop_back(); });
    settle();
  }
}

TEST_F(SettingsWindowTest, TheEditSheetHoldsConnectionsAndSavesTheKeptCount) {
  open();
  child<QPushButton>(QStringLiteral("addServer")).click();
  auto* sheet = dynamic_cast<ServerEditSheet*>(window->editSheet());
  ASSERT_NE(sheet, nullptr);
  EXPECT_GE(model->sheetCount.peek(), 1) << "the sheet counts as open";
  auto& connections = child<QLineEdit>(QStringLiteral("connections"), sheet);
  // A count out of range is moved to the nearest bound: 0 becomes 1, 99 becomes 60, and 10 stays.
  for (const auto& [typed, held] : std::vector<std::pair<QString, int>>{{"0", 1}, {"99", 60}, {"10", 10}}) {
    type(connections, typed);
    EXPECT_EQ(sheet->state().form.connections, held) << typed.toStdString();
  }
  EXPECT_EQ(child<QLabel>(QStringLiteral("kept"), sheet).text(), QStringLiteral("1"));
  // Zero is accepted here, while the connections above are held at 1 or more.
  child<QSpinBox>(QStringLiteral("keptStepper"), sheet).setValue(0);
  settle();
  EXPECT_EQ(sheet->state().typedServer().keptForHeaders, 0);
}

TEST_F(SettingsWindowTest, ADownloadFolderIsKeptAtOnceAHeaderListFolderWaits) {
  // Cleared before the window opens, so both the label and the chooser start with no folder.
  settings->downloadFolder.set(std::nullopt);
  open();
  EXPECT_EQ(child<QLabel>(QStringLiteral("downloads")).text(), QStringLiteral("Not chosen"));

  answer = scratch.file("New Downloads");
  child<QPushButton>(QStringLiteral("downloadsChoose")).click();
  settle();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, "Choose the folder for downloads.");
  EXPECT_FALSE(asked[0].second) << "no folder to start in";
  EXPECT_EQ(settings->downloadFolder.peek(), answer);
  EXPECT_EQ(storedText("downloadFolder"), *answer) << "stored at once";

  // Remembered because the setting and the store are to differ next: the setting takes the new
  // folder at once, the stored text stays.
  const std::string savedData = storedText("dataFolder");
  answer = scratch.file("New Library");
  child<QPushButton>(QStringLiteral("dataChoose")).click();
  settle();
  EXPECT_EQ(asked.back().first, "Choose the folder where Veldrian keeps its list of headers.");
  EXPECT_EQ(settings->dataFolder.peek(), answer);
  EXPECT_EQ(storedText("dataFolder"), savedData)
      << "the header-list folder waits for the apply bar";
  EXPECT_TRUE(noteShown());

  answer.reset();
  child<QPushButton>(QStringLiteral("dataChoose")).click();
  settle();
  EXPECT_EQ(settings->dataFolder.peek(), scratch.file("New Library")) << "a cancelled chooser changes nothing";
}

TEST_F(SettingsWindowTest, HeaderAmountsAreHeldInRangeOnReturn) {
  open();
  auto& days = child<QLineEdit>(QStringLiteral("Days"));
  // "many" is no number and leaves the value alone, so it gives the 30 of the case before; the
  // order of the cases matters. 0 is raised to 1 and 5000 lowered to 3650.
  const struct {
    QString typed;
    std::int64_t stored;
  } dayCases[] = {{"0", 1}, {"5000", 3650}, {"30", 30}, {"many", 30}};
  for (const auto& c : dayCases) {
    type(days, c.typed);
    EXPECT_EQ(settings->daysToFetch.peek(), c.stored) << c.typed.toStdString();
  }
  type(days, QStringLiteral("1"));
  EXPECT_NE(child<QLabel>(QStringLiteral("fetchHelp")).text().indexOf(QStringLiteral("the last day")), -1);

  settings->fetchKind.set("newest");
  settle();
  // Looked up after the switch to "newest", which is the setting that uses this field.
  auto& headers = child<QLineEdit>(QStringLiteral("Headers"));
  type(headers, QStringLiteral("10"));
  EXPECT_EQ(settings->fetchCount.peek(), 1000);
  // The field shows the value that was stored, written in the locale's way, and not the 10 that
  // was typed.
  EXPECT_EQ(headers.text(), QLocale().toString(1000));
}

TEST_F(SettingsWindowTest, TheLibraryLineNamesTheDiskOnlyWhenItCanBeRead) {
  EXPECT_FALSE(HeadersSection::libraryLine(std::nullopt));
  EXPECT_FALSE(HeadersSection::libraryLine(scratch.file("gone"))) << "a folder that does not exist";
  const std::string empty = scratch.file("empty library");
  std::filesystem::create_directories(empty);
  const auto line = HeadersSection::libraryLine(empty).value_or("");
  // rfind() with position 0 looks at the start alone. The disk's name differs between machines, so
  // the check covers the words around it.
  EXPECT_EQ(line.rfind("The library is on \u201C", 0), 0u) << line;
  EXPECT_NE(line.find("; the header list takes " + diskSizeText(0) + "."), std::string::npos)
      << "no database yet counts as nothing: " << line;
}

TEST_F(SettingsWindowTest, WithoutAnEngineTheInWordSwitchStaysPut) {
  make();
  open();
  auto& inWord = child<QCheckBox>(QStringLiteral("inWord"));
  EXPECT_FALSE(inWord.isChecked());
  // The click itself ticks the box, so the window has to untick it when no engine takes the
  // change.
  inWord.click();
  settle();
  EXPECT_FALSE(inWord.isChecked());
  EXPECT_FALSE(model->inWordOn());
}

TEST_F(SettingsWindowTest, UnpackingOffGreysOutRemovalButKeepsItsValue) {
  settings->postRemoveArchives.set(true);
  open();
  auto& remove = child<QCheckBox>(QStringLiteral("removeArchives"));
  EXPECT_TRUE(remove.isEnabled());
  child<QCheckBox>(QStringLiteral("unpack")).click();
  settle();
  EXPECT_FALSE(settings->postUnpack.peek());
  EXPECT_FALSE(remove.isEnabled());
  // Greyed out, the box still shows the stored choice, so switching unpacking on again brings back
  // what was set.
  EXPECT_TRUE(remove.isChecked());
  EXPECT_TRUE(settings->postRemoveArchives.peek());
  child<QCheckBox>(QStringLiteral("unpack")).click();
  settle();
  EXPECT_TRUE(remove.isEnabled());
  EXPECT_TRUE(remove.isChecked());
}

TEST_F(SettingsWindowTest, ThePasswordsSheetCountsAsOpenAndSavesWhatWasTyped) {
  ArchivePasswords::save({"old"}, *credentials);
  open();
  const int before = model->sheetCount.peek();
  auto* sheet = passwordsSheet();
  EXPECT_EQ(model->sheetCount.peek(), before + 1);
  EXPECT_EQ(sheet->editor()->toPlainText(), QStringLiteral("old"));
  // Five lines become two passwords: the empty line and the one of spaces are dropped, the second
  // "first" is a duplicate, and " second " keeps its spaces.
  sheet->editor()->setPlainText(QStringLiteral("first\n\n  \nfirst\n second "));
  sheet->save();
  loop.until(
      [&] {
        settle();
        return window->passwordsSheet() == nullptr;
      },
      "the sheet closes once the list is kept");
  settle();
  EXPECT_EQ(ArchivePasswords::list(*credentials), (std::vector<std::string>{"first", " second "}));
  EXPECT_EQ(model->sheetCount.peek(), before);
}

// The file chooser opens beside the sheet, without an event loop of its own: adding from a
// file returns at once, and the passwords of the file come when the chooser answers. It opens
// in the home folder, and next time where the last file was chosen.
TEST_F(SettingsWindowTest, ThePasswordsFileChooserAnswersLaterWithoutANestedLoop) {
  ArchivePasswords::save({"old"}, *credentials);
  open();
  auto* sheet = passwordsSheet();
  const std::string file = scratch.file("passwords.txt");
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // chooser reads it. One of its two passwords is listed already, hence "Added 1."
  std::ofstream(file) << "new\nold\n";

  const auto shownChooser = [&]() -> QFileDialog* {
    QFileDialog* shown = nullptr;
    loop.until(
        [&] {
          settle();
          for (auto* dialog : sheet->findChildren<QFileDialog*>(QStringLiteral("textFileChooser"))) {
            // Hidden choosers are passed over: the first one may still be a child of the sheet
            // when the second opens.
            if (dialog->isVisible()) shown = dialog;
          }
          return shown != nullptr;
        },
        "the chooser is shown");
    return shown;
  };
  sheet->addFromFile();
  auto* chooser = shownChooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(sheet->editor()->toPlainText(), QStringLiteral("old")) << "nothing is added before the answer";
  // As a user types the file's name and presses Open, which checks it is there.
  auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  name->setText(QString::fromStdString(file));
  // QFileDialog makes accept() protected, QDialog has it public; the call through the base is
  // virtual and still runs the file dialog's own check of the name.
  static_cast<QDialog*>(chooser)->accept();
  loop.until(
      [&] {
        settle();
        return sheet->note() == QStringLiteral("Added 1.");
      },
      "the file's passwords are added");
  settle();
  EXPECT_EQ(sheet->editor()->toPlainText(), QStringLiteral("old\nnew"));
  EXPECT_FALSE(sheet->busy());

  // Cancelled, the chooser adds nothing; it opened where the file was.
  sheet->addFromFile();
  chooser = shownChooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->directory().absolutePath().toStdString(), std::filesystem::path(file).parent_path().string());
  static_cast<QDialog*>(chooser)->reject();
  settle();
  EXPECT_EQ(sheet->editor()->toPlainText(), QStringLiteral("old\nnew"));
}

// The keyring is read and written on the model's work pool, never on the window's thread: a
// locked keyring waits on its unlock prompt for as long as the user takes. Until the read has
// answered, the sheet holds still.
TEST_F(SettingsWindowTest, ThePasswordsSheetAsksTheKeyringOffTheWindowsThread) {
  ArchivePasswords::save({"old"}, *credentials);
  auto held = std::make_shared<HeldStore>(credentials);
  make(held);
  started();
  open();
  // passwordsSheet() cannot serve here, as it waits for busy() to end, which the held store
  // prevents until release().
  child<QPushButton>(QStringLiteral("savedPasswords")).click();
  settle();
  auto* sheet = dynamic_cast<ArchivePasswordsSheet*>(window->passwordsSheet());
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->busy());
  EXPECT_TRUE(sheet->editor()->isReadOnly());
  held->release();
  loop.until([&] { return !sheet->busy(); }, "the keyring answers");
  settle();
  EXPECT_EQ(sheet->editor()->toPlainText(), QStringLiteral("old"));
  EXPECT_FALSE(sheet->editor()->isReadOnly());
  sheet->editor()->setPlainText(QStringLiteral("old\nnewer"));
  sheet->save();
  loop.until(
      [&] {
        settle();
        return window->passwordsSheet() == nullptr;
      },
      "the sheet closes once the list is kept");
  // Read from the inner store, so this read on the window's thread is not among the noted ones.
  EXPECT_EQ(ArchivePasswords::list(*credentials), (std::vector<std::string>{"old", "newer"}));
  const auto threads = held->threads();
  // At least the read at opening and the write at saving; without this check an empty list would
  // pass the loop below.
  ASSERT_GE(threads.size(), 2u);
  for (const auto& thread : threads) EXPECT_NE(thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace plimsa::ui::test
