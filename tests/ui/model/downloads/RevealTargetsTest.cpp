// What Show in File Manager selects and what the look window pages through, on real folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "DownloadsKit.h"
#include "support/FileText.h"
#include "support/ScratchFolder.h"
#include "ui/model/LocaleScope.h"

namespace plimsa::ui::test {
namespace {

namespace fs = std::filesystem;

// Lays out downloads with real files in a scratch folder, asks the model which paths to select in
// a file manager or to page through, and compares the answers with full paths. stored() puts a row
// and its file records into the engine, and pick() and run() drive the model's asynchronous calls
// to their end. What would have been opened ends up in files->shown, and messages to the user in
// warned and said, which grow over a test. The look tests share this setup, while the
// FinderSelection tests call RevealTargets directly with made-up paths and no model.
class RevealTest : public DownloadsModelTest {
 protected:
  plimsa::test::ScratchFolder scratch;
  std::shared_ptr<RecordingFileManager> files = std::make_shared<RecordingFileManager>();
  LocaleScope locale{"en_US"};

  void SetUp() override {
    DownloadsModelTest::SetUp();
    model->fileManager = files;
    attach();
  }

  std::string at(const std::string& name) const { return scratch.file(name); }

  // A download in the engine's list (not the model's) with these files written.
  DownloadRow stored(std::int64_t id, const std::vector<std::string>& names, DownloadFileRole role = DownloadFileRole::data,
                     bool write = true) {
    auto row = finished(id);
    row.destination = at("dl");
    // The download folder is made even when write is false, so a download whose files are gone
    // still has its destination to fall back on.
    fs::create_directories(row.destination);
    for (const auto& name : names) {
      const auto path = at(name);
      if (write) plimsa::test::putFile(path, "x");
      // Records add up per id: a second call with the same id extends its file list, which is how
      // one download gets files of several roles.
      engine->filesOf[id].push_back(DownloadFileRow{.downloadID = id, .name = name, .finalPath = path, .role = role});
    }
    // The engine gets a copy. A test that changes the returned row afterwards, for example its
    // unpackFolder, has to put the row into elsewhere again.
    engine->elsewhere.push_back(row);
    return row;
  }

