// Hostile names, subjects, greetings and file names through the main window's parts that
// show them: the alert and the questions (main, informative and detailed texts), the status
// bar with a refusal greeting and a flash, the sidebar's groups and the activity panel. Each
// holds plain text only, paints no bidirectional control, and keeps its one-line places on
// one line; what it shows is the text as one safe line.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>
#include <fstream>
#include <memory>

#include "core/net/activity/ActivityRecords.h"
#include "ui/model/app/AppModel.h"
#include "ui/views/status/ActivityViews.h"
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/HostileTexts.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/sheets/Questions.h"
#include "ui/views/window/Sidebar.h"
#include "ui/views/status/StatusBar.h"
#include "ui/views/ViewTest.h"

namespace plimsa::ui::test {
namespace {

// Names a file can have (no slash), as the file system hands them over, with their one line.
std::vector<Hostile> hostileFileNames() {
  // A slash cannot stand in a file name, so the tags here are left unclosed. The last entry shows
  // both rules of the one-line form: U+2028 becomes a space, while U+2066, U+2069 and U+200F
  // vanish, which gives "sep iso.nzb".
  return {
      {"a heading", "<h1>BIG TEXT.nzb", "<h1>BIG TEXT.nzb"},
      {"a link", "<a href=\"https:evil.example\">Renew your account.nzb",
       "<a href=\"https:evil.example\">Renew your account.nzb"},
      {"an override", "rlo\u202Egpj.nzb", "rlogpj.nzb"},
      {"a line feed", "line\nfeed.nzb", "line feed.nzb"},
      {"escape and tab", "esc\x1b[31m\ttab.nzb", "esc[31m tab.nzb"},
      {"a separator and isolates", "sep\u2028\u2066iso\u2069\u200F.nzb", "sep iso.nzb"},
  };
}

// Each test feeds hostile texts in through the model, the engine or a view's own input, then
// checks the widgets with the helpers of HostileTexts.h.
class HostileTextsTest : public ViewTest {
 protected:
  // Parent handed to each message box. The boxes are locals of the test bodies, so they are gone
  // before this window is.
  std::unique_ptr<QWidget> window;

  void SetUp() override {
    ViewTest::SetUp();
    // A QWidget may only be made once the application object exists, so the base's set-up comes
    // first.
    window = std::make_unique<QWidget>();
  }

  void TearDown() override {
    // Undoes SetUp in reverse: the window goes while the base's fixture still stands, and settle()
    // runs before the base takes that down.
    window.reset();
    settle();
    ViewTest::TearDown();
  }

