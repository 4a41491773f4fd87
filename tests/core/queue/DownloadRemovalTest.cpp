/*
 * Checks what trashDownloadFiles moves out of a download's folder for the keep and trash answers.
 * Each test builds a small tree in a scratch folder, describes it in a plan and passes both with a
 * trash action. The returned pair, items trashed and items that could not be, is then compared
 * with what is left on disk. The trash lies in the scratch folder too, so a test can look inside
 * it.
 */
#include "core/queue/DownloadRemoval.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/FileText.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;
using test::fileText;
using test::present;
using test::putFile;
using test::ScratchFolder;

class DownloadRemovalTest : public ::testing::Test {
 protected:
  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order they are declared.
  ScratchFolder scratch;
  std::string root = scratch.file("downloads");
  std::string homeTrash = scratch.file("home/Trash");
  TrashAction trash = Trash(homeTrash).action();

  // A download "Show" with a finished file, an unfinished one and an unpack folder.
  DownloadRemovalPlan plan() {
    putFile(root + "/Show/a.rar", "a");
    putFile(root + "/Show/b.rar.plimsa-part", "b-part");
    putFile(root + "/Show/Unpacked/film.mkv", "film");
    DownloadRemovalPlan p;
    p.root = root;
    // The plan lists final names. b.rar exists only with the part ending added, and gone.rar
    // exists in neither form, which is not an error and counts nothing.
    p.paths = {root + "/Show/a.rar", root + "/Show/b.rar", root + "/Show/gone.rar"};
    p.allPaths = p.paths;
    p.unpackFolder = root + "/Show/Unpacked";
    return p;
  }
};

TEST_F(DownloadRemovalTest, KeepSendsOnlyPartFilesToTheTrash) {
  // The one item is b.rar's part file. Files that stay because of the answer are not counted as
  // failures.
  EXPECT_EQ(trashDownloadFiles(plan(), RemoveFiles::keep, trash), (TrashCounts{1, 0}));
  EXPECT_FALSE(present(root + "/Show/b.rar.plimsa-part"));
  EXPECT_EQ(fileText(homeTrash + "/files/b.rar.plimsa-part"), "b-part");
  EXPECT_EQ(fileText(root + "/Show/a.rar"), "a");
  EXPECT_EQ(fileText(root + "/Show/Unpacked/film.mkv"), "film");
}

TEST_F(DownloadRemovalTest, TrashSendsEverythingAndRemovesTheEmptiedFolderButNeverTheDestination) {
  // The three are a.rar, b.rar's part file and the unpack folder, which counts as one item
  // whatever it holds. Removing the emptied "Show" folder adds nothing to the count.
  EXPECT_EQ(trashDownloadFiles(plan(), RemoveFiles::trash, trash), (TrashCounts{3, 0}));
  EXPECT_EQ(fileText(homeTrash + "/files/a.rar"), "a");
  EXPECT_EQ(fileText(homeTrash + "/files/Unpacked/film.mkv"), "film");
  EXPECT_FALSE(present(root + "/Show"));
  EXPECT_TRUE(present(root));
}

TEST_F(DownloadRemovalTest, TrashOfAnUnfinishedDownloadLeavesItsWholeFilesAndUnpackFolder) {
  auto p = plan();
  // This flag outweighs the trash answer: the count drops from 3 to 1, the same as with keep.
  p.unfinished = true;
  EXPECT_EQ(trashDownloadFiles(p, RemoveFiles::trash, trash), (TrashCounts{1, 0}));
  EXPECT_EQ(fileText(homeTrash + "/files/b.rar.plimsa-part"), "b-part");
  EXPECT_FALSE(present(root + "/Show/b.rar.plimsa-part"));
  EXPECT_EQ(fileText(root + "/Show/a.rar"), "a");
  EXPECT_EQ(fileText(root + "/Show/Unpacked/film.mkv"), "film");
  EXPECT_FALSE(present(homeTrash + "/files/a.rar"));
  EXPECT_FALSE(present(homeTrash + "/files/Unpacked"));
}

