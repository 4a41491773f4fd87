/*
 * Checks how a download's failed files are described and put back for another try. The FailedFile
 * and FailureReport tests build values in memory with counts() and compare the chosen reason, the
 * detail sentence and the summary. The store tests write file and segment rows through file(), let
 * the store read them back as a report, then reset the bad parts and look at the rows with SQL.
 * The counters and the segment states must agree there, so file() derives one from the other.
 */
#include "core/queue/FailureReport.h"

#include <gtest/gtest.h>

#include "DownloadStoreFixture.h"

namespace plimsa::test {
namespace {

// The arguments run missing, failed, crc, while the initialisers follow the order in which the
// struct declares its fields, as C++ demands. So counts(4, 0, 0, 2) is a file with two CRC-damaged
// parts, not two failed ones.
FailedFile counts(std::int64_t total, std::int64_t missing, std::int64_t failed, std::int64_t crc,
                  std::optional<std::string> error = std::nullopt) {
  return FailedFile{.id = 1, .name = "f", .totalParts = total, .missingParts = missing, .crcBadParts = crc,
                    .failedParts = failed, .error = std::move(error)};
}

constexpr const char* kNotice =
    "The server sent a notice instead of the article: \u201C[ Leafnode: ] marked for download\u201D.";

TEST(FailedFileTest, ReasonsFollowTheLargestCountWithTiesToMissingThenConnection) {
  struct Case {
    FailedFile file;
    FailReason reason;
  };
  // Where there are counts, the error text decides only if failed parts lead: 1 missing and 4
  // failed with a yEnc error gives other, but 5 missing and 4 failed stays missing. With no counts
  // at all, an error text gives other and no text gives missing.
  const Case cases[] = {
      {counts(40, 3, 3, 0), FailReason::missing},
      {counts(40, 0, 3, 3), FailReason::connection},
      {counts(40, 2, 0, 3), FailReason::damaged},
      {counts(40, 3, 3, 3), FailReason::missing},
      {counts(40, 1, 4, 0, "Not yEnc data"), FailReason::other},
      {counts(40, 1, 4, 0, "the connection was reset"), FailReason::connection},
      {counts(40, 5, 4, 0, "YENC trouble"), FailReason::missing},
      {counts(40, 0, 0, 0, "anything"), FailReason::other},
      {counts(40, 0, 0, 0), FailReason::missing},
      // The server sent its notice in the part's place: not the line's fault.
      {counts(40, 0, 2, 0, std::string(kNotice)), FailReason::notice},
      {counts(40, 1, 2, 2, std::string(kNotice)), FailReason::notice},
      {counts(40, 0, 1, 0, "The server sent an empty body instead of the article."), FailReason::notice},
      {counts(40, 3, 2, 0, std::string(kNotice)), FailReason::missing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.file.reason(), c.reason) << c.file.missingParts << "/" << c.file.failedParts << "/"
                                         << c.file.crcBadParts;
  }
}

// The first clause carries the total and later ones just their own number. An error text that is
// no connection trouble takes the place of the failed-parts clause, so 1 missing and 4 failed with
// "Part is not yEnc" does not mention the 4.
TEST(FailedFileTest, DetailsNameEveryKindOfTroubleOnce) {
  struct Case {
    FailedFile file;
    const char* detail;
  };
  const Case cases[] = {
      {counts(40, 5, 2, 1),
       "5 of 40 parts missing on the server, 2 timed out or had connection trouble, 1 damaged on arrival (CRC)"},
      {counts(40, 0, 3, 0), "3 of 40 parts timed out or had connection trouble"},
      {counts(40, 0, 0, 2), "2 of 40 parts damaged on arrival (CRC)"},
      {counts(40, 1, 4, 0, "Part is not yEnc"), "1 of 40 parts missing on the server, Part is not yEnc"},
      {counts(40, 0, 0, 0, "Could not open"), "Could not open"},
      {counts(40, 0, 0, 0), "parts missing on the server"},
      {counts(1, 1, 0, 0), "1 of 1 parts missing on the server"},
      // An unknown total never reads "2 of 0" or "2 of 1".
      {counts(0, 2, 0, 0), "2 parts missing on the server"},
      {counts(0, 0, 3, 0), "3 parts timed out or had connection trouble"},
      {counts(0, 0, 0, 0), "parts missing on the server"},
      {counts(3, 0, 1, 0, std::string(kNotice)), kNotice},
      {counts(3, 1, 1, 0, std::string(kNotice)),
       "1 of 3 parts missing on the server, The server sent a notice instead of the article: \u201C[ Leafnode: ] "
       "marked for download\u201D."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.file.detail(), c.detail);
}

TEST(FailureReportSummaryTest, CountsFilesPerReasonInReasonOrder) {
  EXPECT_EQ(FailureReport{}.summary(), "No file failed.");
  EXPECT_EQ((FailureReport{.files = {counts(4, 1, 0, 0)}}).summary(), "1 file failed: 1 missing on the server");
  // The summary counts files, not parts: there are 2 damaged and 3 missing parts here, yet the
  // sentence says 2 missing and 1 damaged. Missing leads although a damaged file is listed first.
  const FailureReport three{.files = {counts(4, 0, 0, 2), counts(4, 1, 0, 0), counts(4, 2, 0, 0)}};
  EXPECT_EQ(three.summary(), "3 files failed: 2 missing on the server, 1 damaged on arrival");
  const FailureReport all{.files = {counts(4, 0, 0, 0, "x"), counts(4, 0, 2, 0), counts(4, 0, 0, 1), counts(4, 1, 0, 0)}};
  EXPECT_EQ(all.summary(), "4 files failed: 1 missing on the server, 1 timed out, 1 damaged on arrival, 1 could not be read");
  // All three files have only failed parts, so their text splits them: two carry the notice, the
  // third has no error and counts as timed out.
  const FailureReport notices{.files = {counts(3, 0, 1, 0, std::string(kNotice)), counts(3, 0, 3, 0, std::string(kNotice)),
                                        counts(3, 0, 2, 0)}};
  EXPECT_EQ(notices.summary(), "3 files failed: 1 timed out, 2 answered with a notice");
}

// A file whose parts are uuencoded is given up with the decoder's sentence; the report names
// it so, never as damaged, timed out or unreadable.
TEST(FailureReportSummaryTest, AFileThatIsNotYEncIsNamedSo) {
  const std::string notYEnc = "not yEnc (uuencode is not supported yet)";
  struct Case {
    FailureReport report;
    const char* summary;
  };
  // The yEnc group comes last in the sentence, after the files that could not be read, even when
  // its file is first in the list.
  const Case cases[] = {
      {{.files = {counts(3, 0, 3, 0, notYEnc)}}, "1 file failed: 1 not yEnc (uuencode is not supported yet)"},
      {{.files = {counts(3, 0, 3, 0, notYEnc), counts(1, 0, 1, 0, notYEnc)}},
       "2 files failed: 2 not yEnc (uuencode is not supported yet)"},
      {{.files = {counts(3, 0, 3, 0, notYEnc), counts(4, 1, 0, 0), counts(4, 0, 0, 2), counts(4, 0, 0, 0, "x")}},
       "4 files failed: 1 missing on the server, 1 damaged on arrival, 1 could not be read, 1 not yEnc (uuencode is "
       "not supported yet)"},
      // Mostly missing parts: the missing ones lead, as for any other error.
      {{.files = {counts(9, 5, 1, 0, notYEnc)}}, "1 file failed: 1 missing on the server"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.report.summary(), c.summary);
  EXPECT_EQ(counts(3, 0, 3, 0, notYEnc).detail(), notYEnc);
  EXPECT_TRUE(counts(3, 0, 3, 0, notYEnc).notYEnc());
  // The text alone is not enough: with three CRC-damaged parts and no failed ones, damage leads
  // and the file is not named after its error. A mere mention of yEnc does not do either, as the
  // next check shows.
  EXPECT_FALSE(counts(3, 0, 0, 3, notYEnc).notYEnc());
  EXPECT_FALSE(counts(3, 0, 3, 0, "broken yEnc data").notYEnc());
}

TEST(FailReasonTest, RawValuesAndWords) {
  // A raw number outside the known values yields an empty result, so a stored 5 or -1 does not
  // turn into an undefined reason.
  EXPECT_EQ(FailReasons::fromRaw(2), FailReason::damaged);
  EXPECT_EQ(FailReasons::fromRaw(4), FailReason::notice);
  EXPECT_FALSE(FailReasons::fromRaw(5));
  EXPECT_FALSE(FailReasons::fromRaw(-1));
  EXPECT_EQ(FailReasons::words(FailReason::notice), "answered with a notice instead of the article");
  EXPECT_EQ(FailReasons::shortWords(FailReason::notice), "answered with a notice");
  EXPECT_EQ(FailReasons::words(FailReason::connection), "timed out or connection trouble");
  EXPECT_EQ(FailReasons::shortWords(FailReason::other), "could not be read");
}

class FailureStoreTest : public DownloadStoreFixture {
 protected:
  DownloadRows rows{db};
  std::int64_t d = rows.download();

  // A file of `parts` parts whose listed parts are set to the given segment states.
  std::int64_t file(int state, std::int64_t parts, std::vector<std::pair<int, int>> partStates, bool held = false,
                    const std::string& error = "NULL") {
    std::int64_t missing = 0, crc = 0, failed = 0;
    // Segment states 2, 3 and 4 feed the missing, CRC and failed counters; other states feed none.
    // {{1, 2}, {2, 3}, {3, 1}} thus stores 1, 1 and 0.
    for (const auto& [part, s] : partStates) {
      missing += s == 2;
      crc += s == 3;
      failed += s == 4;
    }
    // The column list and the value list must stay in the same order. error goes into the SQL as
    // written, so callers pass NULL or a text with its own quotes, such as 'timed out'. The path
    // follows the part count, /dl/f4 for four parts, which lets tests tell files apart.
    const auto f = rows.file(d, parts, ",state,held,missing_parts,crc_bad_parts,failed_parts,bytes_done,error,final_path",
                             "," + std::to_string(state) + "," + (held ? "1" : "0") + "," + id(missing) + "," + id(crc) +
                                 "," + id(failed) + ",100," + error + ",'/dl/f" + std::to_string(parts) + "'");
    // An UPDATE touches existing rows only, so the segment rows must be there already; parts not
    // listed keep the state they were made with.
    for (const auto& [part, s] : partStates) {
      exec("UPDATE download_segments SET state=" + std::to_string(s) + " WHERE download_file_id=" + id(f) +
           " AND part_no=" + std::to_string(part));
    }
    return f;
  }
};

TEST_F(FailureStoreTest, ReportListsDamagedAndFailedFilesButNeverHeldOnes) {
  EXPECT_EQ(store.failureReport(d), FailureReport{});
  const auto damaged = file(3, 4, {{1, 2}, {2, 3}, {3, 1}});
  const auto failed = file(4, 5, {{1, 4}, {2, 4}, {3, 2}}, false, "'Not yEnc'");
  // Has a missing part but is held, so it must stay out of the report, the retry count and the
  // list of files with bad parts.
  file(3, 6, {{1, 2}}, /*held=*/true);
  file(2, 7, {});
  const auto report = store.failureReport(d);
  ASSERT_EQ(report.files.size(), 2u);
  EXPECT_EQ(report.files[0], (FailedFile{.id = damaged, .name = "f4.bin", .totalParts = 4, .missingParts = 1,
                                         .crcBadParts = 1, .failedParts = 0, .error = std::nullopt,
                                         .nothingSaved = false}));
  EXPECT_EQ(report.files[1].id, failed);
  EXPECT_TRUE(report.files[1].nothingSaved);
  EXPECT_EQ(report.files[1].error, "Not yEnc");
  // Two bad parts in the first file plus three in the second; the held file's part is not counted.
  EXPECT_EQ(report.retryableParts, 5);
  const auto bad = store.filesWithBadParts(d);
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_EQ(bad[0], std::make_pair(damaged, std::optional<std::string>("/dl/f4")));
  EXPECT_EQ(bad[1].first, failed);
  EXPECT_EQ(store.failureReport(9999), FailureReport{});
}

TEST_F(FailureStoreTest, ResettingPutsBadPartsBackAndQueuesTheDownloadAgain) {
  exec("UPDATE downloads SET state=4, message='m', finished_at=5, post_stage=7, post_message='p', post_done=2, "
       "post_total=3, cleared_at=9 WHERE id=" + id(d));
  const auto damaged = file(3, 4, {{1, 2}, {2, 3}, {3, 1}});
  const auto failed = file(4, 5, {{1, 4}, {2, 4}}, false, "'timed out'");
  EXPECT_EQ(store.resetBadParts(d, std::vector<std::int64_t>{damaged, failed}), 4);
  EXPECT_EQ(count("SELECT count(*) FROM download_segments WHERE state IN (2,3,4)"), 0);
  // bytes_done drops from 100 to 90 for the file with a missing and a CRC-damaged part, while the
  // file whose two parts failed keeps its 100.
  EXPECT_EQ(text("SELECT state||','||missing_parts||','||crc_bad_parts||','||failed_parts||','||bytes_done||','||"
                 "coalesce(error,'-') FROM download_files WHERE id=" + id(damaged)),
            "1,0,0,0,90,-");
  EXPECT_EQ(text("SELECT state||','||bytes_done FROM download_files WHERE id=" + id(failed)), "1,100");
  // In SQLite a NULL operand makes the whole || chain NULL; coalesce shows a cleared column as -
  // instead.
  EXPECT_EQ(text("SELECT state||','||coalesce(message,'-')||','||coalesce(finished_at,'-')||','||post_stage||','||"
                 "coalesce(cleared_at,'-') FROM downloads WHERE id=" + id(d)),
            "0,-,-,0,-");
  const auto after = store.failureReport(d);
  EXPECT_TRUE(after.files.empty());
  EXPECT_EQ(after.retryableParts, 0);
}

TEST_F(FailureStoreTest, ResettingFilesWithoutBadPartsChangesNothing) {
  // A finished download must keep its state, message and time when nothing is put back; otherwise
  // it would return to the queue with no part to fetch.
  exec("UPDATE downloads SET state=3, message='done', finished_at=5 WHERE id=" + id(d));
  const auto fine = file(3, 3, {{1, 1}});
  const auto held = file(3, 3, {{1, 2}}, true);
  EXPECT_EQ(store.resetBadParts(d, std::vector<std::int64_t>{}), 0);
  EXPECT_EQ(store.resetBadParts(d, std::vector<std::int64_t>{fine}), 0);
  EXPECT_EQ(text("SELECT state||','||message||','||finished_at FROM downloads WHERE id=" + id(d)), "3,done,5");
  EXPECT_EQ(text("SELECT state FROM download_files WHERE id=" + id(fine)), "3");
  EXPECT_TRUE(store.filesWithBadParts(d).empty()) << "held files are not offered for a retry";
  (void)held;
}

}  // namespace
}  // namespace plimsa::test
