/*
 * Checks the search for PAR2 files that could repair a download, using headers already stored for
 * its group. The fixture queues one movie set; a case adds PAR2 files, fetched ranges or other
 * sets around it and then calls repairSearch. The result carries either the files found with their
 * block count, or hints on whether fetching older or newer headers could help. The last case
 * passes found files to addRepairFiles, which queues the download again.
 */
#include "core/queue/RepairSearch.h"

#include <gtest/gtest.h>
#include <limits>

#include "DownloadStoreFixture.h"
#include "core/base/PlimsaError.h"

namespace plimsa::test {
namespace {

constexpr std::int64_t kPosted = 1700000000;
constexpr std::int64_t kTwoDays = 172800;

class RepairSearchTest : public DownloadStoreFixture {
 protected:
  std::int64_t movie = setWithFiles("movie name", 2, 3, kPosted, {"Movie.Name.part1.rar", "Movie.Name.part2.rar"});
  // Built from movie, so it has to stay declared after it: members are initialised in declaration
  // order.
  std::int64_t download = enqueue({movie});

  // A PAR2 file in a set of its own, posted at `date`.
  std::int64_t par2(const std::string& name, std::int64_t date, const std::string& poster = "poster <p@example.com>",
                    const std::string& filePoster = "") {
    const auto set = lib.set({.group = group, .name = name, .poster = poster, .dateMin = date, .dateMax = date});
    // The file takes its set's poster unless filePoster is given, which lets a case make the two
    // disagree. Two parts are declared and two segments stored, so the file is complete.
    const auto file = lib.file({.group = group, .set = set, .name = name, .poster = filePoster.empty() ? poster : filePoster,
                                .totalParts = 2, .partsSeen = 2});
    lib.segments(file, 2);
    return file;
  }
  // Gives all files of the movie the same article numbers, which decides the fetched range they
  // fall into.
  void articles(std::int64_t first, std::int64_t last) {
    exec("UPDATE files SET first_artnum=" + id(first) + ", last_artnum=" + id(last) + " WHERE set_id=" + id(movie));
  }
  void range(std::int64_t lo, std::int64_t hi, std::optional<std::int64_t> loDate, std::optional<std::int64_t> hiDate) {
    // An absent date is written as SQL NULL, which makes a range without known dates. Inside this
    // method the lambda hides the fixture's own text().
    const auto text = [](std::optional<std::int64_t> v) { return v ? std::to_string(*v) : std::string("NULL"); };
    exec("INSERT INTO fetched_ranges(group_id,lo,hi,lo_date,hi_date) VALUES(" + id(group) + "," + id(lo) + "," +
         id(hi) + "," + text(loDate) + "," + text(hiDate) + ")");
  }
};

TEST_F(RepairSearchTest, ADownloadFromAnNZBFileHasNoHeadersToLookIn) {
  DownloadRows rows{db};
  const auto nzb = rows.download();
  rows.file(nzb, 2);
  const auto search = store.repairSearch(nzb);
  EXPECT_EQ(search, RepairSearch{.outcome = RepairSearch::Outcome::notFromList});
  EXPECT_EQ(search.text(), "This download came from an NZB file, so there are no headers to look in.");
}

TEST_F(RepairSearchTest, FindsMatchingFilesOfTheSamePosterWithinTwoDays) {
  // Exactly two days after posting still counts, and the next file is one second too late. The
  // others fail on one point each: the set's poster, the file's poster, or the name. Underscores,
  // dots, spaces and letter case do not matter in the comparison, as Movie_Name matches "movie
  // name".
  const auto inWindow = par2("Movie_Name.vol03+04.par2", kPosted + kTwoDays);
  par2("Movie_Name.vol07+08.par2", kPosted + kTwoDays + 1);
  par2("movie name.par2", kPosted, "someone else <s@example.com>");
  par2("Movie.Name.vol00+01.par2", kPosted, "poster <p@example.com>", "another <a@example.com>");
  par2("Other.Film.par2", kPosted);
  const auto search = store.repairSearch(download);
  EXPECT_EQ(search.outcome, RepairSearch::Outcome::found);
  EXPECT_EQ(search.files, std::vector<std::int64_t>{inWindow});
  EXPECT_EQ(search.names, std::vector<std::string>{"Movie_Name.vol03+04.par2"});
  EXPECT_EQ(search.volumes, 1);
  // The number after the plus sign is the block count, so vol03+04 gives 4 blocks, not 3 or 7.
  EXPECT_EQ(search.blocks, 4);
  EXPECT_EQ(search.groupID, group);
  EXPECT_EQ(search.postDate, kPosted);
  EXPECT_EQ(search.text(), "Found 1 repair file with 4 repair blocks. Whether that is enough shows when they are checked.");
}

TEST_F(RepairSearchTest, FoundTextsCountFilesAndBlocks) {
  // A PAR2 name without a vol part is counted as a file but adds no volume and no blocks, which
  // selects a text of its own.
  const auto index = par2("Movie.Name.par2", kPosted);
  auto search = store.repairSearch(download);
  EXPECT_EQ(search.files, std::vector<std::int64_t>{index});
  EXPECT_EQ(search.text(),
            "Found 1 repair file. It holds no repair blocks, only the list of files, so it cannot fill gaps by itself.");
  par2("Movie.Name.vol00+04.par2", kPosted);
  par2("Movie.Name.vol04+08.par2", kPosted);
  search = store.repairSearch(download);
  EXPECT_EQ(search.files.size(), 3u);
  // Three files but two volumes, since the index is not one; the blocks are 4 + 8 = 12.
  EXPECT_EQ(search.volumes, 2);
  EXPECT_EQ(search.blocks, 12);
  EXPECT_EQ(search.text(), "Found 3 repair files with 12 repair blocks. Whether that is enough shows when they are checked.");
}

TEST_F(RepairSearchTest, BlockCountsFromHostileNamesStopAtTheTop) {
  // Volume names come from outside NZB files and headers; two near the top would wrap a plain sum.
  par2("Movie.Name.vol000+9223372036854775807.par2", kPosted);
  par2("Movie.Name.vol001+9223372036854775806.par2", kPosted);
  const auto search = store.repairSearch(download);
  EXPECT_EQ(search.volumes, 2);
  // The first name alone already reaches the maximum, so adding the second must leave the total
  // there. Both are still counted as volumes.
  EXPECT_EQ(search.blocks, std::numeric_limits<std::int64_t>::max());
}

TEST_F(RepairSearchTest, FilesTheDownloadHoldsAreNotReportedAgain) {
  const auto index = par2("Movie.Name.par2", kPosted);
  EXPECT_EQ(store.addRepairFiles(download, std::vector<std::int64_t>{index}, PostOptions{}), 1);
  // The same file would match by name, poster and date; it drops out because the download now has
  // a row for it.
  EXPECT_EQ(store.repairSearch(download).outcome, RepairSearch::Outcome::none);
}

TEST_F(RepairSearchTest, RangeHintsPointAtOlderAndNewerArticles) {
  articles(1500, 1600);
  // A low mark of 100 lies under the range's first article, 1000, so the server still has older
  // articles to fetch.
  exec("UPDATE groups SET low=100 WHERE id=" + id(group));
  // The movie's articles 1500 to 1600 lie in this range. It holds 1000 articles over exactly one
  // day, from an hour before the posting date to 23 hours after it, so the date is close to both
  // ends.
  range(1000, 1999, kPosted - 3600, kPosted - 3600 + 86400);
  // The next range starts at 102000. That leaves a gap of 100000 articles after 1999, too wide to
  // shorten the suggested range.
  range(1999 + 100001, 1999 + 200000, std::nullopt, std::nullopt);
  auto search = store.repairSearch(download);
  EXPECT_EQ(search.outcome, RepairSearch::Outcome::none);
  EXPECT_TRUE(search.nearOldest);
  EXPECT_EQ(search.olderAnchor, 1000);
  EXPECT_TRUE(search.nearNewest);
  // 1000 articles a day: 3000 in three days, below 5000, so 5000.
  EXPECT_EQ(search.newerRange, (std::make_pair<std::int64_t, std::int64_t>(2000, 6999)));
  EXPECT_EQ(search.text(),
            "No repair files for it are in the headers fetched so far. Fetching more headers around its date may find them.");

  // The server has nothing older than the range.
  exec("UPDATE groups SET low=1000 WHERE id=" + id(group));
  search = store.repairSearch(download);
  EXPECT_FALSE(search.nearOldest);
  EXPECT_FALSE(search.olderAnchor);
}

TEST_F(RepairSearchTest, TheNewerRangeFollowsTheArticleRateAndTheGap) {
  articles(1500, 1600);
  struct Case {
    std::int64_t hi;
    std::int64_t next;
    std::optional<std::pair<std::int64_t, std::int64_t>> range;
  };
  // Each range starts at 1000, so up to 10999 it holds 10000 articles, all within one day. Three
  // days' worth is 30000, which gives 11000 to 40999 if the gap allows. With the next range at
  // 11010 just ten articles are free, and at 11000 none are.
  const Case cases[] = {
      {10999, 10999 + 100001, std::make_pair<std::int64_t, std::int64_t>(11000, 40999)},  // 10000 a day: 30000
      {10999, 10999 + 11, std::make_pair<std::int64_t, std::int64_t>(11000, 11009)},      // the gap is smaller
      {10999, 10999 + 1, std::nullopt},  // nothing between the two ranges: nothing to fetch
  };
  for (const auto& c : cases) {
    // Ranges of the previous case would change the gap, so every case starts from an empty table.
    exec("DELETE FROM fetched_ranges");
    range(1000, c.hi, kPosted - 86400, kPosted);
    range(c.next, c.next + 10, std::nullopt, std::nullopt);
    const auto search = store.repairSearch(download);
    // Being near the newest headers depends on dates, so it holds even in the case where no
    // articles are left to fetch between the ranges.
    EXPECT_TRUE(search.nearNewest);
    EXPECT_EQ(search.newerRange, c.range) << c.next;
  }
}

TEST_F(RepairSearchTest, WithoutAUsableRangeTheGroupsSetDatesGiveTheHints) {
  // No range is stored here. The movie is the one dated set, so its date is both the oldest and
  // the newest in the group and both hints are set. A range of article numbers cannot be worked
  // out from dates alone.
  auto search = store.repairSearch(download);
  EXPECT_TRUE(search.nearOldest);
  EXPECT_TRUE(search.nearNewest);
  EXPECT_FALSE(search.newerRange);
  // Sets ten days before and after move the group's oldest and newest dates away from the posting
  // date. Both hints go, and with them the sentence about fetching more headers.
  lib.set({.group = group, .name = "old", .dateMin = kPosted - 10 * 86400, .dateMax = kPosted - 10 * 86400});
  lib.set({.group = group, .name = "new", .dateMin = kPosted + 10 * 86400, .dateMax = kPosted + 10 * 86400});
  search = store.repairSearch(download);
  EXPECT_FALSE(search.nearOldest);
  EXPECT_FALSE(search.nearNewest);
  EXPECT_EQ(search.text(), "No repair files for it are in the headers fetched so far.");
}

TEST_F(RepairSearchTest, AddingRepairFilesQueuesTheDownloadToFetchThem) {
  const auto index = par2("Movie.Name.par2", kPosted);
  const auto volume = par2("Movie.Name.vol00+04.par2", kPosted);
  // Puts the download in an ended state with a message, so that the reset below can be seen.
  exec("UPDATE downloads SET state=4, message='damaged', finished_at=5, post_options=2 WHERE id=" + id(download));
  // The repeated index and the unknown id 99999 are passed over without an error, so four ids add
  // two files.
  EXPECT_EQ(store.addRepairFiles(download, std::vector<std::int64_t>{index, volume, index, 99999}, PostOptions{}), 2);
  // Each group reads role:held:recovery_blocks:state. The index is wanted at once, with held 0,
  // while the volume is added as held with its 4 blocks. The inner ORDER BY keeps the two in
  // insertion order.
  EXPECT_EQ(text("SELECT group_concat(role||':'||held||':'||recovery_blocks||':'||state, ' ') FROM (SELECT * FROM "
                 "download_files WHERE file_id IN (" + id(index) + "," + id(volume) + ") ORDER BY id)"),
            "1:0:0:0 2:1:4:0");
  EXPECT_EQ(count("SELECT count(*) FROM download_segments ds JOIN download_files df ON df.id = ds.download_file_id "
                  "WHERE df.file_id=" + id(volume) + " AND ds.state=0"),
            2);
  // The old message is cleared and the state is back to 0, so the download will run again;
  // post_options goes from 2 to 3.
  EXPECT_EQ(text("SELECT state||','||coalesce(message,'-')||','||post_options||','||post_stage FROM downloads WHERE id=" +
                 id(download)),
            "0,-,3,3");

  // With nothing new to add, the download must not be queued again: state and post_stage keep the
  // values set here.
  exec("UPDATE downloads SET state=3, post_stage=6 WHERE id=" + id(download));
  EXPECT_EQ(store.addRepairFiles(download, std::vector<std::int64_t>{index}, PostOptions{}), 0);
  EXPECT_EQ(text("SELECT state||','||post_stage FROM downloads WHERE id=" + id(download)), "3,6");

  DownloadRows rows{db};
  const auto empty = rows.download();
  // This download has no files of its own, and adding to it is an error rather than a count of 0.
  EXPECT_THROW(store.addRepairFiles(empty, std::vector<std::int64_t>{index}, PostOptions{}), PlimsaError);
}

}  // namespace
}  // namespace plimsa::test
