// The downloads dialogs offscreen: each question's title, message and buttons in their
// order, Return and Escape, that each answer reaches the stand-in engine with the question's
// value, and that the sheets and the look window follow their values of the model.
#include <gtest/gtest.h>

#include <atomic>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "core/net/credentials/ArchivePasswords.h"
#include "core/base/PlimsaError.h"
#include "core/net/credentials/CredentialStore.h"
#include "ui/model/downloads/DownloadWords.h"
#include "ui/views/window/MainWindow.h"
#include "ui/views/downloads/ArchivePasswordSheet.h"
#include "ui/views/downloads/DownloadDialogs.h"
#include "ui/views/downloads/DownloadViewTest.h"
#include "ui/views/downloads/LookWindow.h"

namespace plimsa::ui::test {
namespace {

using Role = Questions::Button::Role;

class DownloadDialogsTest : public DownloadViewTest {
 protected:
  std::unique_ptr<DownloadDialogs> dialogs;

  // The dialogs are bound to the model, so they go before the base takes it down.
  void TearDown() override {
    dialogs.reset();
    DownloadViewTest::TearDown();
  }

  // The dialogs are made on the window but owned by the unique_ptr. Taking the parent away leaves
  // one owner; otherwise the window would delete them as well.
  DownloadDialogs& build() {
    dialogs = std::make_unique<DownloadDialogs>(window.get());
    dialogs->setParent(nullptr);
    dialogs->bind(model);
    settle();
    return *dialogs;
  }

  // Settles first, so that a value just set has become a box. Throws when none is up, which ends
  // the test as failed and spares each caller a null check. The reference holds just as long as
  // that question is shown.
  QMessageBox& box() {
    settle();
    QMessageBox* shown = dialogs->box();
    if (!shown) throw std::runtime_error("no question is up");
    return *shown;
  }

  // Finds the button by its exact text. It returns right after the click, because the answer may
  // take away the box whose buttons the loop is walking.
  void click(const std::string& text) {
    for (QAbstractButton* button : box().buttons()) {
      if (button->text().toStdString() == text) {
        button->click();
        settle();
        return;
      }
    }
    ADD_FAILURE() << "no button " << text;
  }

