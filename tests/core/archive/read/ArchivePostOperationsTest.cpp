/*
 * Runs the post operations against a real database and a real store holding one sealed synthetic
 * block. Services stands in for the engine: it hands out that database and store, and refuses
 * other groups. The cases read archived posts by number, turn list set ids into library sets, and
 * compare row counts and group totals before and after. Asynchronous calls go through blockOn with
 * the executor of the fixture's one-thread pool.
 */
#include "core/archive/read/ArchivePostOperations.h"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/archive/read/ArchiveListRow.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/base/concurrency/BlockOn.h"
#include "core/base/PlimsaError.h"
#include "core/db/Database.h"
#include "core/db/Statement.h"
#include "support/ScratchFolder.h"
#include "testsupport/SyntheticArchive.h"

namespace plimsa {
namespace {

namespace Synthetic = testsupport::SyntheticArchive;

// The engine around the operations: a library, one archive, no server and no list windows.
class Services : public ArchiveEngineServices {
 public:
  Services(std::shared_ptr<Database> db, std::shared_ptr<ArchiveStore> store, std::int64_t group)
      : db_(std::move(db)), store_(std::move(store)), group_(group) {}

  Database& db() override { return *db_; }
  std::int64_t activeServerCount() override { return 1; }
  Task<std::shared_ptr<ArchiveStore>> openArchive(std::int64_t group, bool) override {
    if (group != group_) throw PlimsaError::invalid(ArchivePostWords::notArchived);
    // Counted only after the group check, so a refused group does not add to it. A test compares
    // the count before and after a call to show that the archive was left unopened.
    ++opened;
    co_return store_;
  }
  Task<std::shared_ptr<NNTPClient>> acquireConnection() override {
    throw std::logic_error("no server in this test");
    // Never reached, but a co_return is what makes this function a coroutine; without it the throw
    // would leave an ordinary call. The same holds for openSetWindow.
    co_return nullptr;
  }
  Task<void> releaseConnection(std::shared_ptr<NNTPClient>) override { co_return; }
  Task<RowWindowHandle> openSetWindow(std::int64_t, SetQuery) override {
    throw std::logic_error("no list windows in this test");
    co_return RowWindowHandle{};
  }
  Task<RowWindowHandle> rebaseWindow(RowWindowHandle handle, std::int64_t) override { co_return handle; }
  Task<std::vector<SetRow>> windowRows(RowWindowHandle, std::int64_t, std::int64_t) override { co_return std::vector<SetRow>{}; }
  void closeSetWindow(RowWindowHandle) noexcept override {}

  int opened = 0;

 private:
  std::shared_ptr<Database> db_;
  std::shared_ptr<ArchiveStore> store_;
  std::int64_t group_;
};

class ArchivePostOperationsTest : public ::testing::Test {
 protected:
  test::ScratchFolder scratch;
  asio::thread_pool caller{1};  // outlives the database, whose answers resume on it
  asio::any_io_executor on = caller.get_executor();
  // The order of these members matters, as each initialiser uses earlier ones: the database needs
  // the scratch folder and executor, the group needs the database, openStore() reads scratch and
  // group, and the services take all three results.
  std::shared_ptr<Database> db = blockOn(on, Database::open(scratch.file("plimsa.sqlite")));
  std::int64_t group = blockOn(on, db->perform([](Database& d) { return d.addGroup("alt.binaries.synthetic").id; }));
  std::shared_ptr<ArchiveStore> store = openStore();
  Services services{db, store, group};
  ArchivePostOperations operations{services};

