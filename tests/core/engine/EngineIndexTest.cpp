// The engine's operations that hand a call to another part reach that part: the in-word
// index, NZB export of a library set, the shelves and the saved list.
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

}  // namespace
}  // namespace plimsa