  // The question's buttons in the order it gives them, with their roles.
  std::vector<std::pair<std::string, Role>> buttons() {
    std::vector<std::pair<std::string, Role>> made;
    // Read from the question and not from the box, since QMessageBox arranges its buttons by role
    // in the platform's own order.
    const auto question = DownloadDialogs::next(*model);
    if (!question) return made;
    for (const auto& button : question->buttons) made.emplace_back(button.text.toStdString(), button.role);
    return made;
  }
};

TEST_F(DownloadDialogsTest, ClearFailedAsksWithItsOrTheirAndReturnCancels) {
  build();
  struct Case {
    std::int64_t count;
    const char* title;
    const char* message;
  };
  // One download takes "or" and "Its", several take "and" and "Their".
  const Case cases[] = {
      {1, "Clear 1 failed or cancelled download?",
       "Its unfinished pieces go to the Trash. Whole files stay where they are."},
      {3, "Clear 3 failed and cancelled downloads?",
       "Their unfinished pieces go to the Trash. Whole files stay where they are."},
  };
  for (const auto& c : cases) {
    downloads().pendingClearFailed.set(c.count);
    EXPECT_EQ(box().text().toStdString(), c.title);
    EXPECT_EQ(box().informativeText().toStdString(), c.message);
    EXPECT_EQ((buttons() == std::vector<std::pair<std::string, Role>>{{"Clear", Role::destructive},
                                                                      {"Cancel", Role::cancel}}),
              true);
    // The button that destroys something is not the default, so a hasty Return cancels.
    EXPECT_EQ(box().defaultButton()->text(), QStringLiteral("Cancel"));
    press(&box(), Qt::Key_Return);
    EXPECT_EQ(dialogs->box(), nullptr) << c.count;
    // The answer empties the model's value too. If it stayed set, the question would still be
    // pending when the next case begins.
    EXPECT_FALSE(downloads().pendingClearFailed.peek()) << c.count;
  }
  // Counted over both rounds: neither Return reached the engine.
  EXPECT_EQ(callsOf("clearFailed"), 0);
}

TEST_F(DownloadDialogsTest, ClearFailedClearsThroughTheEngine) {
  build();
  downloads().pendingClearFailed.set(2);
  click("Clear");
  EXPECT_EQ(callsOf("clearFailed"), 1);
  // Acting empties the value just as cancelling does.
  EXPECT_FALSE(downloads().pendingClearFailed.peek());
}

TEST_F(DownloadDialogsTest, RemoveOffersTheTrashBetweenItsButtonsOnlyWhenItCan) {
  build();
  listed({download(4, DownloadState::running, "Holiday Pictures"), download(5, DownloadState::paused)});
  // The last value says whether the files can go to the Trash; with false there is no button for
  // it.
  downloads().pendingRemove.set(RemoveQuestion{{4}, "Remove \u201cHoliday Pictures\u201d?", "Kept.", false});
  EXPECT_EQ(box().text().toStdString(), "Remove \u201cHoliday Pictures\u201d?");
  EXPECT_EQ(box().informativeText().toStdString(), "Kept.");
  EXPECT_EQ((buttons() == std::vector<std::pair<std::string, Role>>{{"Remove from List", Role::confirm},
                                                                    {"Cancel", Role::cancel}}),
            true);
  // Set while the first question is still unanswered: the box changes to the new one, and no
  // answer is made up for the old.
  downloads().pendingRemove.set(RemoveQuestion{{4, 5}, "Remove 2 downloads?", "Gone.", true});
  EXPECT_EQ(box().text().toStdString(), "Remove 2 downloads?");
  EXPECT_EQ((buttons() == std::vector<std::pair<std::string, Role>>{{"Remove from List", Role::confirm},
                                                                    {"Move Files to Trash", Role::destructive},
                                                                    {"Cancel", Role::cancel}}),
            true);
  EXPECT_EQ(box().defaultButton()->text(), QStringLiteral("Cancel"));
  click("Move Files to Trash");
  // Both ids travel in a single call, in the question's order.
  EXPECT_EQ(callsOf("removeTrash 4 5"), 1);
  EXPECT_FALSE(downloads().pendingRemove.peek());
}

TEST_F(DownloadDialogsTest, EscapeCancelsAndTheSameCommandAsksAgain) {
  build();
  listed({download(4, DownloadState::running)});
  // askRemove() takes its downloads from the selection, so that is set first.
  downloads().selection.set({4});
  downloads().askRemove();
  settle();
  ASSERT_NE(dialogs->box(), nullptr);
  press(&box(), Qt::Key_Escape);
  EXPECT_EQ(dialogs->box(), nullptr);
  EXPECT_FALSE(downloads().pendingRemove.peek());
  // Works again because Escape emptied the pending value and left the selection alone.
  downloads().askRemove();
  EXPECT_EQ(box().text().toStdString(), "Remove \u201cDownload 4\u201d?");
  // Asking twice and cancelling once makes no call to the engine.
  EXPECT_TRUE(fake->calls.empty());
}

TEST_F(DownloadDialogsTest, ClearSavedAndTrashAndFindAskWithTheirTexts) {
  build();
  downloads().pendingClearSaved.set(1);
  EXPECT_EQ(box().text().toStdString(), "Clear the Saved list?");
  EXPECT_EQ(box().informativeText().toStdString(), DownloadWords::clearSavedHelp(1));
  EXPECT_EQ(box().defaultButton()->text(), QStringLiteral("Cancel"));
  // Return lands on Cancel here too, so the list is not cleared and the next question can come up.
  press(&box(), Qt::Key_Return);
  EXPECT_EQ(callsOf("clearSaved"), 0);

  downloads().pendingTrash.set(TrashQuestion{{8}, "Move the files of \u201cX\u201d to the Trash?"});
  EXPECT_EQ(box().informativeText().toStdString(), "You can put them back from the Trash.");
  click("Move to Trash");
  EXPECT_EQ(callsOf("removeTrash 8"), 1);

  // Without an unpacked folder there is only the title.
  downloads().pendingFind.set(FindQuestion{9, "/elsewhere", 3, 4, std::nullopt});
  EXPECT_EQ(box().text().toStdString(), "Found 3 of 4 files there. Use this folder?");
  EXPECT_TRUE(box().informativeText().isEmpty());
  // The same question with an unpacked folder. The message names just the last part of its path,
  // "Unpacked".
  downloads().pendingFind.set(FindQuestion{9, "/elsewhere", 3, 4, "/elsewhere/Unpacked"});
  EXPECT_EQ(box().informativeText().toStdString(),
            "The folder \u201cUnpacked\u201d there would be used as its unpacked folder.");
  click("Cancel");
  EXPECT_FALSE(downloads().pendingFind.peek());
}

TEST_F(DownloadDialogsTest, UnpackAgainUnpacksEveryDownloadOfTheQuestion) {
  build();
  listed({finished(1), finished(2), finished(3)});
  // One of the three was unpacked before, but the answer holds for all of them: one call for each
  // download, in the order of the ids.
  downloads().pendingUnpack.set(UnpackQuestion{{1, 2, 3}, "1 of these 3 downloads was unpacked already. Unpack again?"});
  EXPECT_EQ(box().text().toStdString(), "1 of these 3 downloads was unpacked already. Unpack again?");
  EXPECT_TRUE(box().informativeText().isEmpty());
  click("Unpack Again");
  EXPECT_FALSE(downloads().pendingUnpack.peek());
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"unpack 1", "unpack 2", "unpack 3"}));
}