  FinderPick pick(std::vector<std::int64_t> ids) { return run(model->finderPick(std::move(ids))); }
};

TEST_F(RevealTest, AnUnpackFolderThatExistsIsRevealedAlone) {
  auto row = stored(1, {"dl/Show/a.rar", "dl/Show/b.rar"});
  row.unpackFolder = at("dl/Show/Show");
  fs::create_directories(*row.unpackFolder);
  // Replaces the copy that stored() queued before unpackFolder was set.
  engine->elsewhere = {row};
  EXPECT_EQ(pick({1}).urls, std::vector<std::string>{*row.unpackFolder});

  // The row still names the folder after this, so the fallback to the two files depends on what is
  // on disk and not on the field being empty.
  fs::remove(*row.unpackFolder);
  EXPECT_EQ(pick({1}).urls, (std::vector<std::string>{at("dl/Show/a.rar"), at("dl/Show/b.rar")}))
      << "gone: its files instead";
}

TEST_F(RevealTest, ManyFilesInTwoSubfoldersShowTheTwoSubfolders) {
  std::vector<std::string> names;
  // Even numbers go to CD1 and odd ones to CD2, 60 files each. Their nearest common folder is
  // dl/Set, and the answer is the entries directly below it, in the order first met.
  for (int i = 0; i < 120; ++i) names.push_back((i % 2 ? "dl/Set/CD2/" : "dl/Set/CD1/") + std::to_string(i) + ".bin");
  stored(1, names);
  EXPECT_EQ(pick({1}).urls, (std::vector<std::string>{at("dl/Set/CD1"), at("dl/Set/CD2")}));

  names.clear();
  for (int i = 0; i < 120; ++i) names.push_back("dl/Flat/" + std::to_string(i) + ".bin");
  stored(2, names);
  const auto flat = pick({2}).urls;
  // The cut follows the order of the file records: 0.bin to 49.bin are kept. Sorting by text would
  // have put 10.bin before 2.bin and ended elsewhere.
  ASSERT_EQ(flat.size(), 50u) << "at most 50 of one download's files";
  EXPECT_EQ(flat.front(), at("dl/Flat/0.bin"));
  EXPECT_EQ(flat.back(), at("dl/Flat/49.bin"));
}

TEST_F(RevealTest, WhatIsLeftWhenTheFilesAreGone) {
  stored(1, {"dl/Gone/a.bin"}, DownloadFileRole::data, false);
  EXPECT_EQ(pick({1}).urls, std::vector<std::string>{at("dl")}) << "the download folder";

  // Two downloads whose first files lie in one folder: that folder, once.
  stored(2, {"dl/Pair/a.bin"});
  stored(3, {"dl/Pair/b.bin", "dl/Other/c.bin"});
  // With several ids a download contributes a folder and not its files, so c.bin in dl/Other adds
  // nothing to the selection.
  EXPECT_EQ(pick({2, 3}).urls, std::vector<std::string>{at("dl/Pair")});

  // Nothing at all on disk: a warning and no window.
  auto nothing = download(4, DownloadState::running);
  // This destination is never created, so even the last fallback, the download folder, fails.
  nothing.destination = at("never made");
  engine->elsewhere.push_back(nothing);
  run(model->reveal({4}));
  EXPECT_EQ(warned, std::vector<std::string>{"Nothing has been saved for this download yet."});
  EXPECT_TRUE(files->shown.empty());
  run(model->reveal({404}));
  EXPECT_EQ(warned.size(), 2u) << "an id without a row";
}

TEST_F(RevealTest, TwentyFiveDownloadsOnTwoDisksShowTheFirstTwentyOfTheLargerGroup) {
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 1; id <= 25; ++id) {
    // Ids 1 to 8 lie on disk A and 9 to 25 on disk B, each download in a folder of its own.
    stored(id, {"disk" + std::string(id <= 8 ? "A" : "B") + "/" + std::to_string(id) + "/f.bin"});
    ids.push_back(id);
  }
  // The scratch folder is a single real volume, so the two disks are told apart by path prefix.
  // at("") has to end in a separator for root + "diskA" to match.
  model->diskOf = [root = at("")](const std::string& path) {
    return path.rfind(root + "diskA", 0) == 0 ? std::string("A") : std::string("B");
  };
  run(model->reveal(ids));
  ASSERT_EQ(files->shown.size(), 1u);
  const auto& shown = files->shown.front();
  // The limit of 20 is applied before the disks are compared. Ids 1 to 20 give 8 folders on A and
  // 12 on B; grouping first would have given all 17 on B.
  ASSERT_EQ(shown.size(), 12u) << "12 of the first 20 lie on B, 8 on A";
  EXPECT_EQ(shown.front(), at("diskB/9"));
  EXPECT_EQ(shown.back(), at("diskB/20"));
  EXPECT_EQ(said, std::vector<std::string>{
                      "Showing the first 20 of 25 downloads in the file manager. Some are on another disk and are "
                      "not shown."});
}

TEST_F(RevealTest, TheRowsOfTheDownloadsListComeFirst) {
  auto row = stored(1, {"dl/Listed/a.bin"});
  // The row now reaches the model only through arrive(). Its file records stay in the engine under
  // id 1, so the file is still found.
  engine->elsewhere.clear();
  arrive({row});
  run(model->reveal({1}));
  EXPECT_EQ(files->shown, std::vector<std::vector<std::string>>{{at("dl/Listed/a.bin")}});
  EXPECT_TRUE(said.empty());
  EXPECT_EQ(run(model->revealPlan(row)).urls, std::vector<std::string>{at("dl/Listed/a.bin")});

  // A desktop with nothing that shows folders: the user reads where the files are.
  ASSERT_TRUE(files->lastUnshown);
  // Calls the callback that reveal() handed to the file manager, as happens when no program could
  // show the folder.
  files->lastUnshown(at("dl/Listed"));
  EXPECT_EQ(warned, std::vector<std::string>{"This desktop has no program that shows folders. The files are in \u201C" +
                                             at("dl/Listed") + "\u201D."});
}

TEST(FinderSelection, OneDiskOneWindow) {
  const auto disk = [](const std::string& path) { return path.rfind("/b/", 0) == 0 ? "B" : "A"; };
  // The flag in a pick is true when candidates on another disk were left out. "/" and "" are no
  // candidates at all. "/a/x/1/" repeats "/a/x/1" and is dropped, while "/a/x/./2" keeps its
  // spelling.
  const struct {
    std::vector<std::string> candidates;
    FinderPick pick;
  } cases[] = {
      {{}, {}},
      {{"/", ""}, {}},
      {{"/a/x/1", "/a/x/./2", "/a/x/1/"}, {{"/a/x/1", "/a/x/./2"}, false}},
      {{"/a/x/1", "/a/y/z/2", "/a/x/3"}, {{"/a/x", "/a/y"}, false}},
      {{"/a/x/1", "/b/1", "/b/2"}, {{"/b/1", "/b/2"}, true}},
      {{"/b/1", "/a/1"}, {{"/b/1"}, true}},
      {{"/a/x", "/a/x/y/1"}, {{"/a/x"}, false}},
  };
  // Candidates in different folders are replaced by the entries below their common folder:
  // "/a/x/1" and "/a/y/z/2" share "/a", which gives "/a/x" and "/a/y". The disk with more
  // candidates wins; in a tie, as with "/b/1" and "/a/1", it is the disk met first.
  for (const auto& c : cases) {
    EXPECT_EQ(RevealTargets::finderSelection(c.candidates, disk), c.pick) << testing::PrintToString(c.candidates);
  }
}

TEST(FinderSelection, TheVolumeOfAPathIsItsMountPoint) {
  EXPECT_EQ(RevealTargets::volumePath("/"), "/");
  EXPECT_EQ(RevealTargets::volumePath("/proc/self"), "/proc");
  // A path that does not exist still gets an answer, so files already gone can be grouped by disk.
  EXPECT_FALSE(RevealTargets::volumePath("/no/such/path/here").empty());
}

class LookTest : public RevealTest {};

TEST_F(LookTest, AnUnpackFolderIsWalkedWithoutHiddenEntriesInNameOrder) {
  auto row = stored(1, {"dl/Pics/pics.rar"});
  row.unpackFolder = at("dl/Pics/Pics");
  engine->elsewhere = {row};
  // The expected order ignores case and compares digits as numbers: IMG1, img2, img10. c.jpg has a
  // plain name but lies in a hidden folder, so it is left out too.
  for (const auto* name : {"img10.jpg", "img2.jpg", "IMG1.jpg", ".hidden.jpg", "sub/b.jpg", ".cache/c.jpg"}) {
    plimsa::test::putFile(*row.unpackFolder + "/" + name, "x");
  }
  fs::create_directories(at("elsewhere"));
  plimsa::test::putFile(at("elsewhere/outside.jpg"), "x");
  // One link leads to a folder and one to a file, both outside the unpack folder. Neither may
  // appear in the list.
  ASSERT_EQ(::symlink(at("elsewhere").c_str(), (*row.unpackFolder + "/link").c_str()), 0);
  ASSERT_EQ(::symlink(at("elsewhere/outside.jpg").c_str(), (*row.unpackFolder + "/shortcut.jpg").c_str()), 0);
  run(model->lookAt({1}));
  const auto folder = *row.unpackFolder;
  EXPECT_EQ(model->lookItems.get(), (std::vector<std::string>{folder + "/IMG1.jpg", folder + "/img2.jpg",
                                                               folder + "/img10.jpg", folder + "/sub/b.jpg"}));
  EXPECT_EQ(model->lookItem.get(), folder + "/IMG1.jpg");
  EXPECT_TRUE(warned.empty());
}

TEST_F(LookTest, RepairFilesAreNeverLookedAtAndAFileReachedTwiceIsListedOnce) {
  stored(1, {"dl/A/movie.mkv", "dl/A/movie.nfo"});
  stored(1, {"dl/A/movie.par2"}, DownloadFileRole::par2Index);
  stored(1, {"dl/A/movie.vol0+1.par2"}, DownloadFileRole::par2Volume);
  // The first path is movie.mkv of download 1 in another spelling. The spelling met first is the
  // one that stays in the list.
  stored(2, {"dl/A/./movie.mkv", "dl/A/missing.bin"}, DownloadFileRole::data);
  fs::remove(at("dl/A/missing.bin"));
  EXPECT_EQ(run(model->lookTargets({1, 2})),
            (std::vector<std::string>{at("dl/A/movie.mkv"), at("dl/A/movie.nfo")}));

  run(model->lookAt({404}));
  EXPECT_EQ(warned, std::vector<std::string>{"None of these files are there to look at."});
}

TEST_F(LookTest, LookingStopsAtFiveHundredFiles) {
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 1; id <= 3; ++id) {
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) names.push_back("dl/" + std::to_string(id) + "/" + std::to_string(i) + ".jpg");
    stored(id, names);
    ids.push_back(id);
  }
  const auto items = run(model->lookTargets(ids));
  ASSERT_EQ(items.size(), 500u);
  // 600 files are on offer. Downloads 1 and 2 give 200 each and the third its first 100, so the
  // last one is 99.jpg.
  EXPECT_EQ(items.back(), at("dl/3/99.jpg"));

  // A walk reads at most four times the limit, then sorts what it read.
  const auto folder = at("big");
  for (int i = 0; i < 30; ++i) plimsa::test::putFile(folder + "/" + std::to_string(i) + ".jpg", "x");
  // With a limit of 5 the walk may read 20 of the 30 files. Which 20 depends on the directory's
  // own order, so only the count is checked.
  EXPECT_EQ(RevealTargets::lookFiles({LookRecord{folder, {}}}, 5).size(), 5u);
  EXPECT_EQ(RevealTargets::lookFiles({LookRecord{folder, {at("dl/1/0.jpg")}}}, 40).size(), 30u)
      << "an unpack folder that exists replaces the record's files";
}

}  // namespace
}  // namespace plimsa::ui::test
