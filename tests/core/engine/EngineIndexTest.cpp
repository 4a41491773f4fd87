// The engine's operations that hand a call to another part reach that part: the in-word
// index, NZB export of a library set, the shelves, the saved list and the combine.
#include <filesystem>

#include "support/FileText.h"
#include "tests/core/engine/StoredHeadersKit.h"

namespace plimsa {
namespace {

class EngineIndexTest : public test::StoredHeadersTest {};

TEST_F(EngineIndexTest, OperationsHandedOnReachTheirParts) {
  start();
  const std::int64_t g = libraryGroup("alt.binaries.index", 3, 2);

  run(engine->setInWordSearch(true));
  EXPECT_TRUE(run(engine->inWordSearch()));
  run(engine->setInWordSearch(false));
  EXPECT_FALSE(run(engine->inWordSearch()));

  const auto newest = run(engine->shelf(g, ShelfKind::newest, 0, 10));
  ASSERT_FALSE(newest.empty());
  EXPECT_EQ(newest.front().name, "alt.binaries.index 2");

  const std::string nzb = scratch.file("set.nzb");
  run(engine->exportNZB(newest.front().id, nzb));
  EXPECT_NE(test::fileText(nzb).find("<nzb"), std::string::npos);

  EXPECT_TRUE(run(engine->savedList(10)).empty());
  EXPECT_EQ(Engine::combineFolderName("a/b"), Combiner::folderName("a/b"));
}

// Two finished downloads of one file each, combined; the caller's token is cancelled once
// the first has moved: the second stays where it was, and the report says so.
TEST_F(EngineIndexTest, ACombineStopsAtItsCallersToken) {
  start();
  const auto root = scratch.file("dl");
  const auto ids = onLibrary([root](Database& d) {
    std::vector<std::int64_t> made;
    for (const std::string name : {"A", "B"}) {
      auto& download = d.prepared("INSERT INTO downloads(title,dest_dir,state,created_at) VALUES(?,?,3,100)");
      download.bind({name, root});
      download.step();
      const auto id = d.intValue("SELECT last_insert_rowid()");
      auto& file = d.prepared(
          "INSERT INTO download_files(download_id,group_name,name,folder,total_parts,bytes_total,final_path,state) "
          "VALUES(?,'g',?,?,1,1,?,2)");
      file.bind({id, name + ".bin", name, root + "/" + name + "/" + name + ".bin"});
      file.step();
      made.push_back(id);
    }
    return made;
  });
  for (const std::string name : {"A", "B"}) test::putFile(root + "/" + name + "/" + name + ".bin", name);
  const auto inside = scratch.file("films");
  CancelSource stop;
  const auto report = run(engine->combine(
      ids, "Both", inside, [stop](std::int64_t moved, std::int64_t) {
        if (moved == 1) stop.cancel();
      },
      stop.token()));
  EXPECT_EQ(report, (CombineReport{.folder = inside + "/Both", .moved = 1, .downloads = 1, .asked = 2}));
  EXPECT_EQ(test::fileText(inside + "/Both/A.bin"), "A");
  EXPECT_EQ(test::fileText(root + "/B/B.bin"), "B");
}

}  // namespace
}  // namespace plimsa