TEST_F(DownloadDialogsTest, AQuestionTheModelDroppedGoesWithoutActing) {
  build();
  downloads().pendingClearFailed.set(2);
  // A QPointer turns null when its object is deleted, so the box can still be asked about after
  // the dialogs have let it go.
  const QPointer<QMessageBox> first = &box();
  // The model withdraws its question without an answer, as opposed to a press on Cancel.
  downloads().pendingClearFailed.set(std::nullopt);
  settle();
  EXPECT_EQ(dialogs->box(), nullptr);
  // The box goes (it may already be deleted): it is never left showing.
  EXPECT_TRUE(!first || !first->isVisible());
  EXPECT_EQ(callsOf("clearFailed"), 0);
}

TEST_F(DownloadDialogsTest, ClosingTheCombineSheetKeepsAMovingDraftOnly) {
  build();
  listed({finished(1), finished(2)});
  // The closure below takes a copy of this gate. Copies share one state, so settling this one
  // releases the move that waits on the other.
  OneShot<void> gate;
  // The gate lives in the closure and not in the coroutine, so onCombine has to stay as it is
  // until the move has ended.
  fake->onCombine = [gate](std::vector<std::int64_t>, CombineProgress, CancelToken) -> Task<CombineReport> {
    co_await gate.wait();
    co_return CombineReport{};
  };
  downloads().startCombine({1, 2});
  settle();
  ASSERT_NE(dialogs->combineSheet(), nullptr);
  // Before the move: closing drops the draft and the sheet.
  dialogs->combineSheet()->close();
  settle();
  EXPECT_FALSE(downloads().combine());
  EXPECT_EQ(dialogs->combineSheet(), nullptr);

  // Closing dropped the first draft, so the move needs a new one.
  downloads().startCombine({1, 2});
  settle();
  ASSERT_NE(dialogs->combineSheet(), nullptr);
  downloads().runCombine();
  settle();
  // The checks below mean something only once the move is under way; before that, closing drops
  // the draft, as shown above.
  ASSERT_TRUE(downloads().combine() && downloads().combine()->runs());
  // Neither closing nor Escape takes the sheet away now: the draft stays, and the sheet is still
  // on screen.
  dialogs->combineSheet()->close();
  press(dialogs->combineSheet(), Qt::Key_Escape);
  EXPECT_TRUE(downloads().combine().has_value());
  ASSERT_NE(dialogs->combineSheet(), nullptr);
  EXPECT_TRUE(dialogs->combineSheet()->isVisible());
  // Once the gate opens the move returns, the model drops the draft, and the sheet follows at the
  // next settle().
  gate.settle();
  loop.until([&] { return !downloads().combine(); }, "the move's end");
  settle();
  EXPECT_EQ(dialogs->combineSheet(), nullptr);
}

