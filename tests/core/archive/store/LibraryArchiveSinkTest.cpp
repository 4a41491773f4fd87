/*
 * Stores twice through one sink, first only text posts and then only counts, and reads the results
 * of both back from the same database with plain SQL. Each step is waited for with blockOn, so the
 * reads come after both stores.
 */
#include "core/archive/store/LibraryArchiveSink.h"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include "core/base/concurrency/BlockOn.h"
#include "core/db/Database.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

TEST(LibraryArchiveSinkTest, TotalsAndTextPostsGoIntoTheLibraryTogether) {
  test::ScratchFolder folder;
  asio::thread_pool caller(1);  // outlives the database, whose answers resume on it
  const auto on = caller.get_executor();
  auto db = blockOn(on, Database::open(folder.file("plimsa.sqlite")));
  const std::int64_t group = blockOn(on, db->perform([](Database& d) { return d.addGroup("alt.test").id; }));
  // The 2 limits the text posts kept: of 1, 2 and 3 the oldest goes, which leaves a count of 2 and
  // a lowest number of 2.
  LibraryArchiveSink sink(db, group, 2);
  TextPost a, b, c;
  a.artnum = 1;
  b.artnum = 2;
  c.artnum = 3;
  // Nothing counted: no totals row, but the text posts are kept (the newest two).
  blockOn(on, sink.store(0, 0, {}, {a, b, c}));
  ArchiveIngestCounts counts;
  counts.lines = 10;
  counts.parts = 6;
  counts.files = 2;
  counts.textPosts = 1;
  blockOn(on, sink.store(12, 1, counts, {}));
  const auto totals = blockOn(on, db->perform([group](Database& d) {
    return std::vector<std::int64_t>{
        d.intValue("SELECT asked FROM group_ingest WHERE group_id=?", {group}),
        d.intValue("SELECT rows FROM group_ingest WHERE group_id=?", {group}),
        d.intValue("SELECT stored FROM group_ingest WHERE group_id=?", {group}),
        d.intValue("SELECT empty_replies FROM group_ingest WHERE group_id=?", {group}),
        d.textPostCount(group),
        d.intValue("SELECT min(artnum) FROM text_posts WHERE group_id=?", {group}),
    };
  }));
  // The third value is parts plus files, 6 + 2 = 8; the one counted text post is not in it.
  EXPECT_EQ(totals, (std::vector<std::int64_t>{12, 10, 8, 1, 2, 2}));
}

}  // namespace
}  // namespace plimsa
