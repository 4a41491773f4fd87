/*
 * Checks how a title list turns positions into display rows, using a small in-memory index and a
 * list over in-memory posts. A position goes through the sort order to a title, then to its
 * members, and finally to rows read from the archive list, with the title's totals laid over the
 * representative's row. Descending lists read the same order from its end. The fixture shares its
 * index with the lists it creates, so tests reshape the titles, orders and sums before asking. The
 * owner search and the progress sentences are tested on their own.
 */
#include "core/archive/order/ArchiveTitleList.h"

#include <gtest/gtest.h>

#include <map>

#include "core/archive/order/ArchiveTitleFile.h"
#include "core/archive/read/ArchiveList.h"
#include "core/archive/read/ArchiveListRow.h"
#include "MemoryArchive.h"

namespace plimsa {
namespace {

// A title index in memory, answering sets through the protocol's own scans.
class Titles final : public ArchiveTitleIndex {
 public:
  std::vector<std::vector<std::int64_t>> titles;  // members per title
  // An order without a table falls back to title number equal to position.
  std::map<ArchiveSortOrder, std::vector<std::int64_t>> orders;
  // Filled by hand and not derived from titles, so a test that reshapes the titles must adjust the
  // sums too.
  std::map<std::int64_t, ArchiveTitleTotals> sums;

  std::int64_t titleCount() const override { return static_cast<std::int64_t>(titles.size()); }
  std::int64_t memberCount() const override {
    std::int64_t n = 0;
    for (const auto& t : titles) n += static_cast<std::int64_t>(t.size());
    return n;
  }
  std::int64_t title(std::int64_t position, ArchiveSortOrder order) const override {
    const auto found = orders.find(order);
    if (found == orders.end()) return position;
    return found->second.at(static_cast<std::size_t>(position));
  }
  // Adds up the sizes of the earlier titles to find the first index; the end is exclusive. With
  // sizes 3, 1, 1, title 1 is 3 ..< 4.
  std::pair<std::int64_t, std::int64_t> members(std::int64_t title) const override {
    std::int64_t first = 0;
    for (std::int64_t t = 0; t < title; ++t) first += static_cast<std::int64_t>(titles[static_cast<std::size_t>(t)].size());
    return {first, first + static_cast<std::int64_t>(titles.at(static_cast<std::size_t>(title)).size())};
  }
  // Takes off each title's size until the index falls inside one. With sizes 3, 1, 1, member 3
  // becomes 0 in the second title. Running out of titles is reported as damage.
  std::int64_t number(std::int64_t member) const override {
    for (const auto& t : titles) {
      if (member < static_cast<std::int64_t>(t.size())) return t[static_cast<std::size_t>(member)];
      member -= static_cast<std::int64_t>(t.size());
    }
    throw ArchiveError::damaged("titles: member");
  }
  std::optional<ArchiveTitleTotals> totals(std::int64_t title) const override {
    if (const auto found = sums.find(title); found != sums.end()) return found->second;
    return std::nullopt;
  }
};

// A complete post of one part with 10 bytes, so a title's expected byte sum is ten times its post
// count.
ArchiveRow post(std::int64_t number, std::string subject, std::int64_t date) {
  ArchiveRow row;
  row.number = number;
  row.subject = std::move(subject);
  row.from = "Ann <a@x>";
  row.date = date;
  row.bytes = 10;
  row.kind = static_cast<std::uint8_t>(ArchiveKind::file);
  row.part = row.partTotal = 1;
  return row;
}

constexpr std::int64_t group = 7;

struct Fixture {
  std::shared_ptr<test::MemorySource> source = std::make_shared<test::MemorySource>();
  std::shared_ptr<Titles> index = std::make_shared<Titles>();
  std::shared_ptr<ArchiveList> list;