  std::shared_ptr<ArchiveStore> openStore() {
    ArchiveStore::Options o;
    // A fixed clock gives the store the same time in every run.
    o.unixNow = [] { return std::int64_t{1'750'000'000}; };
    auto made = std::make_shared<ArchiveStore>(std::filesystem::path(scratch.path()) / "group", "0123456789abcdef0123456789abcdef",
                                               group, false, o);
    const auto sets = Synthetic::sets(0);
    made->seal(0, sets, Synthetic::block(0));
    return made;
  }
  // The table name is joined into the SQL because SQLite cannot bind an identifier as a parameter,
  // so pass only fixed names. The lambda holds its own copy of the name.
  std::int64_t count(const std::string& table) {
    return blockOn(on, db->perform([table](Database& d) { return d.intValue("SELECT count(*) FROM " + table); }));
  }
};

TEST_F(ArchivePostOperationsTest, ReadsPostsInLeadOrderAndSkipsNumbersThatLeadNothing) {
  // The numbers are asked out of order, and 3 leads no post: four numbers go in, and the posts led
  // by 0, 64 and 128 come out, sorted.
  const auto posts = blockOn(on, operations.readArchivePosts(group, {128, 0, 3, 64}));
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].lead, 0);
  EXPECT_EQ(posts[1].lead, 64);
  EXPECT_EQ(posts[2].lead, 128);
  for (const auto& post : posts) EXPECT_EQ(post.segmentCount(), 8);
}

TEST_F(ArchivePostOperationsTest, ListSetIDsResolveToLibrarySetsMadeOnce) {
  const std::int64_t first = ArchiveListRow::setID(group, 0), second = ArchiveListRow::setID(group, 64);
  // Three sorts of id in one call: 17 is a plain library id, the next two stand for archived sets,
  // and the last can never resolve. 17 maps to itself even while the sets table is empty, so three
  // of the four ids resolve once materialising is on.
  const std::vector<std::int64_t> ids{17, first, second, ArchiveListRow::unopenable};

  // Without materialising, archived sets not yet in the library resolve to nothing.
  const auto none = blockOn(on, operations.librarySetIDs(ids, false, false, false));
  EXPECT_EQ(none.ids, (std::map<std::int64_t, std::int64_t>{{17, 17}}));
  EXPECT_EQ(count("sets"), 0);

  const auto made = blockOn(on, operations.librarySetIDs(ids, true, false, false));
  ASSERT_EQ(made.ids.size(), 3u);
  EXPECT_EQ(made.ids.at(17), 17);
  EXPECT_EQ(made.titles.size(), 2u);
  const std::int64_t sets = count("sets"), files = count("files"), segments = count("segments");
  EXPECT_EQ(sets, 2);
  // Two sets of one post each, with 8 segments per post, make 16 rows.
  EXPECT_EQ(segments, 16);

  // Asked again (also with `again`), the same library sets come back and nothing is added.
  const int opened = services.opened;
  const auto found = blockOn(on, operations.librarySetIDs(ids, true, false, false));
  EXPECT_EQ(found.ids, made.ids);
  EXPECT_EQ(services.opened, opened);  // the library knew them: no archive read
  // Only the ids and row counts are checked here, not the number of opens, so this call may go
  // back to the archive as long as it adds no rows.
  const auto redone = blockOn(on, operations.librarySetIDs(ids, true, true, false));
  EXPECT_EQ(redone.ids, made.ids);
  EXPECT_EQ(count("sets"), sets);
  EXPECT_EQ(count("files"), files);
  EXPECT_EQ(count("segments"), segments);
}

// Library copies of archived posts are not new sets of the group: the totals the archive
// noted for it (and so the number the group list shows) stay as they were.
TEST_F(ArchivePostOperationsTest, MaterialisedSetsLeaveTheGroupsTotalsAsTheArchiveNotedThem) {
  // Returns the eight noted columns together with the group's own set count. The vector stays
  // empty when group_stats has no row for the group, which keeps that case apart from a row of
  // nulls.
  const auto totals = [&] {
    // The init-capture copies the fixture's group into the lambda, since a member cannot be
    // captured by its bare name.
    return blockOn(on, db->perform([group = group](Database& d) {
      Statement s(d.connection(),
                  "SELECT sets, files, oldest_date, newest_date, exact, complete_sets, par2_sets, picture_sets "
                  "FROM group_stats WHERE group_id=" + std::to_string(group));
      std::vector<std::optional<std::int64_t>> row;
      if (s.step()) {
        for (int c = 0; c < 8; ++c) row.push_back(s.columnOptionalInt(c));
      }
      return std::pair{row, d.group(group)->setCount};
    }));
  };
  // An UPDATE adds no row, so the assertion on the totals below also proves that the group already
  // had one. The figures differ from what the library holds: a recount would give 2 sets and an
  // increment 9, and either would show against the 7.
  blockOn(on, db->perform([group = group](Database& d) {
    d.execute("UPDATE group_stats SET sets=7, files=9, oldest_date=1700000000, newest_date=1700000500, exact=1, "
              "complete_sets=5, par2_sets=1, picture_sets=2 WHERE group_id=" + std::to_string(group));
  }));
  const auto before = totals();
  ASSERT_EQ(before.first,
            (std::vector<std::optional<std::int64_t>>{7, 9, 1700000000, 1700000500, 1, 5, 1, 2}));
  ASSERT_EQ(before.second, 7);

  const auto made = blockOn(on, operations.librarySetIDs(
                                    {ArchiveListRow::setID(group, 0), ArchiveListRow::setID(group, 64)}, true, false, false));
  ASSERT_EQ(made.ids.size(), 2u);
  ASSERT_EQ(count("sets"), 2);
  EXPECT_EQ(totals(), before);
}

TEST_F(ArchivePostOperationsTest, AGroupWithoutAnArchiveIsRefusedInPlainWords) {
  try {
    // Services::openArchive knows only the fixture's group, so the next id makes it throw, and the
    // error must reach the caller with its text unchanged.
    blockOn(on, operations.readArchivePosts(group + 1, {0}));
    FAIL() << "no error";
  } catch (const PlimsaError& e) {
    EXPECT_STREQ(e.what(), ArchivePostWords::notArchived);
  }
}

}  // namespace
}  // namespace plimsa
