// The sheets of a first start and of finding groups, offscreen over a model on the built-in
// server: the first-server setup, the first-run folders, the add group sheet's search and
// buttons, and the partner providers' offers.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/net/door/DoorError.h"
#include "core/net/PlimsaMessage.h"
#include "core/net/ServerConfig.h"
#include "testsupport/SyntheticStream.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoStandIns.h"
#include "ui/model/settings/ServerForm.h"
#include "ui/model/settings/PartnerClicks.h"
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/drawing/SnapshotDrawing.h"
#include "ui/views/ViewTest.h"
#include "ui/views/settings/AddGroupSheet.h"
#include "ui/views/settings/FirstRunView.h"
#include "ui/views/settings/PartnersSheet.h"
#include "ui/views/settings/ServerEditSheet.h"
#include "ui/views/settings/ServerSetupSheet.h"
#include "ui/views/settings/ConnectionTest.h"
#include "ui/views/settings/SignLine.h"

namespace plimsa::ui::test {
namespace {

// Each test opens one sheet on a model and a news server that live in the process, works its
// widgets by object name as a user would, and checks the widgets, the settings and the sheet's own
// state. The fixture keeps the open sheet together with the parent widget it was made under; both
// own it, so the order in which they are released matters. Sheets act through an event loop, so
// the helpers settle it before and after a step, and answers from the server or the settings are
// waited for with a condition. The first-run tests add a private data folder and a scripted folder
// chooser. Two tests use no fixture and check sentences and rules as plain functions.
class SetupSheetsTest : public ViewTest {
 protected:
  // The sheet goes before its parent: deleting it first takes it out of the parent's children,
  // where the other order would delete it twice. The loop then settles while the base fixture is
  // still whole, so work the closing sheet left behind can end before the model's surroundings go.
  void TearDown() override {
    sheet.reset();
    parent.reset();
    settle();
    ViewTest::TearDown();
  }

  // Opens a sheet over the current model, passing the arguments between model and parent to its
  // constructor. No earlier sheet may be open: assigning a new parent deletes the old one with its
  // children, while the sheet pointer would still own one of them. Reset the sheet and then the
  // parent before a second call.
  template <class Sheet, class... Args>
  Sheet& show(Args&&... args) {
    parent = std::make_unique<QWidget>();
    auto* made = new Sheet(model, std::forward<Args>(args)..., parent.get());
    sheet.reset(made);
    made->show();
    settle();
    return *made;
  }

  // Settles first, so that widgets a pending update makes or replaces are the ones found. A
  // missing name throws, which ends the test with that name in the message instead of going on
  // with a null pointer. Take the reference anew after a step that may rebuild the widgets.
  template <class T = QWidget>
  T& child(const QString& name) {
    settle();
    T* found = sheet->findChild<T*>(name);
    if (!found) throw std::runtime_error("no widget " + name.toStdString());
    return *found;
  }

  // QLineEdit sends textEdited only for edits by the user, not for setText, so the signal is sent
  // by hand; a sheet that listens to it then reacts as it does to real typing.
  void type(const QString& name, const QString& text) {
    auto& field = child<QLineEdit>(name);
    field.setText(text);
    field.textEdited(text);
    settle();
  }

  // The two server sheets, each opened in place of the one before (its parent holds it too).
  std::vector<std::pair<const char*, std::function<QDialog&()>>> serverSheets() {
    // Same order as in TearDown, and done before show replaces the parent.
    const auto fresh = [this] {
      sheet.reset();
      parent.reset();
    };
    // Nothing opens while the list is built; a sheet is made when its function is called. The
    // functions hold the fixture's pointer, and each closes the sheet of the one before, so a
    // reference from an earlier call is dead after the next.
    return {
        {"the first server's setup", [this, fresh]() -> QDialog& { fresh(); return show<ServerSetupSheet>(); }},
        {"a new server's sheet",
         [this, fresh]() -> QDialog& { fresh(); return show<ServerEditSheet>(ServerDraft::fresh()); }},
    };
  }

  // The event goes straight to the sheet and is handled before sendEvent returns, so neither the
  // focus nor an active window matters, and the event can live on the stack.
  void key(int which) {
    QKeyEvent press(QEvent::KeyPress, which, Qt::NoModifier);
    QCoreApplication::sendEvent(sheet.get(), &press);
    settle();
  }