TEST_F(DownloadDialogsTest, FailedFilesSheetFollowsItsValueAndGoesWithItsDownload) {
  build();
  auto damaged = finished(7, PostStage::finishedWithProblem, 2);
  listed({damaged, finished(8)});
  // The sheet hangs on this value: setting it to a download's id opens the sheet, emptying it
  // closes the sheet.
  downloads().failuresShown.set(7);
  settle();
  ASSERT_NE(dialogs->failedFilesSheet(), nullptr);
  EXPECT_EQ(dialogs->failedFilesSheet()->title()->text().toStdString(), "Failed files in \u201cDownload 7\u201d");
  // Close clears the value.
  dialogs->failedFilesSheet()->closeButton()->click();
  settle();
  // It works the other way as well: the sheet's own Close button empties the model's value, so the
  // two cannot drift apart.
  EXPECT_FALSE(downloads().failuresShown.peek());
  EXPECT_EQ(dialogs->failedFilesSheet(), nullptr);

  downloads().failuresShown.set(7);
  settle();
  ASSERT_NE(dialogs->failedFilesSheet(), nullptr);
  // Download 7 leaves the list while its sheet is open. The value is emptied along with the sheet;
  // a leftover id would point at a download that is gone.
  listed({finished(8)});
  EXPECT_EQ(dialogs->failedFilesSheet(), nullptr);
  EXPECT_FALSE(downloads().failuresShown.peek());
}

TEST_F(DownloadDialogsTest, PasswordCancelledSendsNothingAndSavesNothing) {
  build();
  auto locked = finished(5, PostStage::needsPassword);
  // The download's stage message becomes the sheet's note.
  locked.stageMessage = "The archive is locked.";
  listed({locked});
  downloads().passwordAsked.set(5);
  settle();
  ASSERT_NE(dialogs->passwordSheet(), nullptr);
  EXPECT_EQ(dialogs->passwordSheet()->note()->text().toStdString(), "The archive is locked.");
  // A password is typed and the switch is on, so the checks below show that cancelling passes on
  // neither.
  dialogs->passwordSheet()->field()->setText(QStringLiteral("secret"));
  ASSERT_TRUE(dialogs->passwordSheet()->remember()->isChecked());
  dialogs->passwordSheet()->cancelButton()->click();
  settle();
  EXPECT_FALSE(downloads().passwordAsked.peek());
  EXPECT_EQ(dialogs->passwordSheet(), nullptr);
  EXPECT_TRUE(fake->calls.empty());
  EXPECT_TRUE(ArchivePasswords::list(*credentials).empty());
}

