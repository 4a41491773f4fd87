// The folder tools and the saved download's new place, over a real engine and the built-in
// news server: the folder is asked for through the asker, starting where it should with the
// tool's own message; a tool that starts shows Downloads and names the folder it runs on,
// one that fails says why; a saved download whose files moved is pointed at their folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ui/model/app/AppKit.h"
#include "ui/model/downloads/DownloadWords.h"
#include "ui/model/downloads/DownloadsModel.h"

namespace plimsa::ui::test {
namespace {

class AppToolsTest : public AppModelTest {
 protected:
  struct Asked {
    std::optional<std::string> start;
    std::string message;
  };
  std::vector<Asked> asked;
  // The chooser's answer: none stands for Cancel.
  std::optional<std::string> chosen;

  AppModel& withChooser() {
    auto& m = started();
    m.asker.chooseFolder = [this](std::optional<std::string> start, std::string message) -> Task<std::optional<std::string>> {
      asked.push_back(Asked{std::move(start), std::move(message)});
      co_return chosen;
    };
    return m;
  }

  std::string folderWithAFile(const std::string& name) {
    const auto folder = scratch.file(name);
    std::filesystem::create_directories(folder + "/sub");
    std::ofstream(folder + "/notes.txt") << "a file to look at";
    return folder;
  }

  std::size_t downloadCount() { return run(engine().downloadList()).rows.size(); }
};

TEST_F(AppToolsTest, AToolThatStartsShowsDownloadsAndNamesTheFolderItRunsOn) {
  auto& m = started();
  const auto folder = folderWithAFile("Holiday");
  // However the folder is written, the note names the folder the engine works on.
  for (const auto& given : {folder, folder + "/", folder + "/.", folder + "/sub/.."}) {
    run(m.select(SidebarItem::home(), false));
    const auto count = downloadCount();
    const auto id = run(m.runTool(DownloadTool::checkAndRepair, given));
    ASSERT_TRUE(id) << given << ": " << m.alert.peek().value_or("");
    EXPECT_EQ(m.sidebar(), SidebarItem::downloads()) << given;
    EXPECT_EQ(m.flash(), DownloadWords::folderStarted(DownloadTool::checkAndRepair, "Holiday")) << given;
    EXPECT_EQ(downloadCount(), count + 1) << given;
  }
  EXPECT_EQ(DownloadWords::folderStarted(DownloadTool::unpack, "Holiday"), "Added to Downloads: unpacking “Holiday”");
}

TEST_F(AppToolsTest, AToolThatCannotStartSaysWhyAndChangesNothing) {
  auto& m = started();
  run(m.select(SidebarItem::home(), false));
  const auto file = scratch.file("just a file.txt");
  std::ofstream(file) << "no folder";
  for (const auto& given : {file, scratch.file("not there")}) {
    m.alert.set(std::nullopt);
    EXPECT_EQ(run(m.runTool(DownloadTool::join, given)), std::nullopt) << given;
    EXPECT_EQ(m.alert.peek(), "That is not a folder.") << given;
    EXPECT_EQ(m.sidebar(), SidebarItem::home()) << given;
  }
  EXPECT_EQ(downloadCount(), 0u);
}

TEST_F(AppToolsTest, PickingAFolderAsksWithTheToolsMessageAndCancelDoesNothing) {
  auto& m = withChooser();
  const auto folder = folderWithAFile("Parts");
  // Cancelled: asked once, nothing added.
  m.pickFolder(DownloadTool::join);
  loop.until([&] { return asked.size() == 1; }, "the chooser was never shown");
  loop.poll();
  EXPECT_EQ(asked[0].start, downloadsFolder);
  EXPECT_EQ(asked[0].message, DownloadWords::folderMessage(DownloadTool::join));
  EXPECT_EQ(downloadCount(), 0u);
  EXPECT_FALSE(m.flash());
  // Chosen: the tool runs on the folder in a task of its own.
  chosen = folder;
  m.pickFolder(DownloadTool::unpack);
  loop.until([&] { return m.flash().has_value(); }, "the tool never started on the chosen folder");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].message, DownloadWords::folderMessage(DownloadTool::unpack));
  EXPECT_EQ(m.flash(), DownloadWords::folderStarted(DownloadTool::unpack, "Parts"));
  EXPECT_EQ(downloadCount(), 1u);
  // Without an asker there is nobody to ask.
  m.asker.chooseFolder = nullptr;
  m.pickFolder(DownloadTool::join);
  loop.poll();
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(AppToolsTest, ASavedDownloadIsPointedAtTheFolderItsFilesMovedTo) {
  auto& m = withChooser();
  const auto id = run(m.importNZB(postedNZB("moved.bin", 20000), false));
  ASSERT_TRUE(id) << m.alert.peek().value_or("");
  EXPECT_EQ(run(engine().waitForDownload(*id)).state, DownloadState::done);
  run(m.downloads()->refreshSaved());
  const auto row = m.downloads()->savedRow(*id);
  ASSERT_TRUE(row);
  // The files' own folder inside the download folder moves elsewhere.
  ASSERT_TRUE(row->place && std::filesystem::is_directory(*row->place));
  const auto moved = scratch.file("Moved here");
  std::filesystem::rename(*row->place, moved);

  // An id the Saved list does not hold asks nothing.
  m.findSaved(*id + 1000);
  loop.poll();
  EXPECT_TRUE(asked.empty());
  // Cancelled: no question follows.
  m.findSaved(*id);
  loop.until([&] { return asked.size() == 1; }, "the chooser was never shown");
  loop.poll();
  EXPECT_EQ(asked[0].start, row->destination);
  EXPECT_EQ(asked[0].message, "Choose the folder the files of “" + row->title + "” are in now.");
  EXPECT_FALSE(m.downloads()->pendingFind.peek());
  // Chosen: the downloads model asks whether to take the files found there.
  chosen = moved;
  m.findSaved(*id);
  ASSERT_TRUE(loop.until([&] { return m.downloads()->pendingFind.peek() || m.alert.peek(); },
                         "the folder was never looked at"));
  ASSERT_TRUE(m.downloads()->pendingFind.peek()) << m.alert.peek().value_or("");
  const auto question = *m.downloads()->pendingFind.peek();
  EXPECT_EQ(question.id, *id);
  EXPECT_EQ(question.folder, moved);
  EXPECT_EQ(question.found, question.of);
  EXPECT_GE(question.found, 1);
}

}  // namespace
}  // namespace plimsa::ui::test