  // Titles A {10, 30, 20}, B {40}, C {50}; by date C, A, B... set per test.
  Fixture() {
    source->all = {post(10, "Show.Name.S01E02.720p.HDTV", 100), post(20, "Show.Name.S01E02.720p.HDTV", 300),
                   post(30, "Show.Name.S01E02.720p.HDTV", 300), post(40, "Film.2001", 200), post(50, "Book.Title", 50)};
    // Each title lists its numbers in ascending order, and the newest-first listing of posts
    // relies on that.
    index->titles = {{10, 20, 30}, {40}, {50}};
    // Positions 0, 1, 2 hold posts 50, then 40, then the three-post title, which is oldest to
    // newest.
    index->orders[ArchiveSortOrder::date] = {2, 1, 0};
    // Only title 0 has sums. The other two have a single member each, so their rows come straight
    // from the post.
    index->sums[0] = {.rep = 30, .posts = 3, .dateMin = 100, .dateMax = 300, .bytes = 30, .partsSeen = 3,
                      .partsTotal = 3, .fileTotal = 3, .filesSeen = 3};
    list = std::make_shared<ArchiveList>(source, ArchiveListFilter{});
  }
  ArchiveTitleList titled(bool ascending, ArchiveSortOrder order = ArchiveSortOrder::date) {
    return ArchiveTitleList(index, list, group, order, ascending);
  }
};

TEST(ArchiveTitleListTest, DescendingListsShowTheOrderFromItsEnd) {
  Fixture f;
  auto up = f.titled(true), down = f.titled(false);
  EXPECT_EQ(up.total(), 3);
  const auto a = up.rows(0, 3), b = down.rows(0, 3);
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(a[0].id, ArchiveListRow::setID(group, 50));
  EXPECT_EQ(a[2].id, ArchiveListRow::setID(group, 30));
  // Both directions must give equal rows, only mirrored.
  EXPECT_EQ(b[0], a[2]);
  EXPECT_EQ(b[2], a[0]);
  EXPECT_EQ(up.position(20), 2);
  // Post 20 belongs to title 0 at ascending position 2, and among three titles that is 3 - 1 - 2 =
  // 0 when descending.
  EXPECT_EQ(down.position(20), 0);
  EXPECT_EQ(up.position(99), std::nullopt);
  EXPECT_EQ(up.positions({10, 40, 99}), (std::unordered_map<std::int64_t, std::int64_t>{{10, 2}, {40, 1}}));
}

TEST(ArchiveTitleListTest, RowsAreClampedToTheList) {
  Fixture f;
  // With the orders cleared, the single title sits at position 0, and without sums it counts as a
  // title of one post.
  f.index->titles = {{40}};
  f.index->orders.clear();
  f.index->sums.clear();
  auto titled = f.titled(true);
  // The range -5 ..< 2 is cut to 0 ..< 1, while one that starts past the end gives no rows.
  EXPECT_EQ(titled.rows(-5, 2).size(), 1u);
  EXPECT_TRUE(titled.rows(4, 9).empty());
}

TEST(ArchiveTitleListTest, AMultiTitleShowsItsRepresentativeWithTheTitlesCounts) {
  Fixture f;
  auto titled = f.titled(true);
  const auto single = titled.rows(1, 2).at(0);
  EXPECT_EQ(single, f.list->row(40)->setRow(group));  // unchanged, name included

  const auto multi = titled.rows(2, 3).at(0);
  // The row takes its identity and poster from post 30, the rep set in the sums; counts, bytes and
  // dates come from the sums.
  const auto rep = f.list->row(30)->setRow(group);
  EXPECT_EQ(multi.id, rep.id);
  EXPECT_EQ(multi.poster, rep.poster);
  EXPECT_EQ(multi.posts, 3);
  EXPECT_EQ(multi.bytes, 30);
  EXPECT_EQ(multi.dateMin, 100);
  EXPECT_EQ(multi.dateMax, 300);
  EXPECT_EQ(multi.fileTotal, 3);
  EXPECT_FALSE(multi.name.empty());
  EXPECT_EQ(titled.missing(), 0);
}

TEST(ArchiveTitleListTest, PostsComeNewestNumberFirstWithTheFullCount) {
  Fixture f;
  auto titled = f.titled(true);
  // The second argument limits the rows, not the count: the members 10, 20, 30 are read from the
  // end, giving 30 and 20, and the count stays 3.
  const auto two = titled.posts(2, 2);
  EXPECT_EQ(two.count, 3);
  ASSERT_EQ(two.rows.size(), 2u);
  EXPECT_EQ(two.rows[0].id, ArchiveListRow::setID(group, 30));
  EXPECT_EQ(two.rows[1].id, ArchiveListRow::setID(group, 20));
  const auto none = titled.posts(2, 0);
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.count, 3);
  // Covers positions 1 ..< 3: title 1 gives 40, then title 0 gives its members in stored order,
  // not newest first.
  EXPECT_EQ(titled.numbers(1, 3), (std::vector<std::int64_t>{40, 10, 20, 30}));
}

TEST(ArchiveTitleListTest, PostsTheListNoLongerHoldsBecomePlaceholders) {
  Fixture f;
  // Post 77 is not in the source, so the title at position 0 has no row to show. It keeps an id
  // made from the number, so the row can still be told apart.
  f.index->titles = {{10, 20, 30}, {40}, {77}};
  f.index->sums[0].rep = 88;  // gone too
  auto titled = f.titled(true);
  const auto rows = titled.rows(0, 3);
  EXPECT_EQ(rows[0].name, "This post is no longer stored");
  EXPECT_EQ(rows[0].id, ArchiveListRow::setID(group, 77));
  EXPECT_EQ(rows[0].posts, 1);
  EXPECT_EQ(rows[0].bytes, 0);
  EXPECT_EQ(rows[0].kind, FileKind::other);
  EXPECT_EQ(rows[2].name, "This post is no longer stored");
  EXPECT_EQ(rows[2].posts, 3);  // the title's totals stay
  EXPECT_EQ(rows[2].bytes, 30);
  EXPECT_EQ(titled.missing(), 2);
  titled.rows(0, 1);
  // The counter grows with every placeholder handed out, so asking for the same missing row again
  // raises it from 2 to 3.
  EXPECT_EQ(titled.missing(), 3);
}

TEST(ArchiveTitleListTest, LandingOnADateFindsTheFirstTitleAtOrAfterIt) {
  Fixture f;
  auto up = f.titled(true), down = f.titled(false);
  // Newest dates by position: 50, 200, 300.
  EXPECT_EQ(up.land(150), 1);
  EXPECT_EQ(up.land(1000), 2);  // every title older: the last
  // Descending positions hold 300, 200, 50. Position 1 is the last one still at or after 150, so
  // both directions land on the same title.
  EXPECT_EQ(down.land(150), 1);
  // No title reaches 1000, so the newest is chosen, which a descending list has at position 0.
  EXPECT_EQ(down.land(1000), 0);
  f.index->titles.clear();
  f.index->orders.clear();
  EXPECT_EQ(f.titled(true).land(5), std::nullopt);
}

TEST(ArchiveTitleListTest, TheOwnerOfAMemberIsFoundByItsRange) {
  Titles index;
  // The ranges begin at 0, 1, 3, 4, 5, 6 and 9, so members 6 and 8 are the first and last of title
  // 5. Titles does not override the lookups called below, so the implementations of
  // ArchiveTitleIndex are what runs.
  index.titles = {{1}, {2, 3}, {4}, {5}, {6}, {7, 8, 9}, {10}};
  EXPECT_EQ(index.titleOfMember(6), 5);
  EXPECT_EQ(index.titleOfMember(8), 5);
  EXPECT_EQ(index.titleOfMember(0), 0);
  EXPECT_EQ(index.member(9), 8);
  EXPECT_EQ(index.position(4, ArchiveSortOrder::size), 4);
  EXPECT_EQ(index.membersOfNumbers({}), (std::unordered_map<std::int64_t, std::int64_t>{}));
}

TEST(ArchiveTitleWordsTest, PercentagesAreRoundedDownAndLeftOutWithoutAShare) {
  EXPECT_EQ(ArchiveTitleWords::newPosts(1.0), "New posts are being grouped by title (100%). They show when that is done.");
  // 99.9 percent must read 99, because rounding up would announce the end too early.
  EXPECT_EQ(ArchiveTitleWords::preparing(0.999),
            "Grouping by title is being prepared (99%). Until then, posts are listed one by one.");
  EXPECT_EQ(ArchiveTitleWords::newPosts(0.426), "New posts are being grouped by title (42%). They show when that is done.");
  // Without a share the whole bracket disappears, not just the number.
  EXPECT_EQ(ArchiveTitleWords::newPosts(std::nullopt), "New posts are being grouped by title. They show when that is done.");
  EXPECT_EQ(ArchiveTitleWords::preparing(std::nullopt),
            "Grouping by title is being prepared. Until then, posts are listed one by one.");
}

}  // namespace
}  // namespace plimsa
