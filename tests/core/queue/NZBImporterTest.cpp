/*
 * Checks the import of NZB files into the download tables, from the file's name and head down to
 * the stored segments. The fixture's tests write a document into a scratch folder, run the
 * importer to its end on a shared io_context, then read the outcome through DownloadStore or SQL.
 * A hook in the settings runs after each stored file and lets a test look at, cancel or disturb an
 * import half way. The last two tests are a pair: one starts this program again as a child running
 * the other, kills it, and checks what reopening the database leaves.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "NZBTestFiles.h"
#include "core/base/PlimsaError.h"
#include "core/db/Database.h"
#include "core/db/SQLiteHandle.h"
#include "core/queue/DownloadStore.h"
#include "core/queue/NZBError.h"
#include "core/queue/NZBImporter.h"
#include "support/ChildProcess.h"
#include "support/RunTask.h"
#include "testsupport/NZBFixtures.h"

extern char** environ;

namespace plimsa {
namespace {

namespace fx = testsupport::NZBFixtures;
using test::writeFile;

// Parts 1..n of a file with message-ids "<stem>.<n>@example.com".
std::map<std::int64_t, std::string> partsOf(const std::string& stem, int n) {
  // The ids depend on stem and number alone, so two documents built from the same stems hold the
  // same articles and count as duplicates.
  std::map<std::int64_t, std::string> parts;
  for (int i = 1; i <= n; ++i) parts[i] = stem + "." + std::to_string(i) + "@example.com";
  return parts;
}

class NZBImporterTest : public ::testing::Test {
 protected:
  test::ScratchFolder folder;
  // Outlives the library, so that no completion from its thread reaches a finished context.
  asio::io_context context;
  Database db{folder.file("plimsa.sqlite")};
  DownloadStore store{db};
  std::string destination = folder.file("Downloads");
  // Needs folder, so it is declared after it. Tests change single fields before an import, and a
  // change stays in force for the rest of that test.
  NZBImportSettings settings = [this] {
    NZBImportSettings s;
    s.workFolder = folder.file("tmp");
    s.now = 1700000000;
    return s;
  }();

  // The name matters as well as the content: title and password can come from it.
  std::string nzb(const std::string& name, const std::string& document) {
    const auto path = folder.file(name);
    writeFile(path, document);
    return path;
  }
  NZBImportResult import(const std::string& path, bool allowDuplicate = false, CancelToken token = {}) {
    return test::runTask(context, NZBImporter::importFile(db, path, destination, allowDuplicate, settings, token));
  }
  // The sentence of the error the import ends with.
  std::string failure(const std::string& path, bool allowDuplicate = false) {
    try {
      import(path, allowDuplicate);
    } catch (const std::exception& e) {
      return e.what();
    }
    // Returned, not asserted, so that an unexpected success shows up in the comparison with the
    // sentence.
    return "(imported)";
  }
  std::int64_t count(const std::string& sql) { return db.intValue(sql); }
  std::string text(const std::string& sql) {
    Statement s(db.connection(), sql);
    return s.step() ? s.columnText(0) : std::string("<no row>");
  }
  void expectNothingStored() {
    EXPECT_EQ(count("SELECT count(*) FROM downloads"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM download_files"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM download_segments"), 0);
  }
  std::vector<std::string> workFiles() {
    std::vector<std::string> names;
    // A work folder that was never made counts as empty.
    if (DIR* d = ::opendir(settings.workFolder.c_str())) {
      while (auto* e = ::readdir(d)) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
      }
      ::closedir(d);
    }
    return names;
  }
};

std::string threeFiles() {
  // Six articles in all. The second file lists two parts but its subject promises five, and the
  // third name marks a PAR2 volume with one recovery block.
  return fx::xml(std::nullopt, std::nullopt,
                 {fx::file("show.part1.rar", partsOf("a", 3), std::nullopt, 700000, "alt.binaries.test"),
                  fx::file("show.part2.rar", partsOf("b", 2), 5, 650000, "alt.binaries.test"),
                  fx::file("show.vol00+01.par2", partsOf("c", 1), std::nullopt, 1000, "alt.binaries.test")},
                 true, true);
}

TEST_F(NZBImporterTest, AnNZBBecomesAQueuedDownload) {
  const auto result = import(nzb("My Show.nzb", threeFiles()));
  EXPECT_EQ(result.title, "My Show");
  EXPECT_EQ(result.files, 3);
  EXPECT_EQ(result.segments, 6);
  EXPECT_EQ(result.skippedSegments, 0);
  EXPECT_FALSE(result.hasPassword);
  EXPECT_EQ(result.gone, GoneCount{});

  const auto row = store.downloadRow(result.downloadID);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->title, "My Show");
  EXPECT_EQ(row->destination, destination);
  EXPECT_EQ(row->state, DownloadState::queued);
  EXPECT_TRUE(row->fromNZB);
  EXPECT_EQ(row->createdAt, 1700000000);
  // Only listed parts count: 2100000 + 1300000 + 1000 = 3401000, with nothing added for the three
  // missing ones.
  EXPECT_EQ(row->bytesTotal, 3 * 700000 + 2 * 650000 + 1000);
  EXPECT_EQ(text("SELECT source || '|' || coalesce(set_id, 'null') FROM downloads"), "nzb|null");
  EXPECT_EQ(text("SELECT source_key FROM downloads").size(), 64u + 2u);

  const auto files = store.downloadFileRows(result.downloadID);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "show.part1.rar");
  EXPECT_EQ(files[0].totalParts, 3);
  EXPECT_EQ(files[1].totalParts, 5);  // the subject's counter promises 5
  EXPECT_EQ(files[1].missingParts, 3);
  EXPECT_EQ(files[2].role, DownloadFileRole::par2Volume);
  EXPECT_EQ(files[2].recoveryBlocks, 1);
  EXPECT_FALSE(files[2].held);
  EXPECT_EQ(text("SELECT group_concat(DISTINCT folder) FROM download_files"), "My Show");
  EXPECT_EQ(text("SELECT group_concat(DISTINCT group_name) FROM download_files"), "alt.binaries.test");
  EXPECT_EQ(text("SELECT group_concat(message_id, ' ') FROM download_segments WHERE download_file_id=" +
                 std::to_string(files[0].id)),
            "a.1@example.com a.2@example.com a.3@example.com");
  EXPECT_TRUE(workFiles().empty());
}

TEST_F(NZBImporterTest, APasswordInTheNameAndADuplicateImport) {
  const auto path = nzb("Show.Name{{pw}}.nzb", threeFiles());
  const auto first = import(path);
  EXPECT_EQ(first.title, "Show.Name");
  EXPECT_TRUE(first.hasPassword);
  EXPECT_EQ(text("SELECT archive_password FROM downloads"), "pw");

  const auto sentence = failure(path);
  EXPECT_EQ(sentence, "\u201CShow.Name\u201D is in Downloads already.");
  // The sentence names the title and must not show the password that stood beside it in the file
  // name.
  EXPECT_EQ(sentence.find("pw"), std::string::npos);
  EXPECT_EQ(count("SELECT count(*) FROM downloads"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM download_files"), 3);
  // failure() yields the sentence alone; importing again gives the error object, which must carry
  // the first download's id.
  try {
    import(path);
  } catch (const NZBError& e) {
    EXPECT_EQ(e, NZBError::duplicate(first.downloadID, "Show.Name"));
  }

  const auto second = import(path, true);
  EXPECT_NE(second.downloadID, first.downloadID);
  EXPECT_EQ(count("SELECT count(*) FROM downloads WHERE source='nzb'"), 2);

  // A cancelled or failed download of the same content is no duplicate.
  db.execute("UPDATE downloads SET state=5 WHERE id=" + std::to_string(first.downloadID));
  // Both rows have to change state, since either one left as it was would still make the third
  // import a duplicate.
  db.execute("UPDATE downloads SET state=7 WHERE id=" + std::to_string(second.downloadID));
  EXPECT_NO_THROW(import(path));
}

TEST_F(NZBImporterTest, TheSameArticlesInAnotherOrderAreTheSameContent) {
  import(nzb("one.nzb", threeFiles()));
  // The same message-ids, split into other files and listed backwards.
  auto parts = partsOf("a", 3);
  // b.1 and b.2 become parts 4 and 5 behind a.1 to a.3. File names, sizes and group differ too, so
  // the match rests on the message-ids.
  for (const auto& [n, id] : partsOf("b", 2)) parts[n + 3] = id;
  const auto reordered = fx::xml(std::nullopt, std::nullopt,
                                 {fx::file("c.par2", partsOf("c", 1), std::nullopt, 5, "g"),
                                  fx::file("ab.rar", parts, std::nullopt, 5, "g")},
                                 false, false);
  EXPECT_EQ(failure(nzb("two.nzb", reordered)), "\u201Cone\u201D is in Downloads already.");
}

TEST_F(NZBImporterTest, NamesAndPasswordsFromFileNames) {
  struct Case {
    std::string name;
    NZBImporter::NameAndPassword expected;
  };
  // Braces count only at the end of the name, and run from the first {{ to the last }}:
  // a{{x}}b{{y}} gives a and x}}b{{y. Empty braces are dropped without setting a password, and a
  // name with nothing left becomes download.
  const std::vector<Case> cases = {
      {"Show.Name{{pw}}.nzb", {"Show.Name", "pw"}},
      {"Show.Name{{pw}}.NZB.gz", {"Show.Name", "pw"}},
      {"Show {{a}} Name.nzb", {"Show {{a}} Name", std::nullopt}},
      {"Show{{}}.nzb", {"Show", std::nullopt}},
      {"{{only}}.nzb", {"download", "only"}},
      {"  spaced  .nzb", {"spaced", std::nullopt}},
      {".nzb", {"download", std::nullopt}},
      {"a{{x}}b{{y}}.nzb", {"a", "x}}b{{y"}},
      {"plain.txt", {"plain.txt", std::nullopt}},
      {"noext", {"noext", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(NZBImporter::nameAndPassword(c.name), c.expected) << c.name;
  const std::string longPassword(2000, 'q');
  // A password is cut to 1024 characters, not refused.
  EXPECT_EQ(NZBImporter::nameAndPassword("x{{" + longPassword + "}}.nzb").password, std::string(1024, 'q'));
}

TEST_F(NZBImporterTest, TheHeadTitleAndPasswordWin) {
  const auto files = std::vector<fx::File>{fx::file("a.bin", partsOf("h", 2), std::nullopt, 10, "g")};
  const auto result = import(nzb("name{{filepw}}.nzb", fx::xml("Head/Title\\Here", "headpw", files, true, false)));
  // Both kinds of slash turn into -, because the title also names the folder, as checked below.
  EXPECT_EQ(result.title, "Head-Title-Here");
  EXPECT_TRUE(result.hasPassword);
  EXPECT_EQ(text("SELECT archive_password FROM downloads"), "headpw");
  EXPECT_EQ(text("SELECT folder FROM download_files"), "Head-Title-Here");

  // A blank head title leaves the file name's title.
  const auto blank = import(nzb("blank.nzb", fx::xml("   ", std::nullopt, {fx::file("b.bin", partsOf("i", 1),
                                                                                  std::nullopt, 10, "g")},
                                                   true, false)));
  EXPECT_EQ(blank.title, "blank");
  EXPECT_FALSE(blank.hasPassword);
}

TEST_F(NZBImporterTest, NamesFromTheNetworkStayInsideTheDownloadFolder) {
  const auto files = std::vector<fx::File>{fx::file("../../.bashrc", partsOf("e", 1), std::nullopt, 10, "g"),
                                           fx::file("/etc/passwd", partsOf("f", 1), std::nullopt, 10, "g")};
  const auto result = import(nzb("x.nzb", fx::xml("../../..", std::nullopt, files, false, false)));
  // The slashes become -, giving ..-..-.., and the leading dots go.
  EXPECT_EQ(result.title, "-..-..");
  // A file name is treated otherwise than a title: only its last path component is kept, and a
  // leading dot is dropped.
  EXPECT_EQ(text("SELECT group_concat(name, '|') FROM download_files"), "bashrc|passwd");
  EXPECT_EQ(count("SELECT count(*) FROM download_files WHERE instr(name, '/') > 0 OR instr(folder, '/') > 0"), 0);
  const auto dots = import(nzb("y.nzb", fx::xml("..", std::nullopt, {fx::file("g.bin", partsOf("g", 1), std::nullopt,
                                                                              10, "g")},
                                                false, false)));
  // Cleaning leaves nothing of this title; the result is the default name, not y from the file
  // name.
  EXPECT_EQ(dots.title, "download");
}

TEST_F(NZBImporterTest, WhatIsStoredOfEachFile) {
  fx::File duplicates = fx::file("dup.bin", {}, 3, 100, "g");
  // For a repeated number the first usable id wins: first@x for part 2, and one@x for part 1, as
  // "bad id" is rejected and the angle brackets are stripped. Numbers 0 and 200001 lie outside the
  // accepted range.
  duplicates.segments = {{2, 100, "first@x"}, {2, 100, "second@x"}, {1, 100, "bad id"}, {1, 100, "<one@x>"},
                         {0, 100, "zero@x"},  {200001, 100, "high@x"}, {3, 100, "three@x"}};
  fx::File zeroBytes = fx::file("zero.bin", {}, std::nullopt, 0, "g");
  zeroBytes.segments = {{1, 500, "z1@x"}, {2, 0, "z2@x"}};
  fx::File hugeBytes = fx::file("huge.bin", {}, std::nullopt, 0, "g");
  // A part of 8388608 bytes, 8 x 1024 x 1024, is stored but zeroes its file's total just as a part
  // of 0 bytes does.
  hugeBytes.segments = {{1, 8388608, "h1@x"}, {2, 500, "h2@x"}};
  fx::File unnamed;
  unnamed.subject = "";
  // U+0085 is a control character; cleaning removes it before the cut, so a and 199 g's remain.
  unnamed.groups = {"a\u0085" + std::string(250, 'g')};
  unnamed.segments = {{1, 10, "u@x"}};
  fx::File unusable = fx::file("none.bin", {}, std::nullopt, 10, "g");
  unusable.segments = {{1, 10, "nope"}};
  const auto result = import(nzb("mix.nzb", fx::xml(std::nullopt, std::nullopt,
                                                    {duplicates, unusable, zeroBytes, hugeBytes, unnamed}, true, false)));
  EXPECT_EQ(result.files, 4);
  EXPECT_EQ(result.segments, 3 + 2 + 2 + 1);
  // Four from the first file (second@x, bad id, zero@x, high@x) and one from the file with no
  // usable id, which gets no row. That is why the fifth file listed is the fourth stored and is
  // called file-4.
  EXPECT_EQ(result.skippedSegments, 4 + 1);
  const auto files = store.downloadFileRows(result.downloadID);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(text("SELECT group_concat(part_no || '=' || message_id, ' ') FROM download_segments WHERE "
                 "download_file_id=" + std::to_string(files[0].id)),
            "1=one@x 2=first@x 3=three@x");
  EXPECT_EQ(files[1].bytesTotal, 0);  // one part of 0 bytes zeroes the whole file
  EXPECT_EQ(files[2].bytesTotal, 0);
  EXPECT_EQ(files[0].bytesTotal, 300);
  EXPECT_EQ(files[3].name, "file-4");  // the fourth file stored
  EXPECT_EQ(text("SELECT group_name FROM download_files WHERE id=" + std::to_string(files[3].id)),
            "a" + std::string(199, 'g'));  // cleaned, then cut to 200 characters
}

// Segments are stored many to a statement: every count around the statement's size keeps
// each part, in number order, with its own id and byte count.
TEST_F(NZBImporterTest, EverySegmentIsStoredWhateverTheCount) {
  // Several of these sit just below, on and above 64 and 128, where a last, partly filled
  // statement is easiest to lose.
  const std::vector<int> counts = {1, 63, 64, 65, 128, 129, 200};
  std::vector<fx::File> files;
  for (const int n : counts) {
    fx::File f = fx::file("f" + std::to_string(n) + ".bin", {}, std::nullopt, 0, "g");
    for (int p = n; p >= 1; --p)  // listed backwards: stored in number order all the same
      f.segments.push_back({p, 1000 + p, "s" + std::to_string(n) + "." + std::to_string(p) + "@x"});
    files.push_back(std::move(f));
  }
  const auto result = import(nzb("counts.nzb", fx::xml(std::nullopt, std::nullopt, files, true, false)));
  const auto rows = store.downloadFileRows(result.downloadID);
  ASSERT_EQ(rows.size(), counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const int n = counts[i];
    Statement parts(db.connection(),
                    "SELECT part_no, message_id, bytes, state FROM download_segments WHERE download_file_id=" +
                        std::to_string(rows[i].id) + " ORDER BY part_no");
    // Counts the rows and serves as the expected part number, so a gap or a repeat shows at once;
    // the check after the loop finds parts lost at the end.
    int expected = 0;
    while (parts.step()) {
      ++expected;
      EXPECT_EQ(parts.columnInt(0), expected) << n;
      EXPECT_EQ(parts.columnText(1), "s" + std::to_string(n) + "." + std::to_string(expected) + "@x") << n;
      EXPECT_EQ(parts.columnInt(2), 1000 + expected) << n;
      EXPECT_EQ(parts.columnInt(3), 0) << n;
    }
    EXPECT_EQ(expected, n);
    // The sum of 1000 + p for p from 1 to n: for 63 parts, 63000 + 2016 = 65016.
    EXPECT_EQ(rows[i].bytesTotal, n * 1000 + n * (n + 1) / 2) << n;
  }
}

TEST_F(NZBImporterTest, RepairVolumesAreHeldWhenTheyWillBeVerified) {
  settings.options = PostOptions::verify();
  // With the default settings the same volume is stored unheld, as the first import test shows.
  settings.holdPar2Volumes = true;
  const auto result = import(nzb("held.nzb", threeFiles()));
  const auto files = store.downloadFileRows(result.downloadID);
  EXPECT_FALSE(files[0].held);
  EXPECT_TRUE(files[2].held);
  EXPECT_EQ(count("SELECT post_options FROM downloads"), 1);
}

TEST_F(NZBImporterTest, NothingToDownload) {
  fx::File bad = fx::file("x.bin", {}, std::nullopt, 10, "g");
  // Each segment fails for its own reason: number 0, a number past the range, an id without @.
  bad.segments = {{0, 10, "a@b"}, {200001, 10, "c@d"}, {1, 10, "no-at-sign"}};
  EXPECT_EQ(failure(nzb("bad.nzb", fx::xml(std::nullopt, std::nullopt, {bad}, true, false))),
            "This NZB lists nothing that can be downloaded.");
  EXPECT_EQ(failure(nzb("head.nzb", fx::xml("t", std::nullopt, {}, true, false))),
            "This NZB lists nothing that can be downloaded.");
  expectNothingStored();
}

TEST_F(NZBImporterTest, FilesThatCannotBeImported) {
  const auto empty = nzb("empty.nzb", "");
  // A folder under an NZB name exists, yet it is refused with the same sentence as a missing file.
  ASSERT_EQ(::mkdir(folder.file("folder.nzb").c_str(), 0700), 0);
  EXPECT_EQ(failure(folder.file("missing.nzb")), "The NZB file could not be opened: missing.nzb");
  EXPECT_EQ(failure(folder.file("folder.nzb")), "The NZB file could not be opened: folder.nzb");
  EXPECT_EQ(failure(empty), "This NZB file is empty. Nothing was added.");
  // Set after the other cases since it holds for the rest of the test. The limit of 100 bytes is
  // worded as 1 KB.
  settings.maxFileBytes = 100;
  EXPECT_EQ(failure(nzb("big.nzb", threeFiles())), "This NZB is too large for Veldrian (more than 1 KB). Nothing was added.");
  expectNothingStored();
}

TEST_F(NZBImporterTest, CompressedNZBFiles) {
  const auto gz = fx::gzipStored(threeFiles());
  // Recognised by its first bytes, whatever its name.
  const auto result = import(nzb("packed.nzb", gz));
  EXPECT_EQ(result.files, 3);
  EXPECT_TRUE(workFiles().empty());
  // A plain NZB named .gz is read as it is.
  EXPECT_EQ(import(nzb("plain.nzb.gz", threeFiles()), true).title, "plain");

  EXPECT_EQ(failure(nzb("cut.nzb.gz", gz.substr(0, gz.size() - 100))),
            "This compressed NZB file is damaged or incomplete. Nothing was added.");
  EXPECT_TRUE(workFiles().empty());

  settings.maxUnpackedBytes = 1000;
  // Unknown free space does not stop an import, so here the limit of 1000 bytes does.
  settings.freeSpace = [](const std::string&) { return std::nullopt; };
  EXPECT_EQ(failure(nzb("grown.nzb.gz", gz)),
            "This NZB is too large for Veldrian (more than 1 KB when unpacked). Nothing was added.");
  // Back to 2 GiB, so that the next refusals come from the lack of room and not from this limit.
  settings.maxUnpackedBytes = std::int64_t{1} << 31;

  const std::string room = "There is not enough room on the disk to read this compressed NZB file. Nothing was added.";
  settings.freeSpace = [](const std::string&) { return std::optional<std::int64_t>(std::int64_t{1} << 30); };
  EXPECT_EQ(failure(nzb("full.nzb.gz", gz)), room);
  // 1 GiB has to stay free. The 500 bytes on top are fewer than the document takes, which the
  // limit of 1000 above has shown, so this is refused like exactly 1 GiB.
  settings.freeSpace = [](const std::string&) { return std::optional<std::int64_t>((std::int64_t{1} << 30) + 500); };
  EXPECT_EQ(failure(nzb("nearly.nzb.gz", gz)), room);
  EXPECT_TRUE(workFiles().empty());
  EXPECT_EQ(count("SELECT count(*) FROM downloads"), 2);
}

TEST_F(NZBImporterTest, AnImportInProgressIsSeenByNoList) {
  std::vector<fx::File> files;
  for (int i = 0; i < 3; ++i) files.push_back(fx::file("f" + std::to_string(i), partsOf("p" + std::to_string(i), 2),
                                                       std::nullopt, 10, "g"));
  int checked = 0;
  // Until it ends, an import's download row has the source nzb-importing. The checks run between
  // files, when rows are already in the tables, and the lists must leave that download out.
  settings.afterFileStored = [&](std::int64_t stored) {
    EXPECT_EQ(count("SELECT count(*) FROM download_files"), stored);
    EXPECT_EQ(count("SELECT count(*) FROM downloads WHERE source='nzb-importing' AND state=2"), 1);
    EXPECT_TRUE(store.downloadRows(true).empty());
    EXPECT_TRUE(store.savedRows(10).empty());
    ++checked;
  };
  import(nzb("progress.nzb", fx::xml(std::nullopt, std::nullopt, files, true, false)));
  EXPECT_EQ(checked, 3);
  EXPECT_EQ(store.downloadRows(true).size(), 1u);
}

TEST_F(NZBImporterTest, AFailurePartWayLeavesNothing) {
  // Two good files, then the document breaks.
  std::string document = fx::xml(std::nullopt, std::nullopt,
                                 {fx::file("a", partsOf("a", 2), std::nullopt, 10, "g"),
                                  fx::file("b", partsOf("b", 2), std::nullopt, 10, "g")},
                                 true, false);
  // Puts an unclosed element where the closing tag was, so the parser fails only after two
  // complete files.
  document.replace(document.rfind("</nzb>"), 6, "<file><oops></file>");
  int stored = 0;
  settings.afterFileStored = [&](std::int64_t n) { stored = static_cast<int>(n); };
  // rfind from position 0 tests for a prefix; the line number that follows is left open.
  EXPECT_EQ(failure(nzb("broken.nzb", document)).rfind("This is not an NZB file Veldrian can read: it stops making "
                                                        "sense at line ",
                                                        0),
            0u);
  // Two files had been stored before the error, so the empty tables come from removal and not from
  // an early stop.
  EXPECT_EQ(stored, 2);
  expectNothingStored();
}

TEST_F(NZBImporterTest, CancellingPartWayLeavesNothing) {
  CancelSource cancel;
  settings.afterFileStored = [&](std::int64_t n) {
    if (n == 2) cancel.cancel();
  };
  EXPECT_THROW(import(nzb("c.nzb", threeFiles()), false, cancel.token()), Cancelled);
  expectNothingStored();
}

TEST_F(NZBImporterTest, ARowTakenAwayStopsTheImport) {
  // Another start of the program cleans up unfinished imports.
  settings.afterFileStored = [&](std::int64_t n) {
    // Removes the import's own row from under it after the first file; the import must notice and
    // end with its own error instead of storing on.
    if (n == 1) db.execute("DELETE FROM downloads WHERE source='nzb-importing'");
  };
  EXPECT_EQ(failure(nzb("gone.nzb", threeFiles())),
            "The NZB was not added, because Veldrian was started again while it was being read.");
  EXPECT_EQ(count("SELECT count(*) FROM downloads"), 0);
}

TEST_F(NZBImporterTest, TheQueuePositionOfANewImport) {
  const auto first = import(nzb("q1.nzb", threeFiles()));
  EXPECT_EQ(count("SELECT count(*) FROM downloads WHERE queue_pos IS NULL"), 1);
  db.execute("UPDATE downloads SET queue_pos=10 WHERE id=" + std::to_string(first.downloadID));
  const auto second = import(nzb("q2.nzb", threeFiles()), true);
  // A new import goes one behind the position in use, 10 + 1 = 11; it needs allowDuplicate because
  // the articles are the same.
  EXPECT_EQ(store.downloadRow(second.downloadID)->queueKey, 11);
}

// ---- A process killed in the middle of a large import.

const char* const kChildFolder = "PLIMSA_NZB_IMPORT_CHILD";

// Runs only as the child of the test below: imports the large NZB and stops for good after
// three stored files, waiting to be killed.
TEST(NZBImportKillChild, ImportUntilKilled) {
  const char* dir = std::getenv(kChildFolder);
  if (!dir) GTEST_SKIP() << "runs only as the child of NZBImporterKillTest";
  const std::string folder = dir;
  asio::io_context context;
  Database db(folder + "/plimsa.sqlite");
  NZBImportSettings settings;
  settings.workFolder = folder + "/tmp";
  settings.afterFileStored = [&](std::int64_t files) {
    if (files < 3) return;
    // Written only after the third file is stored: its presence tells the parent that the rows are
    // in place.
    writeFile(folder + "/stored", "3");
    // pause() returns when a signal handler has run, hence the loop; the hook never returns, so
    // the import stays unfinished.
    for (;;) ::pause();
  };
  test::runTask(context, NZBImporter::importFile(db, folder + "/large.nzb", folder + "/Downloads", false, settings));
}

TEST(NZBImporterKillTest, AKilledImportLeavesNoDownload) {
  test::ScratchFolder folder;
  fx::writeLarge(folder.file("large.nzb"), 2000, 50, "Large");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  // Added to the child's list alone, so this process keeps its own environment unchanged.
  env.push_back(std::string(kChildFolder) + "=" + folder.path());
  const pid_t child = test::spawnProcess(
      {test::ownProgram(), "--gtest_filter=NZBImportKillChild.ImportUntilKilled"}, env, folder.file("child.log"));
  // The pid goes to kill() later, where 0 or -1 would address many processes, so the test must end
  // here if the start failed.
  ASSERT_GT(child, 0);
  // Bounded wait for the outside process to reach the middle of its import.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::access(folder.file("stored").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
    // A wait of 0 ms polls: a child that ended early breaks the loop, and the next check prints
    // its log.
    if (test::waitForExit(child, std::chrono::milliseconds(0))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(::access(folder.file("stored").c_str(), F_OK), 0) << test::readWholeFile(folder.file("child.log"));

  // Before it dies its rows are there, marked as an import in progress.
  {
    // A separate connection sees the rows, so they are committed, and the empty tables later need
    // a clean-up rather than a rollback.
    auto reader = openConnection(folder.file("plimsa.sqlite"), SQLITE_OPEN_READONLY);
    Statement s(reader.get(), "SELECT (SELECT count(*) FROM downloads WHERE source='nzb-importing'), (SELECT count(*) "
                              "FROM download_files), (SELECT count(*) FROM downloads WHERE source IS NOT 'nzb-importing')");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.columnInt(0), 1);
    EXPECT_EQ(s.columnInt(1), 3);
    EXPECT_EQ(s.columnInt(2), 0);
  }
  // SIGKILL cannot be caught, so none of the child's own clean-up runs.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  // The child has to be gone before the database is opened again; the status proves that a signal
  // ended it.
  ASSERT_TRUE(test::waitForExit(child, std::chrono::seconds(30), &status));
  EXPECT_TRUE(WIFSIGNALED(status));

  // Opening the database is what clears the unfinished import: the counts are read before a
  // DownloadStore exists.
  Database reopened(folder.file("plimsa.sqlite"));
  EXPECT_EQ(reopened.intValue("SELECT count(*) FROM downloads"), 0);
  EXPECT_EQ(reopened.intValue("SELECT count(*) FROM download_files"), 0);
  EXPECT_EQ(reopened.intValue("SELECT count(*) FROM download_segments"), 0);
  EXPECT_TRUE(DownloadStore(reopened).downloadRows(true).empty());
}

}  // namespace
}  // namespace plimsa
