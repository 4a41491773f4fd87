/*
 * Checks which folder and title the chosen sets get when they are enqueued. A test creates sets
 * through the fixture, enqueues them and reads the folder column of the new rows back. The store
 * with title readings works on the same database as the fixture's plain store, so one can read
 * what the other wrote. Taken names come from rows of earlier downloads and from items on disk, so
 * the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DownloadStoreFixture.h"

namespace plimsa {
namespace {

// Sets whose names start with "Show" share one likely title; the title shown names the set.
LikelyTitleReading showTitles(std::string_view name, std::string_view) {
  // With position 0, rfind can match only at the very start, so this is a prefix test. The empty
  // reading leaves a set without a likely title.
  if (name.rfind("Show", 0) != 0) return {};
  // The 7 is the same for each match while the text carries the set's own name, so the result
  // shows which member named the group.
  return {7, "Title of " + std::string(name)};
}

class DownloadNamingTest : public test::DownloadStoreFixture {
 protected:
  DownloadStore titled{db, showTitles};

  std::int64_t enqueueTitled(std::vector<std::int64_t> sets) {
    // The enqueue runs inside one transaction, which hands the lambda's result, the download id,
    // back to the test.
    return db.transaction([&] {
      return titled.enqueueDownload(sets, {}, {}, destination, 1700000100, {}, false);
    });
  }
  std::vector<std::string> folders(std::int64_t download) {
    std::vector<std::string> out;
    // Gives one entry per file, not per set, in the order the rows were inserted, so tests can
    // compare by position.
    Statement s(db.connection(), "SELECT folder FROM download_files WHERE download_id=" + id(download) + " ORDER BY id");
    while (s.step()) out.push_back(s.columnText(0));
    return out;
  }
  // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
  // the test as well.
  void makeFolder(const std::string& name) { ASSERT_EQ(::mkdir((destination + "/" + name).c_str(), 0700), 0); }

  // mkdir makes one level only, so the destination must exist before a test puts anything in it.
  void SetUp() override { ASSERT_EQ(::mkdir(destination.c_str(), 0700), 0); }
};

TEST_F(DownloadNamingTest, OneSetGetsAFolderAfterItsName) {
  const auto set = setWithFiles("My: Holiday / 2023", 2, 1);
  const auto download = enqueue({set});
  // The colon is dropped and the slash becomes a dash. The set has two files, hence the same
  // folder twice.
  EXPECT_EQ(folders(download), (std::vector<std::string>{"My Holiday - 2023", "My Holiday - 2023"}));
}

TEST_F(DownloadNamingTest, OneTitleGroupSharesAFolderNamedByItsNewestMember) {
  const auto a = setWithFiles("Show.E01", 1, 1, 300);
  const auto b = setWithFiles("Show.E03", 1, 1, 500);
  const auto c = setWithFiles("Show.E02", 1, 1, 500);  // same date as b, greater id: the newest
  const auto download = enqueueTitled({a, b, c});
  EXPECT_EQ(store.downloadRow(download)->title, "Title of Show.E02");
  EXPECT_EQ(folders(download), (std::vector<std::string>(3, "Title of Show.E02")));

  DownloadNaming naming;
  titled.downloadTitles(std::vector<std::int64_t>{a, b, c}, {}, naming);
  // The entry of one member lists the whole group, itself included, and each member's title is
  // that of the newest, here c.
  EXPECT_EQ(naming.groupOf.at(a), (std::vector<std::int64_t>{a, b, c}));
  EXPECT_EQ(naming.titleOf.at(b), "Title of Show.E02");
}

TEST_F(DownloadNamingTest, TheOnlyChosenMemberOfAGroupKeepsItsOwnName) {
  const auto show = setWithFiles("Show.Alone", 1, 1);
  const auto other = setWithFiles("Other", 1, 1);
  const auto download = enqueueTitled({show, other});
  // The download title is the first set's name plus a count of the others: two sets give "+1
  // more".
  EXPECT_EQ(store.downloadRow(download)->title, "Show.Alone (+1 more)");
  EXPECT_EQ(folders(download), (std::vector<std::string>{"Show.Alone", "Other"}));
  DownloadNaming naming;
  titled.downloadTitles(std::vector<std::int64_t>{show}, {}, naming);
  // A group needs at least two chosen members, so a lone set gets no entry here although it has a
  // likely title.
  EXPECT_TRUE(naming.groupOf.empty());
  EXPECT_EQ(naming.titleOf.at(show), "Show.Alone");
}

TEST_F(DownloadNamingTest, TakenNamesGetTheNextNumber) {
  // Two sets whose names give one folder name, in one call.
  const auto first = setWithFiles("Same:", 1, 1);
  const auto second = setWithFiles("Same", 1, 1);
  // Both names clean up to "Same". The set given first takes the plain name, and numbering starts
  // at 2.
  EXPECT_EQ(folders(enqueue({first, second})), (std::vector<std::string>{"Same", "Same (2)"}));

  const auto x = setWithFiles("Twin", 1, 1);
  const auto y = setWithFiles("TWIN", 1, 1);
  const auto both = enqueue({x, y});
  // Names are compared without regard to letter case, but the folder keeps the set's own spelling.
  EXPECT_EQ(folders(both), (std::vector<std::string>{"Twin", "TWIN (2)"}));
  // Another set of a name in other letter case later: the name is taken, whatever the case.
  const auto z = setWithFiles("twin", 1, 1);
  // "Twin" and "TWIN (2)" both block their lower-case forms, so the first free candidate is number
  // 3.
  EXPECT_EQ(folders(enqueue({z})), (std::vector<std::string>{"twin (3)"}));
}

TEST_F(DownloadNamingTest, ItemsOnDiskTakeNamesButLinksDoNot) {
  ASSERT_NO_FATAL_FAILURE(makeFolder("Disk"));
  const auto set = setWithFiles("Disk", 1, 1);
  EXPECT_EQ(folders(enqueue({set})).front(), "Disk (2)");

  // The link's target is not made by this test. The link alone does not make the name count as
  // taken.
  ASSERT_EQ(::symlink("/nowhere", (destination + "/Linked").c_str()), 0);
  const auto linked = setWithFiles("Linked", 1, 1);
  EXPECT_EQ(folders(enqueue({linked})).front(), "Linked");

  // A file (not only a folder) takes the name too.
  ASSERT_EQ(::close(::open((destination + "/Plain").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  const auto plain = setWithFiles("Plain", 1, 1);
  EXPECT_EQ(folders(enqueue({plain})).front(), "Plain (2)");
}

TEST_F(DownloadNamingTest, ASetDownloadedAgainReusesItsFolderEvenWhenItIsGone) {
  const auto set = setWithFiles("Again", 1, 1);
  ASSERT_NO_FATAL_FAILURE(makeFolder("Again"));
  // The folder on disk pushes the first choice to number 2. Without reuse, the next enqueue would
  // find that name taken by its own earlier row and move on to 3.
  EXPECT_EQ(folders(enqueue({set})).front(), "Again (2)");
  // The folder was never made (or was removed): the earlier choice still stands.
  EXPECT_EQ(folders(enqueue({set})).front(), "Again (2)");
  // Another destination knows nothing of it.
  destination = folder.file("elsewhere");
  EXPECT_EQ(folders(enqueue({set})).front(), "Again");
}

TEST_F(DownloadNamingTest, TheLastCandidateIsTakenWhateverItsState) {
  // Another download under the destination holds "Full" and "Full (2)" to "Full (999)".
  test::DownloadRows rows{db};
  const auto other = rows.download();
  // Names are taken per destination, so the other download has to point at this one for its rows
  // to count.
  exec("UPDATE downloads SET dest_dir='" + destination + "' WHERE id=" + id(other));
  // Counts i from 1 to 999 and inserts one row for each: "Full" for 1, then "Full (2)" up to "Full
  // (999)".
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 999)\n"
       "INSERT INTO download_files(download_id,group_name,name,folder,total_parts,bytes_total,state)\n"
       "SELECT " + id(other) + ", 'g', 'x', CASE WHEN i = 1 THEN 'Full' ELSE 'Full (' || i || ')' END, 1, 1, 0 FROM n");
  const auto set = setWithFiles("Full", 1, 1);
  // The search stops at 999 and returns that name even though a row already holds it, so two
  // downloads can end up sharing a folder.
  EXPECT_EQ(folders(enqueue({set})).front(), "Full (999)");
}

}  // namespace
}  // namespace plimsa