  // Declared before the sheet, so that it is destroyed after it even if TearDown did not run to
  // its end.
  std::unique_ptr<QWidget> parent;
  std::unique_ptr<QDialog> sheet;
};

// With no host typed neither button works. The port follows the encryption box only while its text
// is exactly the usual one for the box's state.
TEST_F(SetupSheetsTest, AFreshSetupSheetWaitsForAHostAndSwapsOnlyTheUsualPorts) {
  make();
  auto& setup = show<ServerSetupSheet>();
  EXPECT_EQ(child<QLineEdit>(QStringLiteral("port")).text(), QStringLiteral("563"));
  EXPECT_TRUE(child<QCheckBox>(QStringLiteral("tls")).isChecked());
  EXPECT_EQ(child<QLineEdit>(QStringLiteral("connections")).text(), QStringLiteral("8"));
  EXPECT_FALSE(child<QPushButton>(QStringLiteral("test")).isEnabled());
  EXPECT_FALSE(child<QPushButton>(QStringLiteral("saveAndStart")).isEnabled());

  // Off turns 563 into 119, and on again turns 119 into 563.
  child<QCheckBox>(QStringLiteral("tls")).click();
  EXPECT_EQ(child<QLineEdit>(QStringLiteral("port")).text(), QStringLiteral("119"));
  child<QCheckBox>(QStringLiteral("tls")).click();
  EXPECT_EQ(child<QLineEdit>(QStringLiteral("port")).text(), QStringLiteral("563"));
  // The leading space makes the first text differ from the usual port, though it reads as the same
  // number; 8119 is a port of the user's own. Neither may be overwritten.
  for (const char* kept : {" 563", "8119"}) {
    type(QStringLiteral("port"), QString::fromUtf8(kept));
    child<QCheckBox>(QStringLiteral("tls")).click();
    EXPECT_EQ(child<QLineEdit>(QStringLiteral("port")).text(), QString::fromUtf8(kept));
    // Puts encryption back on, so the second text starts from the same state as the first.
    child<QCheckBox>(QStringLiteral("tls")).click();
  }
  type(QStringLiteral("host"), QStringLiteral("news.example.net"));
  // A leading zero is plain decimal: 0563 gives 563, not the 371 it would be if read as octal.
  type(QStringLiteral("port"), QStringLiteral("0563"));
  EXPECT_EQ(setup.state().typedServer().port, 563);
  EXPECT_TRUE(child<QPushButton>(QStringLiteral("saveAndStart")).isEnabled());
}

// A connection test's answer stands beside the values it was had with only: once the host or
// the port is typed anew, the line is empty until the next test.
// Switching encryption off brings up a warning of two lines under the box: the sheet grows to
// hold it, and every other line, whole; once the warning goes the sheet is as high as before.
// (The window kept its height, and the warning came up cut at its top and its bottom.)
TEST_F(SetupSheetsTest, TheWarningWithoutEncryptionComesUpWholeAndTheSheetFitsIt) {
  make();
  const SnapshotLook look;
  QApplication::setPalette(snapshotAppearances[0].palette());
  // Joins the findings into one text, one widget and fault to a line. Comparing that with the
  // empty string makes a failing run print what is wrong, which a count would not.
  const auto findings = [](const QWidget& sheet) {
    QStringList lines;
    for (const LayoutFinding& finding : LayoutCheck::findings(&sheet)) lines << finding.widget + ": " + finding.fault;
    return lines.join(QLatin1Char('\n')).toStdString();
  };
  for (const auto& [name, open] : serverSheets()) {
    SCOPED_TRACE(name);
    QDialog& sheet = open();
    // The heights below are the window's own. Were the sheet embedded in its parent, growing would
    // say nothing about whether the window makes room.
    ASSERT_TRUE(sheet.isWindow());
    EXPECT_EQ(findings(sheet), "");
    const int before = sheet.height();
    child<QCheckBox>(QStringLiteral("tls")).click();
    settle();
    EXPECT_EQ(findings(sheet), "");
    EXPECT_GT(sheet.height(), before);
    child<QCheckBox>(QStringLiteral("tls")).click();
    settle();
    EXPECT_EQ(findings(sheet), "");
    // Equal, not just smaller: a sheet that kept a few pixels at each switch would creep taller.
    EXPECT_EQ(sheet.height(), before);
  }
}

// Tab walks the server sheets' rows from top to bottom: the encryption box between the port
// and the user name (it came after the password, made after the fields).
TEST_F(SetupSheetsTest, TabWalksTheServerRowsInTheirOrder) {
  make();
  for (const auto& [name, open] : serverSheets()) {
    SCOPED_TRACE(name);
    QDialog& shown = open();
    // Keyboard focus belongs to the active window, so the sheet is made active before a field asks
    // for focus.
    QApplication::setActiveWindow(&shown);
    child<QLineEdit>(QStringLiteral("name")).setFocus(Qt::TabFocusReason);
    settle();
    // The walk starts with the field that has focus now. An absent focus widget is noted as an
    // empty name, so it shows up in the compared text.
    QStringList walked{QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString()};
    // Five steps from the first field give the six names expected below.
    for (int step = 0; step < 5; ++step) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      settle();
      walked << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
    }
    EXPECT_EQ(walked.join(QStringLiteral(", ")).toStdString(), "name, host, port, tls, user, password");
  }
}

TEST_F(SetupSheetsTest, AnotherHostOrPortClearsTheLastTestsAnswer) {
  make();
  show<ServerSetupSheet>();
  // Encryption is switched off before the port is typed, because the switch may itself rewrite the
  // port: here 563 becomes 119, which the test server's port then replaces.
  child<QCheckBox>(QStringLiteral("tls")).click();
  type(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
  type(QStringLiteral("port"), QString::number(news.port()));
  child<QPushButton>(QStringLiteral("test")).click();
  // The label is looked up at each check, and the wait ends at the first text that is not empty;
  // the symbol then tells that the answer is a success.
  ASSERT_TRUE(loop.until([&] { return !child<SignLine>(QStringLiteral("result")).text().isEmpty(); }, "the answer"));
  EXPECT_EQ(child<SignLine>(QStringLiteral("result")).symbol(), "checkmark.circle.fill");

  type(QStringLiteral("port"), QStringLiteral("1"));
  EXPECT_TRUE(child<SignLine>(QStringLiteral("result")).text().isEmpty()) << "the answer was for another port";
  // No second test is pressed here. The answer is kept with the values it was had with and shows
  // again as soon as the fields match them.
  type(QStringLiteral("port"), QString::number(news.port()));
  EXPECT_FALSE(child<SignLine>(QStringLiteral("result")).text().isEmpty()) << "the tested values again";
  type(QStringLiteral("host"), QStringLiteral("localhost"));
  EXPECT_TRUE(child<SignLine>(QStringLiteral("result")).text().isEmpty()) << "the answer was for another host";
}

// A server sheet holds the fields its test answer talks about: the answer points to them,
// not to "Settings, under Servers", where the user already is; the rest of a sentence, and a
// sentence that names no place, stay as they are.
TEST(ServerSheetTextTest, TheAnswerPointsToTheSheetsOwnFields) {
  struct Case {
    std::string sentence;
    std::string shown;
  };
  const Case cases[] = {
      {"The news server Local INN was not found (news.exampel.net). Check the host name in Settings, under Servers.",
       "The news server Local INN was not found (news.exampel.net). Check the host name above."},
      {"The news server Local INN did not accept the user name or password. Check them in Settings, under Servers.",
       "The news server Local INN did not accept the user name or password. Check them above."},
      {"The news server closed the connection at once. You may be using more connections than your plan allows. "
       "Lower \u201CConnections at once\u201D in Settings.",
       "The news server closed the connection at once. You may be using more connections than your plan allows. "
       "Lower \u201CConnections at once\u201D above."},
      {"The news server Local INN is not reachable (127.0.0.1:11121).",
       "The news server Local INN is not reachable (127.0.0.1:11121)."},
      {"Connected. The server accepted the login.", "Connected. The server accepted the login."},
  };
  for (const auto& c : cases) EXPECT_EQ(inServerSheet(c.sentence), c.shown) << c.sentence;
  ServerConfig server;
  server.name = "Local INN";
  server.host = "news.exampel.net";
  server.useTLS = false;
  // Runs over the sample errors as well, so that a message worded in a new way about Settings is
  // noticed here and not first in a sheet.
  for (const auto& error : DoorError::allSamples()) {
    const std::string shown = inServerSheet(plimsaMessage(error, &server));
    EXPECT_EQ(shown.find("in Settings"), std::string::npos) << shown;
  }
  // This test has no fixture, and a widget cannot be made before the application object exists.
  widgetApplication();
  SignLine line;
  // The same rewording must also happen on the way into the line, not just when the function is
  // called directly.
  showTestResult(line, std::make_pair(false, cases[0].sentence));
  EXPECT_EQ(line.text().toStdString(), cases[0].shown);
}

// One server is already stored, so two are expected at the end, and the new one must stand before
// the old.
TEST_F(SetupSheetsTest, SaveAndStartPutsTheNewServerFirst) {
  started();
  auto& setup = show<ServerSetupSheet>();
  child<QCheckBox>(QStringLiteral("tls")).click();
  type(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
  type(QStringLiteral("port"), QString::number(news.port()));
  // The id is taken before the press; with it the wait can tell the new server from the one that
  // is already first in the list.
  const std::string id = setup.state().id();
  child<QPushButton>(QStringLiteral("saveAndStart")).click();
  // The list is tested for being empty before its first entry is read, since the wait may look at
  // it at any moment of the saving.
  loop.until([&] { return !settings->servers.peek().empty() && settings->servers.peek()[0].id == id; },
             "the new server first in the list");
  EXPECT_EQ(settings->servers.peek().size(), 2u);
  EXPECT_EQ(settings->servers.peek()[0].name, "127.0.0.1") << "named after its host";
}

TEST_F(SetupSheetsTest, EscapeOnTheSetupSheetSkipsTheSetup) {
  make();
  // Set by hand, so that the false after Escape shows a change made by the sheet.
  model->showServerSetup.set(true);
  show<ServerSetupSheet>();
  key(Qt::Key_Escape);
  EXPECT_FALSE(model->showServerSetup.peek());
  EXPECT_TRUE(settings->serverSetupSkipped());
  EXPECT_TRUE(store->values.count("serverSetupSkipped")) << "kept for the next start";
}

// The environment belongs to the whole process, so what SetUp changes there must be undone for the
// tests that run after.
class FirstRunTest : public SetupSheetsTest {
 protected:
  void SetUp() override {
    SetupSheetsTest::SetUp();
    const char* old = std::getenv("XDG_DATA_HOME");
    if (old) oldDataHome = old;
    // The default header-list folder is derived from this variable. Pointing it into the scratch
    // folder, before a view is made, keeps the tests out of the real data folder of whoever runs
    // them.
    setenv("XDG_DATA_HOME", scratch.file("share").c_str(), 1);
  }
  void TearDown() override {
    // A variable that was not set is removed again, not left empty, so later tests find the
    // environment as it was.
    if (oldDataHome)
      setenv("XDG_DATA_HOME", oldDataHome->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    SetupSheetsTest::TearDown();
  }

  // Makes a model unless the test has already made one. The view's chooser is replaced by one that
  // opens no dialog, keeps the message it was given and returns the answer member as it stands at
  // that moment, so a test sets the answer first and then calls a choose method.
  FirstRunView& firstRun() {
    if (!model) make();
    auto& view = show<FirstRunView>(std::function<void()>([this] { ++quits; }));
    view.chooseFolder = [this](std::string message) -> Task<std::optional<std::string>> {
      messages.push_back(std::move(message));
      co_return answer;
    };
    return view;
  }

  std::optional<std::string> oldDataHome;
  // Empty stands for a chooser that was cancelled.
  std::optional<std::string> answer;
  std::vector<std::string> messages;
  int quits = 0;
};

TEST_F(FirstRunTest, StartWaitsForBothFoldersAndMakesThemOnlyWhenPressed) {
  auto& view = firstRun();
  EXPECT_EQ(view.data(), scratch.file("share") + "/veldrian") << "the default header-list folder";
  EXPECT_FALSE(child<QPushButton>(QStringLiteral("start")).isEnabled());
  EXPECT_EQ(child<ElidedLabel>(QStringLiteral("downloadPath")).text(), QStringLiteral("Not chosen yet"));

  // Neither level of this path exists; choosing a place must work all the same.
  const std::string place = scratch.file("deep/er");
  answer = place;
  view.chooseNewDownloads();
  settle();
  // A place picked for a new download folder gets the app's folder inside it: deep/er becomes
  // deep/er/Veldrian.
  EXPECT_EQ(view.download(), place + "/Veldrian");
  EXPECT_TRUE(child<QPushButton>(QStringLiteral("start")).isEnabled());

  answer = scratch.file("picked/Veldrian");
  view.chooseNewDownloads();
  settle();
  EXPECT_EQ(view.download(), *answer) << "a folder already named Veldrian is used itself";
  // Differs from the name in one letter's case, so the folder is added once more:
  // picked/veldrian/Veldrian.
  answer = scratch.file("picked/veldrian");
  view.chooseNewDownloads();
  settle();
  EXPECT_EQ(view.download(), *answer + "/Veldrian") << "the name is compared with its case";

  answer.reset();
  view.chooseData();
  settle();
  EXPECT_EQ(view.data(), scratch.file("share") + "/veldrian") << "a cancelled chooser changes nothing";
  EXPECT_FALSE(std::filesystem::exists(*view.download()));
  EXPECT_FALSE(std::filesystem::exists(*view.data())) << "nothing is made before Start";

  // Storing the folders goes through the loop, so the test waits for the setting before it looks
  // at the disk.
  view.start();
  loop.until([&] { return settings->downloadFolder.peek() == view.download(); }, "the folders stored");
  EXPECT_TRUE(std::filesystem::is_directory(*view.download())) << "made with its missing parents";
  EXPECT_TRUE(std::filesystem::is_directory(*view.data()));
}

// A 380-character folder path: both lines of the path are used, its middle gives way so that
// the start and the folder's own name stay, and the explanation under it stays whole, also
// when drawn as a picture at the sheet's width.
TEST_F(FirstRunTest, ALongPathTakesTwoLinesCutInTheMiddleAndTheExplanationStaysWhole) {
  auto& view = firstRun();
  std::string deep = "/srv/disks/archive-two";
  while (deep.size() < 362) deep += "/a-folder-with-a-rather-long-name";
  const std::string path = deep + "/Veldrian headers";
  ASSERT_GE(path.size(), 380u);
  answer = path;
  // The header-list folder is used just as it was picked, with no folder of the app's own put
  // after it.
  view.chooseData();
  settle();
  ASSERT_EQ(view.data(), path);

  // Run on the open sheet and on the picture alike. A failed ASSERT leaves only this function, so
  // the other root is still checked.
  const auto check = [&](QWidget& root, const char* how) {
    SCOPED_TRACE(how);
    auto* line = root.findChild<ElidedLabel*>(QStringLiteral("dataPath"));
    ASSERT_NE(line, nullptr);
    const QStringList lines = line->shownText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << line->shownText().toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("/srv/disks/archive-two/"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("/Veldrian headers"))) << lines[1].toStdString();
    EXPECT_TRUE(line->shownText().contains(QChar(0x2026))) << "the middle gives way";
    EXPECT_GE(line->height(), 2 * line->fontMetrics().lineSpacing()) << "both lines show";
    for (const auto& finding : LayoutCheck::findings(&root))
      ADD_FAILURE() << finding.widget.toStdString() << " " << finding.fault.toStdString();
  };
  check(view, "the sheet");
  // The picture needs a view of its own, with its own chooser giving the same path; it is not the
  // sheet the fixture holds.
  auto* drawn = new FirstRunView(model, [] {}, nullptr);
  drawn->chooseFolder = [path](std::string) -> Task<std::optional<std::string>> { co_return path; };
  drawn->chooseData();
  settle();
  const auto host = SnapshotDrawing::host(drawn, QSize(560, 560), snapshotAppearances[0], true);
  SnapshotDrawing::layOut(host.get());
  check(*host, "the picture");
}

// In the self-check's pictures the default header-list folder and a chosen download folder
// show under the stand-in home, not this machine's.
TEST_F(FirstRunTest, WithStandInsOnThePathsShowUnderTheStandInHome) {
  // Turned on before the view is made, so that its first text already goes through them.
  DemoStandIns::turnOn();
  // The data folder is given apart from the home, as it lies beside it here: scratch share shows
  // as /home/you/.local/share.
  DemoStandIns::addHome(scratch.file("home"), scratch.file("share"));
  auto& view = firstRun();
  answer = scratch.file("home/Downloads");
  // An existing folder is taken itself: Downloads stays Downloads, with no Veldrian added.
  view.chooseExistingDownloads();
  settle();
  const std::string data = child<ElidedLabel>(QStringLiteral("dataPath")).text().toStdString();
  const std::string download = child<ElidedLabel>(QStringLiteral("downloadPath")).text().toStdString();
  DemoStandIns::reset();
  EXPECT_EQ(data, "/home/you/.local/share/veldrian");
  EXPECT_EQ(download, "/home/you/Downloads");
  EXPECT_EQ(view.data(), scratch.file("share") + "/veldrian") << "only the text stands in";
}

TEST_F(FirstRunTest, EscapeDoesNotCloseItAndQuitTakesTheQuitPath) {
  auto& view = firstRun();
  key(Qt::Key_Escape);
  EXPECT_TRUE(view.isVisible());
  // The button is found by its title. The count must be exactly one, which also shows that Escape
  // did not ask to quit.
  for (auto* button : view.findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("Quit")) button->click();
  }
  EXPECT_EQ(quits, 1);
}

TEST(AddGroupRulesTest, TheAskButtonTheNameToAddAndTheCaption) {
  // A star or a text without usable letters cannot narrow the question, so the button offers the
  // whole list. Spaces around a name are dropped before it is quoted.
  const struct {
    const char* typed;
    const char* label;
  } labels[] = {{"*", "Fetch the whole group list"},
                {"\u00E9\u00E8", "Fetch the whole group list"},
                {"alt", "Ask the server for groups with \u201Calt\u201D"},
                {" alt.test ", "Ask the server for groups with \u201Calt.test\u201D"}};
  for (const auto& c : labels) EXPECT_EQ(AddGroupSheet::askLabel(c.typed), c.label) << c.typed;
  // The limit lies between these two: 80 characters are still asked for, 81 are not.
  EXPECT_EQ(AddGroupSheet::askLabel(std::string(81, 'a')), "Fetch the whole group list");
  EXPECT_NE(AddGroupSheet::askLabel(std::string(80, 'a')), "Fetch the whole group list");

  GroupRow listed;
  listed.name = "alt.test";
  EXPECT_EQ(AddGroupSheet::nameToAdd("alt.test", {}), "alt.test");
  EXPECT_FALSE(AddGroupSheet::nameToAdd("alt.test", {listed})) << "a listed row is added with its own button";
  // A space inside a name and a name without a dot are both refused, so no add button is offered
  // for them.
  EXPECT_FALSE(AddGroupSheet::nameToAdd("alt test.x", {}));
  EXPECT_FALSE(AddGroupSheet::nameToAdd("alt", {}));
  // The caption begins at exactly 300 rows, the number the list is cut at; 299 is a whole result
  // and needs no hint.
  EXPECT_TRUE(AddGroupSheet::caption(300));
  EXPECT_EQ(AddGroupSheet::caption(300).value_or(""), "The first 300 are shown. Type more of the name to narrow the list.");
  EXPECT_FALSE(AddGroupSheet::caption(299));
  EXPECT_EQ(AddGroupSheet::emptyText(false, "", false),
            "No group names are stored yet. Press \u201CFetch the whole group list\u201D, or type part of a name and "
            "press Return.");
  EXPECT_EQ(AddGroupSheet::emptyText(true, "x", true), "Asking the server\u2026");
}

TEST_F(SetupSheetsTest, TypingSearchesOnceAPauseAfterTheLastKey) {
  started();
  subscribedGroup("alt.binaries.test");
  auto& groups = show<AddGroupSheet>();
  // The search at opening is waited for first, so the counts below start from a known one.
  loop.until([&] { return groups.searches() == 1; }, "the first search, without a wait");
  // Three keys 100 ms apart take 300 ms in all, longer than the wait, so the count stays at one
  // only if each key starts the wait anew.
  for (const char* typed : {"a", "al", "alt"}) {
    child<QLineEdit>(QStringLiteral("search")).setText(QString::fromUtf8(typed));
    settle();
    loop.clock->advance(std::chrono::milliseconds(100));
    settle();
  }
  EXPECT_EQ(groups.searches(), 1) << "no search while keys come quicker than the wait";
  // The loop already let 100 ms pass after the last key; with these 150 the search must have come
  // by 250 ms.
  loop.clock->advance(std::chrono::milliseconds(150));
  loop.until([&] { return groups.searches() == 2; }, "one search after the pause");
  // Time enough for a wait left over from an earlier key to run out and be counted.
  loop.clock->advance(std::chrono::seconds(1));
  settle();
  EXPECT_EQ(groups.searches(), 2) << "the earlier keys' searches never ran";
  ASSERT_EQ(groups.results().size(), 1u);
  EXPECT_EQ(groups.results()[0].name, "alt.binaries.test");

  // Without its end space this is the text already searched for.
  child<QLineEdit>(QStringLiteral("search")).setText(QStringLiteral("alt "));
  settle();
  loop.clock->advance(std::chrono::seconds(1));
  settle();
  EXPECT_EQ(groups.searches(), 2) << "a space at the end starts no search";
}

// With a name typed, both buttons quote it: each holds its whole title, a long name losing its
// middle (its whole is the button's help), and the layout check finds nothing. (Side by side
// in one row the asking button was cut at both ends.)
TEST_F(SetupSheetsTest, TheAddGroupButtonsHoldTheirTitlesWithANameTyped) {
  started();
  const SnapshotLook look;
  QApplication::setPalette(snapshotAppearances[0].palette());
  show<AddGroupSheet>();
  for (const char* typed : {"alt.binaries.test", "alt.binaries.pictures.landscapes.mountains.and.lakes.of.the.north"}) {
    SCOPED_TRACE(typed);
    child<QLineEdit>(QStringLiteral("search")).setText(QString::fromUtf8(typed));
    settle();
    auto& ask = child<QPushButton>(QStringLiteral("ask"));
    auto& add = child<QPushButton>(QStringLiteral("addByName"));
    EXPECT_TRUE(ask.text().startsWith(QStringLiteral("Ask the server for groups with \u201C")));
    EXPECT_TRUE(ask.text().endsWith(QStringLiteral("\u201D")));
    // The tooltip is compared with the full typed name, so the long one must be whole there even
    // where the title is shortened.
    EXPECT_EQ(ask.toolTip(), plainToolTip(QStringLiteral("Ask the server for groups with \u201C") +
                                          QString::fromUtf8(typed) + QStringLiteral("\u201D")));
    ASSERT_TRUE(add.isVisible());
    EXPECT_TRUE(add.text().endsWith(QStringLiteral("\u201D by name")));
    QStringList lines;
    for (const LayoutFinding& finding : LayoutCheck::findings(sheet.get())) lines << finding.widget + ": " + finding.fault;
    EXPECT_EQ(lines.join(QLatin1Char('\n')).toStdString(), "");
  }
}

TEST_F(SetupSheetsTest, AddInARowSubscribesAndTheRowSaysSo) {
  started();
  // The group has to exist on the server before the engine can add it; it is then stored without
  // being subscribed, which gives the row its add button.
  news.addGroup(testsupport::SyntheticStream{"alt.pictures.small", 1, 10, 1, 1, 0}.group());
  run(engine().addGroup("alt.pictures.small", false));
  auto& groups = show<AddGroupSheet>();
  loop.until([&] { return groups.results().size() == 1; }, "the stored group listed");
  EXPECT_FALSE(groups.results()[0].subscribed);
  auto& row = child(QStringLiteral("group:alt.pictures.small"));
  auto* add = row.findChild<QPushButton*>(QStringLiteral("add"));
  ASSERT_NE(add, nullptr);
  add->click();
  loop.until([&] { return !groups.results().empty() && groups.results()[0].subscribed; }, "the row subscribed");
  settle();
  // The row is looked up again, because the list may have been rebuilt after the press; the
  // earlier row and button are not touched any more.
  EXPECT_NE(child(QStringLiteral("group:alt.pictures.small")).findChild<QLabel*>(QStringLiteral("inList")), nullptr)
      << "the row says In your list";
  EXPECT_TRUE(child<QPushButton>(QStringLiteral("addByName")).isHidden()) << "nothing typed to add by name";
  child<QLineEdit>(QStringLiteral("search")).setText(QStringLiteral("alt.test"));
  settle();
  EXPECT_FALSE(child<QPushButton>(QStringLiteral("addByName")).isHidden());
  EXPECT_EQ(child<QPushButton>(QStringLiteral("addByName")).text(), QStringLiteral("Add \u201Calt.test\u201D by name"));
}

// The whole list's end says how many names came, in the singular for one.
TEST_F(SetupSheetsTest, TheFetchedListSaysHowManyNamesCame) {
  started();
  const std::pair<const char*, const char*> cases[] = {{"alt.one", "The server sent 1 group name."},
                                                       {"alt.two", "The server sent 2 group names."}};
  for (const auto& [name, sentence] : cases) {
    SCOPED_TRACE(name);
    // The server keeps the group of the first round, so the second round's list has two names.
    news.addGroup(testsupport::SyntheticStream{name, 1, 10, 1, 1, 0}.group());
    show<AddGroupSheet>();
    // With nothing typed, this button asks for the whole list.
    child<QPushButton>(QStringLiteral("ask")).click();
    auto& progress = child<QLabel>(QStringLiteral("progress"));
    loop.until([&] { return model->listProgress() && model->listProgress()->finished && !progress.isHidden(); },
               "the whole list fetched");
    settle();
    EXPECT_EQ(progress.text().toStdString(), sentence);
    // Otherwise the next round would find this finished fetch and end its wait before its own list
    // came.
    model->clearListProgress();
    sheet.reset();
    parent.reset();
    settle();
  }
}

TEST_F(SetupSheetsTest, PartnersAreGroupedByNeedAndNamedWithoutRegardToCase) {
  // Listed out of order on purpose of the checks: the sheet must put the yearly need before the
  // backups, and Alpha before beta within them.
  PartnerList partners;
  partners.partners = {
      Partner{"b1", "beta", "A backup.", Partner::Need::backup, std::nullopt, std::nullopt},
      Partner{"c1", "Cheap One", "Yearly.", Partner::Need::cheapYearly, std::string("SAVE10"), std::nullopt},
      Partner{"a1", "Alpha", "Another backup.", Partner::Need::backup, std::string(""), std::nullopt},
  };
  // The model is made directly, because the partner list has to be handed over when it is made.
  model = AppModel::make(loop.runtime(), settings, nullptr, credentials, partners);
  model->showPartners.set(true);
  auto& offers = show<PartnersSheet>();
  std::vector<std::string> needs, names, coupons;
  for (auto* label : offers.findChildren<QLabel*>(QStringLiteral("need"))) needs.push_back(label->text().toStdString());
  for (auto* label : offers.findChildren<QLabel*>(QStringLiteral("offer"))) names.push_back(label->text().toStdString());
  for (auto* label : offers.findChildren<QLabel*>(QStringLiteral("coupon"))) coupons.push_back(label->text().toStdString());
  EXPECT_EQ(needs, (std::vector<std::string>{"Cheap, yearly", "A second server for backups"}));
  EXPECT_EQ(names, (std::vector<std::string>{"Cheap One", "Alpha", "beta"}));
  EXPECT_EQ(coupons, (std::vector<std::string>{"Veldrian code: SAVE10"})) << "only an offer with a coupon";

  EXPECT_FALSE(offers.handOffShown());
  child<QPushButton>(QStringLiteral("visit:a1")).click();
  EXPECT_TRUE(offers.handOffShown());
  // A second offer is visited while the first one's hand-off is showing; both clicks must still be
  // counted, each under its own id.
  child<QPushButton>(QStringLiteral("visit:c1")).click();
  EXPECT_EQ(model->partnerClicks().counts(), (std::map<std::string, std::int64_t>{{"a1", 1}, {"c1", 1}}))
      << "one click counted for each offer";

  // Return often presses a dialog's default button; were that Close, the flag would already be
  // false here.
  key(Qt::Key_Return);
  EXPECT_TRUE(model->showPartners.peek()) << "Return presses nothing";
  key(Qt::Key_Escape);
  EXPECT_FALSE(model->showPartners.peek()) << "Escape closes like Close";
}

}  // namespace
}  // namespace plimsa::ui::test
