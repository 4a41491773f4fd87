/*
 * Checks that a finished download whose files were moved by hand can be pointed at their new
 * place. The fixture inserts a download row with file rows and puts real files on disk; a case
 * then changes the disk and calls the relocator. relocatePlan reports what would be found, while
 * relocate also rewrites the rows and returns how many files it took. The relocator shares held
 * and idle with the fixture, so a case can switch either refusal on between two calls.
 */
#include "core/queue/Relocator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "DownloadStoreFixture.h"
#include "core/base/PlimsaError.h"
#include "core/queue/SafeMove.h"
#include "support/MountRights.h"
#include "support/FileText.h"
#include "support/RunTask.h"
#include "support/TmpfsMount.h"

namespace plimsa::test {
namespace {

namespace fs = std::filesystem;

class RelocatorTest : public DownloadStoreFixture {
 protected:
  std::shared_ptr<HeldDownloads> held = std::make_shared<HeldDownloads>();
  bool idle = true;
  // The callback captures this and reads idle when it is called, so a case may flip the flag after
  // construction. held must be declared above, because it is copied in here.
  Relocator relocator{db, held, [this](const DownloadRow&) -> Task<bool> { co_return idle; }};
  std::string root = folder.file("dl");
  std::vector<std::int64_t> files;

  // A finished download "Show" whose files hold `contents`, with an unpack folder.
  std::int64_t finished(const std::vector<std::string>& contents) {
    exec("INSERT INTO downloads(title,dest_dir,state,created_at,unpack_dir) VALUES('Show','" + root + "',3,100,'" + root +
         "/Show/Unpacked')");
    // Read before the file rows go in, since each insert replaces last_insert_rowid().
    const auto d = db.intValue("SELECT last_insert_rowid()");
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const std::string path = root + "/Show/f" + std::to_string(i) + ".rar";
      // bytes_total is the length of the content, the size relocate later measures a found file
      // against. Ids are appended in order, so files[i] belongs to f<i>.rar.
      files.push_back(DownloadRows{db}.file(d, 1, ",final_path,state,folder,bytes_total",
                                            ",'" + path + "',2,'Show'," + std::to_string(contents[i].size())));
      putFile(path, contents[i]);
    }
    putFile(root + "/Show/Unpacked/film.mkv", "film");
    return d;
  }
  std::string finalPath(std::int64_t file) {
    return text("SELECT coalesce(final_path,'<null>') FROM download_files WHERE id=" + id(file));
  }
};

TEST_F(RelocatorTest, FilesMovedToAnotherFileSystemAreFoundAndTheRowsPointAtThem) {
  PLIMSA_CASE_MOUNTS();
  TmpfsMount disk(folder.file("disk"));
  if (!disk.ready()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string big(200000, 'z');
  const auto d = finished({big, "second", "third"});
  // The user moves the whole folder to the other disk.
  SafeMove::moveItem(root + "/Show", disk.path() + "/Show");
  const std::string place = disk.path() + "/Show";

  EXPECT_EQ(runTask(relocator.relocatePlan(d, place)),
            (RelocationPreview{.found = 3, .of = 3, .unpacked = place + "/Unpacked"}));
  EXPECT_EQ(runTask(relocator.relocate(d, place)), 3);
  // dest_dir becomes the parent of the given place, because the last path component, Show, stays
  // in each file row's folder column.
  EXPECT_EQ(text("SELECT dest_dir||'|'||unpack_dir FROM downloads WHERE id=" + id(d)),
            disk.path() + "|" + place + "/Unpacked");
  EXPECT_EQ(text("SELECT group_concat(DISTINCT folder) FROM download_files WHERE download_id=" + id(d)), "Show");
  EXPECT_EQ(fileText(finalPath(files[0])), big);
  EXPECT_EQ(fileText(finalPath(files[2])), "third");
  // The hold must be gone after a relocation, or the next one would be refused with 0.
  EXPECT_FALSE(held->contains(d));
}

TEST_F(RelocatorTest, OnlyFilesThatFitAreTakenAndTheOthersLoseTheirPaths) {
  // Each file is expected to have 4 bytes. On disk f0 has 3, f1 has 8 and f2 is absent, so one is
  // taken.
  const auto d = finished({"aaaa", "bbbb", "cccc"});
  const std::string place = folder.file("moved");
  putFile(place + "/f0.rar", "aaa");            // smaller: taken
  putFile(place + "/f1.rar", "bbbbbbbb");       // larger than expected: not taken
  fs::create_directories(place + "/Unpacked");  // only one of three found: not taken
  EXPECT_EQ(runTask(relocator.relocate(d, place)), 1);
  EXPECT_EQ(finalPath(files[0]), place + "/f0.rar");
  EXPECT_EQ(finalPath(files[1]), "<null>");
  EXPECT_EQ(finalPath(files[2]), "<null>");
  EXPECT_EQ(text("SELECT unpack_dir FROM downloads WHERE id=" + id(d)), root + "/Show/Unpacked") << "the old one is still there";
}

TEST_F(RelocatorTest, RefusalsChangeNothing) {
  const auto d = finished({"a"});
  // The root folder is refused with an exception, but a folder that does not exist just yields 0.
  EXPECT_THROW(runTask(relocator.relocate(d, "/")), PlimsaError);
  EXPECT_EQ(runTask(relocator.relocate(d, folder.file("nowhere"))), 0);
  idle = false;
  EXPECT_EQ(runTask(relocator.relocate(d, root + "/Show")), 0);
  // Set back to true so that the next 0 can come from the hold alone.
  idle = true;
  held->hold(d);
  EXPECT_EQ(runTask(relocator.relocate(d, root + "/Show")), 0);
  held->release(d);
  // An unknown download counts as nothing moved for relocate, while relocatePlan has no preview to
  // give and throws.
  EXPECT_EQ(runTask(relocator.relocate(4242, root)), 0);
  EXPECT_THROW(runTask(relocator.relocatePlan(4242, root)), PlimsaError);
  EXPECT_EQ(finalPath(files[0]), root + "/Show/f0.rar");
}

}  // namespace
}  // namespace plimsa::test