TEST_F(DownloadDialogsTest, PasswordUnpacksAgainAndIsKeptOnlyWhenRemembered) {
  build();
  listed({finished(5, PostStage::needsPassword)});
  struct Case {
    bool remember;
    std::vector<std::string> saved;
  };
  // The order matters: both rounds share one credential store. The round that keeps nothing comes
  // first, since after the other one the store would no longer be empty.
  for (const Case& c : {Case{false, {}}, Case{true, {"open sesame"}}}) {
    // Forgets the calls of the round before, because the whole list is compared below.
    fake->calls.clear();
    downloads().passwordAsked.set(5);
    settle();
    ASSERT_NE(dialogs->passwordSheet(), nullptr);
    dialogs->passwordSheet()->field()->setText(QStringLiteral("open sesame"));
    dialogs->passwordSheet()->remember()->setChecked(c.remember);
    dialogs->passwordSheet()->unpackButton()->click();
    settle();
    EXPECT_FALSE(downloads().passwordAsked.peek());
    // The password is handed over before the check starts, so that the check can use it. Both
    // calls are the same whether or not it is remembered.
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"password 5 open sesame", "check 5"})) << c.remember;
    // The keyring is written on the work pool: a locked one waits on its unlock prompt.
    if (c.remember) loop.until([&] { return !ArchivePasswords::list(*credentials).empty(); }, "the password is kept");
    // With the switch off there is no write to wait for, and the list has to be empty.
    EXPECT_EQ(ArchivePasswords::list(*credentials), c.saved) << c.remember;
  }
}

// A keyring that refuses every read and write.
class RefusingKeyring final : public CredentialStore {
 public:
  // Asked on the work pool.
  std::atomic<int> asked = 0;
  // Counts before it throws, so that a refused request is seen too. This runs on the work pool
  // while the test reads the counter, hence the atomic.
  std::optional<DoorLogin> login(const std::string&) override {
    ++asked;
    throw PlimsaError::invalid("The keyring is locked.");
  }
  // Refuses as well, so nothing can be kept by writing without a read.
  void save(const DoorLogin&, const std::string&) override { throw PlimsaError::invalid("The keyring is locked."); }
  using CredentialStore::save;
  void remove(const std::string&) override {}
};

class DownloadDialogsLockedKeyringTest : public DownloadDialogsTest {
 protected:
  // Held under its own type so that the test can read `asked`, while credentialStore() hands the
  // same object to the fixture as a plain store.
  std::shared_ptr<RefusingKeyring> keyring = std::make_shared<RefusingKeyring>();
  std::shared_ptr<CredentialStore> credentialStore() override { return keyring; }
};

TEST_F(DownloadDialogsLockedKeyringTest, APasswordThatCannotBeKeptIsStillTried) {
  build();
  listed({finished(5, PostStage::needsPassword)});
  downloads().passwordAsked.set(5);
  settle();
  ASSERT_NE(dialogs->passwordSheet(), nullptr);
  dialogs->passwordSheet()->field()->setText(QStringLiteral("pw"));
  // The remember switch is left as it starts, checked, so this press also tries to keep the
  // password.
  dialogs->passwordSheet()->unpackButton()->click();
  settle();
  // The keyring is asked on the work pool, where its refusal is kept from the user.
  loop.until([&] { return keyring->asked.load() == 1; }, "the keyring is asked");
  EXPECT_EQ(keyring->asked.load(), 1);
  // The same two calls as with a working keyring: its refusal does not hold up the unpacking.
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"password 5 pw", "check 5"}));
  EXPECT_FALSE(downloads().passwordAsked.peek());
}

TEST_F(DownloadDialogsTest, TheMainWindowCarriesTheDialogs) {
  // Here the main window makes its own dialogs; the fixture's `dialogs` stays empty, so box() and
  // click() cannot be used.
  MainWindow main(MainWindow::Hooks{});
  main.showModel(model, "Veldrian");
  settle();
  ASSERT_NE(main.downloadDialogs(), nullptr);
  downloads().pendingClearFailed.set(1);
  settle();
  ASSERT_NE(main.downloadDialogs()->box(), nullptr);
  EXPECT_EQ(main.downloadDialogs()->box()->text().toStdString(), "Clear 1 failed or cancelled download?");
  // Takes the model from the window while both still exist, with the question still up, and lets
  // the window settle before it is destroyed.
  main.showModel(nullptr, "Veldrian");
  settle();
}

}  // namespace
}  // namespace plimsa::ui::test
