// The Downloads list's menu: its per-download face (seventeen commands in six groups for one
// download, twelve in five for several), each enabled by the model's rule and acting on the
// menu's downloads after making them the selection; and its list-wide face with the folder
// tools.
#include <gtest/gtest.h>

#include <QMenu>

#include <memory>

#include "ui/views/downloads/DownloadsMenu.h"
#include "ui/views/downloads/DownloadsViewKit.h"

namespace plimsa::ui::test {
namespace {

class DownloadsMenuTest : public DownloadsViewKit {
 protected:
  std::unique_ptr<QMenu> menuFor(const std::set<std::int64_t>& ids) {
    auto menu = std::make_unique<QMenu>();
    DownloadsMenu::fill(*menu, model, ids);
    return menu;
  }
  // A missing title fails the case by itself, so expecting false cannot pass for an item that is
  // not there.
  bool enabled(const QMenu& menu, const std::string& title) {
    QAction* item = menuItem(menu, title);
    EXPECT_NE(item, nullptr) << title;
    return item && item->isEnabled();
  }
};

TEST_F(DownloadsMenuTest, OneDownloadHasSeventeenCommandsInSixGroupsAndTwoHaveTwelveInFive) {
  attachFake();
  arrive({finished(1), finished(2)});
  const auto one = menuFor({1});
  EXPECT_EQ(menuCommands(*one), 17);
  EXPECT_EQ(menuGroups(*one), 6);
  // The groups hold 3, 2, 2, 4, 5 and 1 commands, 17 in all, with five separators between them.
  // Without the group of five that starts at Failed Files, 12 commands in five groups remain.
  EXPECT_EQ(menuTitles(*one),
            (std::vector<std::string>{"Pause", "Resume", "Retry", "-", "Download Next", "Download Last", "-",
                                      "Show in File Manager", "Quick Look", "-", "Combine into One Folder\u2026",
                                      "Check and Repair", "Unpack", "Join Split Files", "-", "Failed Files\u2026",
                                      "Find Repair Files", "Enter Password\u2026", "Check Again",
                                      "Finish With What Arrived", "-", "Remove\u2026"}));
  const auto two = menuFor({1, 2});
  EXPECT_EQ(menuCommands(*two), 12);
  EXPECT_EQ(menuGroups(*two), 5);
  EXPECT_EQ(menuItem(*two, "Failed Files\u2026"), nullptr) << "absent, not disabled";
}

TEST_F(DownloadsMenuTest, PauseAndResumeEachApplyToTheDownloadsThatAllowThem) {
  attachFake();
  // One download allows Pause and the other Resume, so both items are on for the pair.
  arrive({download(1, DownloadState::queued), download(2, DownloadState::paused)});
  const auto menu = menuFor({1, 2});
  EXPECT_TRUE(enabled(*menu, "Pause"));
  EXPECT_TRUE(enabled(*menu, "Resume"));
  EXPECT_TRUE(enabled(*menu, "Remove\u2026"));
  menuItem(*menu, "Pause")->trigger();
  settle();
  // The whole list is compared, so a pause sent to the paused download 2 would fail here.
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"pause 1"}));
}

TEST_F(DownloadsMenuTest, OneRunningDownloadDisablesCombineForAll) {
  attachFake();
  arrive({finished(1), finished(2), download(3, DownloadState::running)});
  // The menu is a temporary that lasts until the end of this expression, long enough to be read.
  EXPECT_TRUE(enabled(*menuFor({1, 2}), "Combine into One Folder\u2026"));
  const auto mixed = menuFor({1, 2, 3});
  EXPECT_FALSE(enabled(*mixed, "Combine into One Folder\u2026"));
  EXPECT_TRUE(enabled(*mixed, "Check and Repair")) << "the others apply when one download allows them";
}

TEST_F(DownloadsMenuTest, AChosenItemFirstSelectsTheMenusDownloads) {
  attachFake();
  arrive({download(1, DownloadState::running), download(2, DownloadState::paused)});
  // The selection starts on a download other than the menu's, or the change could not be seen.
  downloads().selection.set({1});
  const auto menu = menuFor({2});
  menuItem(*menu, "Resume")->trigger();
  // Read before settling: the selection must have moved by the time trigger() returns, while the
  // engine's call is looked for only afterwards.
  EXPECT_EQ(downloads().selection.peek(), (std::set<std::int64_t>{2}));
  settle();
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"resume 2"}));
}

TEST_F(DownloadsMenuTest, WithoutAnEngineEveryPerDownloadItemAndFolderToolIsOff) {
  // With no engine attached the row still gets in, because arrive() hands it straight to the
  // downloads model.
  arrive({download(1, DownloadState::paused)});
  const auto menu = menuFor({1});
  for (const QAction* item : menu->actions()) {
    // Separators are actions too and are passed over, since only commands are meant to be off.
    if (!item->isSeparator()) EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
  }
  const auto wide = menuFor({});
  EXPECT_FALSE(enabled(*wide, "Check and Repair a Folder\u2026"));
  EXPECT_FALSE(enabled(*wide, "Unpack a Folder\u2026"));
  EXPECT_FALSE(enabled(*wide, "Join Split Files in a Folder\u2026"));
}

TEST_F(DownloadsMenuTest, TheListWideItemsFollowTheCounts) {
  attachFake();
  // One paused and one failed download decide the states below: nothing finished to clear, one
  // failed to clear, nothing to pause and one to resume.
  arrive({download(1, DownloadState::paused), download(2, DownloadState::failed)});
  const auto menu = menuFor({});
  EXPECT_EQ(menuTitles(*menu),
            (std::vector<std::string>{"Clear Finished", "Clear Failed\u2026", "-", "Pause All", "Resume All", "-",
                                      "Check and Repair a Folder\u2026", "Unpack a Folder\u2026",
                                      "Join Split Files in a Folder\u2026"}));
  EXPECT_FALSE(enabled(*menu, "Clear Finished"));
  EXPECT_TRUE(enabled(*menu, "Clear Failed\u2026"));
  EXPECT_FALSE(enabled(*menu, "Pause All")) << "only paused and failed downloads";
  EXPECT_TRUE(enabled(*menu, "Resume All"));
  menuItem(*menu, "Clear Failed\u2026")->trigger();
  EXPECT_EQ(downloads().pendingClearFailed.peek(), 1) << "asked at once";
  EXPECT_TRUE(downloads().selection.peek().empty()) << "list-wide items leave the selection alone";
}

}  // namespace
}  // namespace plimsa::ui::test