TEST_F(DownloadRemovalTest, LinksInsideTheFolderAreNeverFollowed) {
  putFile(scratch.file("outside/precious.rar"), "keep");
  putFile(scratch.file("outside/precious.rar.plimsa-part"), "keep too");
  // create_symlink does not make parent folders, and plan(), which would have made this one, is
  // not used here.
  fs::create_directories(root + "/Show");
  // A folder link out of the destination, and part-file and file links to outside files.
  fs::create_symlink(scratch.file("outside"), root + "/Show/escape");
  fs::create_symlink(scratch.file("outside/precious.rar.plimsa-part"), root + "/Show/c.rar.plimsa-part");
  fs::create_symlink(scratch.file("outside/precious.rar"), root + "/Show/c.rar");
  DownloadRemovalPlan p;
  p.root = root;
  // By its text the first path lies under the root. Only following the folder link shows that it
  // leads outside, so comparing path prefixes would not be enough.
  p.paths = {root + "/Show/escape/precious.rar", root + "/Show/c.rar"};
  p.unpackFolder = root + "/Show/escape";
  const auto counts = trashDownloadFiles(p, RemoveFiles::trash, trash);
  // The two files through the folder link are refused; the file links are no regular
  // files and count nothing; the unpack "folder" is a link inside the folder, trashed as
  // the link it is.
  EXPECT_EQ(counts, (TrashCounts{1, 2}));
  EXPECT_EQ(fileText(scratch.file("outside/precious.rar")), "keep");
  EXPECT_EQ(fileText(scratch.file("outside/precious.rar.plimsa-part")), "keep too");
  EXPECT_TRUE(fs::is_symlink(homeTrash + "/files/escape"));
  EXPECT_TRUE(fs::is_symlink(root + "/Show/c.rar"));
  // The link "escape" is the single entry, so neither the outside files nor the file links came
  // along.
  EXPECT_EQ(std::distance(fs::directory_iterator(homeTrash + "/files"), fs::directory_iterator()), 1);
}

TEST_F(DownloadRemovalTest, ATrashThatRefusesLeavesItemsAndCountsThem) {
  // EXDEV is the system's error for a move across file systems. The throw must be caught for each
  // item, or the first refusal would end the run and the count would not reach 3.
  const TrashAction refusing = [](const std::string& path) { throw TrashError(EXDEV, path); };
  EXPECT_EQ(trashDownloadFiles(plan(), RemoveFiles::trash, refusing), (TrashCounts{0, 3}));
  EXPECT_EQ(fileText(root + "/Show/a.rar"), "a");
  EXPECT_EQ(fileText(root + "/Show/b.rar.plimsa-part"), "b-part");
  // A folder that still holds something is not removed.
  EXPECT_TRUE(present(root + "/Show/Unpacked"));
}

TEST_F(DownloadRemovalTest, AFolderJobAndTheDestinationItselfAreNeverTouched) {
  auto job = plan();
  job.isFolderJob = true;
  // A folder job returns at zero for both counts: its files are neither moved nor reported as
  // refused.
  EXPECT_EQ(trashDownloadFiles(job, RemoveFiles::trash, trash), (TrashCounts{0, 0}));
  EXPECT_EQ(fileText(root + "/Show/a.rar"), "a");

  DownloadRemovalPlan rootAsUnpack;
  // The trailing slash makes the root differ in text from the unpack folder, yet both must be seen
  // as the same place. The refusal counts as one item not trashed.
  rootAsUnpack.root = root + "/";
  rootAsUnpack.unpackFolder = root;
  EXPECT_EQ(trashDownloadFiles(rootAsUnpack, RemoveFiles::trash, trash), (TrashCounts{0, 1}));
  EXPECT_TRUE(present(root + "/Show/a.rar"));
}

}  // namespace
}  // namespace plimsa