  // The box the model's next question makes, checked as shown text.
  std::unique_ptr<QMessageBox> questionBox(const std::string& where) {
    // The question is read from the model's state, so a test must set exactly the pending value it
    // means to check and clear it afterwards. The failure is added by hand because gtest's ASSERT
    // macros cannot be used in a function that returns a value; callers assert on the null box
    // instead.
    const auto question = Questions::next(*model);
    if (!question) {
      ADD_FAILURE() << where << ": no question";
      return nullptr;
    }
    std::vector<QAbstractButton*> made;
    // Deleting a child widget takes it off its parent's list, so this pointer can own a box that
    // has a parent, provided the box dies before the window.
    std::unique_ptr<QMessageBox> box(Questions::makeBox(window.get(), question->title, question->message,
                                                        question->buttons, made));
    // The box is never shown, and PaintedTexts renders a widget at its current size, so it gets a
    // fixed one first.
    box->resize(520, 320);
    expectShownAsText(*box, where);
    // Qt creates this label only for a box with an informative text, and it can be found only by
    // the object name Qt gives it.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
      EXPECT_EQ(informative->textFormat(), Qt::PlainText) << where << ": Qt makes this label itself";
    }
    return box;
  }
};

TEST_F(HostileTextsTest, AFailedNZBFileIsNamedOnOneLineInTheAlert) {
  auto& m = started();
  for (const auto& name : hostileFileNames()) {
    const std::string path = scratch.file(name.text);
    // The temporary stream closes at the end of this statement, so the content is on the disk
    // before the import reads it.
    std::ofstream(path, std::ios::binary) << "not an NZB file";
    run(m.importNZB(path, false));
    ASSERT_TRUE(m.alert.peek().has_value()) << name.what;
    const auto box = questionBox(name.what);
    ASSERT_TRUE(box);
    // One line names the file and one gives the reason. A line feed let through from
    // "line\nfeed.nzb" would make three.
    const QStringList lines = box->informativeText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << name.what << ": " << box->informativeText().toStdString();
    EXPECT_EQ(lines[0].toStdString(), "\u201C" + name.shown + "\u201D was not added.") << name.what;
    EXPECT_FALSE(lines[1].isEmpty()) << name.what << ": the reason";
    // Without this, the next name's check for an alert could pass on this one's.
    m.alert.set(std::nullopt);
  }
}

TEST_F(HostileTextsTest, TheQuestionsShowNamesAndGroupsAsWritten) {
  make();
  for (const auto& hostile : hostileTextsAndALongName()) {
    // Setting the pending value directly raises the question without a real download. Each of the
    // three is cleared before the next is set, so that next() has just one to choose.
    model->pendingRedownload.set(PendingDownload{hostile.text, {1}, {}});
    auto box = questionBox(hostile.what + std::string(" again"));
    ASSERT_TRUE(box);
    expectShownSentence(box->informativeText(), "\u201C", hostile,
                        "\u201D was downloaded before. A second copy would be saved beside the first.", true);
    EXPECT_EQ(box->text(), "Download it again?");
    model->pendingRedownload.set(std::nullopt);

    GoneCount gone;
    gone.files = gone.parts = gone.totalFiles = gone.totalParts = 1;
    model->pendingGone.set(PendingGone{hostile.text, {1}, {}, gone, std::nullopt});
    box = questionBox(hostile.what + std::string(" gone"));
    ASSERT_TRUE(box);
    expectShownSentence(box->informativeText(), "\u201C", hostile,
                        "\u201D is no longer on the server. The server said so the last time Veldrian asked for it.",
                        true);
    model->pendingGone.set(std::nullopt);

    PendingFetch fetch;
    fetch.groupName = hostile.text;
    fetch.count = 5'000'000;
    model->pendingLargeFetch.set(fetch);
    box = questionBox(hostile.what + std::string(" large fetch"));
    ASSERT_TRUE(box);
    const std::string words = AppModel::largeFetchQuestion(5'000'000, "GROUP", std::nullopt);
    const auto at = words.find("GROUP");
    expectShownSentence(box->informativeText(), words.substr(0, at), hostile, words.substr(at + 5), true);
    model->pendingLargeFetch.set(std::nullopt);
  }
}

TEST_F(HostileTextsTest, ABoxHoldsItsThreeTextsAsPlainText) {
  for (const auto& hostile : hostileTexts()) {
    std::unique_ptr<QMessageBox> box(plainBox(window.get(), QMessageBox::Warning, qt(hostile.text), qtLines(hostile.text),
                                              qtLines(hostile.text + "\n" + hostile.text)));
    box->resize(520, 320);
    expectShownAsText(*box, hostile.what);
    // The table holds only the one-line form, which suits the main text. The other two may keep
    // line breaks, so they are compared with what qtLines makes of the same input.
    EXPECT_EQ(box->text().toStdString(), hostile.shown) << hostile.what;
    EXPECT_EQ(box->informativeText(), qtLines(hostile.text)) << hostile.what;
    EXPECT_EQ(box->detailedText(), qtLines(hostile.text + "\n" + hostile.text)) << hostile.what;
    for (QLabel* label : box->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText) << hostile.what;
  }
}

TEST_F(HostileTextsTest, TheStatusBarShowsARefusalAndAFlashOnOneLine) {
  for (const auto& hostile : hostileTextsAndALongName()) {
    StatusLine::Inputs in;
    in.door = DoorState::Kind::refused;
    in.doorSentence = "The news server refused the login.\n\nThe news server said: " + hostile.text;
    in.engine = true;
    in.group = true;
    in.flash = "Added to Downloads: " + hostile.text + ".";
    StatusLine line(0);
    line.resize(900, 28);
    line.setContent(StatusLine::contentOf(in, 0), ActivitySnapshot{}, std::nullopt, 0);
    expectShownAsText(line, hostile.what);
    // The blank line in the refusal is no obstacle: the helper turns the expected beginning into
    // one line in the same way.
    expectShownSentence(line.sentence()->text(), "The news server refused the login.\n\nThe news server said: ",
                        hostile, "");
    expectShownSentence(line.note()->text(), "Added to Downloads: ", hostile, ".");
    // The dot's tip keeps the refusal's line breaks, whereas the sentence's tip repeats the
    // label's one-line text.
    EXPECT_EQ(line.dot()->toolTip(), plainToolTip(qtLines(in.doorSentence))) << hostile.what;
    EXPECT_EQ(line.sentence()->toolTip(), plainToolTip(line.sentence()->text())) << hostile.what;
    for (ElidedLabel* label : {line.sentence(), line.note()}) {
      // Each label is painted alone, so that other parts' baselines don't count. Qt may draw one
      // line as several pieces, hence the join before comparing with the elided text.
      const auto painted = PaintedTexts::of(*label);
      EXPECT_TRUE(onOneLine(painted)) << hostile.what << ": " << paintedStrings(painted).join('|').toStdString();
      EXPECT_EQ(paintedStrings(painted).join(QString()), label->shownText()) << hostile.what;
    }
  }
}

TEST_F(HostileTextsTest, TheSidebarShowsGroupNamesAsWritten) {
  auto& m = started();
  // Group names hold no space; the engine takes any other character.
  const std::vector<Hostile> names = {
      {"a heading", "<h1>BIG</h1><img>", "<h1>BIG</h1><img>"},
      {"an override", "alt.photo\u202Egpj.exe", "alt.photogpj.exe"},
      {"isolates and marks", "alt.\u2067name\u2069\u200F", "alt.name"},
      {"a separator", "alt.two\u2028lines", "alt.two lines"},
      {"a long name", "alt." + std::string(190, 'x') + ".exe", "alt." + std::string(190, 'x') + ".exe"},
  };
  for (const auto& name : names) {
    // The raw name goes through the engine, so the row is built from what the engine hands back
    // and not from a prepared string.
    const GroupRow row = run(engine().addGroup(name.text, false));
    run(engine().setSubscribed(row.id, true));
  }
  run(m.reloadGroups());
  Sidebar sidebar;
  sidebar.resize(220, 600);
  sidebar.bind(model);
  sidebar.show();
  settle();
  expectShownAsText(sidebar, "sidebar");
  // Each group's row: its title, whole as the tool tip and cut in the middle where it is painted.
  std::size_t rows = 0;
  for (int i = 0; i < sidebar.list()->count(); ++i) {
    QWidget* row = sidebar.list()->itemWidget(sidebar.list()->item(i));
    // An item may have no widget, or one without labels; such rows are passed over.
    const auto labels = row ? row->findChildren<QLabel*>() : QList<QLabel*>{};
    if (labels.isEmpty()) continue;
    QLabel* title = labels.front();
    // Rows are matched by the cleaned title. A name shown wrongly matches nothing and is skipped
    // here, and the row count after the loop then fails.
    const auto found = std::find_if(names.begin(), names.end(),
                                    [&](const Hostile& h) { return title->text().toStdString() == h.shown; });
    if (found == names.end()) continue;
    ++rows;
    EXPECT_EQ(title->toolTip(), plainToolTip(title->text())) << found->what;
    const auto painted = PaintedTexts::of(*title);
    ASSERT_EQ(painted.size(), 1u) << found->what << ": " << paintedStrings(painted).join('|').toStdString();
    // The four short names have at most 17 characters and must be painted whole. The long one has
    // 198, too many for a sidebar 220 pixels wide, so only its two ends are checked.
    if (found->shown.size() < 20) {
      EXPECT_EQ(painted.front().text.toStdString(), found->shown) << found->what;
    } else {
      EXPECT_TRUE(painted.front().text.startsWith(QStringLiteral("alt.")));
      EXPECT_TRUE(painted.front().text.endsWith(QStringLiteral(".exe"))) << "the middle gives way";
    }
  }
  EXPECT_EQ(rows, names.size());
}

TEST_F(HostileTextsTest, TheActivityPanelShowsServerTextsAsWritten) {
  for (const auto& hostile : hostileTextsAndALongName()) {
    ActivitySnapshot snapshot;
    ServerActivity server;
    server.id = "main";
    server.name = "Main";
    // The same text enters by four ways: login problem, event, header job and connection.
    server.loginProblem = "The news server said: " + hostile.text;
    snapshot.servers.push_back(server);
    snapshot.event = hostile.text;
    HeaderJobActivity job;
    job.group = hostile.text;
    job.total = 10;
    snapshot.headerJobs.push_back(job);
    ConnectionActivity connection;
    connection.serverID = "main";
    connection.serverName = "Main";
    connection.doing = ConnectionDoing::headers(hostile.text, 1, 10);
    snapshot.connections.push_back(connection);
    ActivityPanel panel;
    panel.setSnapshot(snapshot);
    // Sizes the panel to its new content, since it is rendered at the size it has.
    panel.adjustSize();
    expectShownAsText(panel, hostile.what);
    // The title, the summary, the event, the login problem and the job, in that order.
    const auto lines = panel.lines();
    // Asserted, not just expected, because the lines are then read by index.
    ASSERT_EQ(lines.size(), 5u) << hostile.what;
    expectShownSentence(QString::fromStdString(lines[2]), "", hostile, "");
    expectShownSentence(QString::fromStdString(lines[3]), "The news server said: ", hostile, "");
    EXPECT_TRUE(QString::fromStdString(lines[4]).startsWith(QStringLiteral("Headers of "))) << hostile.what;
    const auto cells = panel.row(1);
    ASSERT_EQ(cells.size(), 4u);
  }
}

}  // namespace
}  // namespace plimsa::ui::test
