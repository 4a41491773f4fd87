/*
 * Checks how downloaded files are grouped into archive sets, from the signature in a file's first
 * bytes up to whole folders of volumes. The name tests write small files that only begin like an
 * archive, pass their paths to find and compare the sets that come back: format, name, ordered
 * volumes, and the first missing part. The content tests give archives names that say nothing, so
 * that signatures and volume headers have to do the grouping, and real archives are copied in
 * where those headers matter. Each test builds its files in scratch folders of its own, since find
 * looks at what is on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/post/ArchiveFinder.h"
#include "support/ScratchFolder.h"
#include "tests/core/post/PostFiles.h"

namespace plimsa {
namespace {

using test::Looks;

// Takes ints so that the tables can mix hex values and character literals without a cast on each;
// every value is narrowed to one byte.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(ArchiveFinderTest, SignaturesDecideTheFormat) {
  // The mark starts at byte 257 of the header block. The short buffer ends at 257 + 4 = 261 bytes,
  // one letter before the mark is complete, and so must not count as tar.
  std::vector<std::uint8_t> tarHeader(512, 0);
  std::copy_n("ustar", 5, tarHeader.begin() + 257);
  std::vector<std::uint8_t> shortTar(261, 0);
  std::copy_n("usta", 4, shortTar.begin() + 257);
  // Most accepted signatures have a near miss beside them. The third row is the first without its
  // last byte and gives no format, although the shorter second row is accepted, so a cut-off
  // signature must not fall back to its older relative. The bzip2 rows do the same with nine of
  // ten bytes and with one byte changed.
  const std::vector<std::pair<std::vector<std::uint8_t>, std::optional<ArchiveFormat>>> cases = {
      {bytes({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00}), ArchiveFormat::rar5},
      {bytes({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00}), ArchiveFormat::rar4},
      {bytes({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01}), std::nullopt},
      {bytes({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}), ArchiveFormat::sevenZip},
      {bytes({0x1F, 0x8B, 0x08}), ArchiveFormat::gzip},
      {bytes({0x1F, 0x8B, 0x09, 0x00}), std::nullopt},
      {bytes({0x42, 0x5A, 0x68, 0x39, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59}), ArchiveFormat::bzip2},
      {bytes({0x42, 0x5A, 0x68, 0x39, 0x31, 0x41, 0x59, 0x26, 0x53}), std::nullopt},
      {bytes({0x42, 0x5A, 0x68, 0x39, 0x41, 0x41, 0x59, 0x26, 0x53, 0x59}), std::nullopt},
      {bytes({0x42, 0x5A, 0x68, 0x39, 0x17, 0x72, 0x45, 0x38, 0x50, 0x90}), ArchiveFormat::bzip2},
      {bytes({0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00}), ArchiveFormat::xz},
      {bytes({0x4D, 0x53, 0x43, 0x46, 0x00, 0x00, 0x00, 0x00}), ArchiveFormat::cab},
      {bytes({0x4D, 0x53, 0x43, 0x46, 0x01, 0x00, 0x00, 0x00}), std::nullopt},
      {bytes({'x', 'x', '-', 'l', 'h', '5', '-'}), ArchiveFormat::lha},
      {bytes({'x', 'x', '-', 'l', 'z', 's', '-'}), ArchiveFormat::lha},
      {bytes({'x', 'x', '-', 'l', 'q', '5', '-'}), std::nullopt},
      {tarHeader, ArchiveFormat::tar},
      {shortTar, std::nullopt},
      {bytes({0x50, 0x4B, 0x03, 0x04}), ArchiveFormat::zip},
      {bytes({0x50, 0x4B, 0x05, 0x06}), ArchiveFormat::zip},
      {bytes({0x50, 0x4B, 0x07, 0x08}), ArchiveFormat::zip},
      {bytes({0x50, 0x4B, 0x01, 0x02}), std::nullopt},
      {{}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The explicit span selects the overload that reads bytes in memory; the next test uses the
    // one that takes a path.
    EXPECT_EQ(ArchiveFinder::magic(std::span<const std::uint8_t>(cases[i].first)), cases[i].second) << "case " << i;
  }
}

TEST(ArchiveFinderTest, FileSignaturesNeedFourBytesAndNoLink) {
  test::ScratchFolder folder;
  // Three bytes, one short of the zip signature, so the file cannot be told to be a zip.
  test::writeFile(folder.file("three"), "PK\x03");
  test::writeFile(folder.file("empty"), "");
  test::writeFile(folder.file("real.zip"), test::startLike(Looks::zip));
  // The target is a good zip, as the last check shows, so an empty answer for the link can only
  // come from its being a link.
  std::filesystem::create_symlink(folder.file("real.zip"), folder.file("link.zip"));
  EXPECT_EQ(ArchiveFinder::magic(folder.file("three")), std::nullopt);
  EXPECT_EQ(ArchiveFinder::magic(folder.file("empty")), std::nullopt);
  EXPECT_EQ(ArchiveFinder::magic(folder.file("missing")), std::nullopt);
  EXPECT_EQ(ArchiveFinder::magic(folder.file("link.zip")), std::nullopt);
  EXPECT_EQ(ArchiveFinder::magic(folder.file("real.zip")), ArchiveFormat::zip);
}

TEST(ArchiveFinderTest, NameHelpers) {
  // Leading zeros do not matter to the value, but the length is limited: seven digits are refused,
  // which keeps long digit runs in a name from passing as part or copy numbers.
  EXPECT_EQ(ArchiveFinder::smallNumber("0001"), 1);
  EXPECT_EQ(ArchiveFinder::smallNumber("1234567"), std::nullopt);
  EXPECT_EQ(ArchiveFinder::smallNumber(""), std::nullopt);
  EXPECT_EQ(ArchiveFinder::smallNumber("\xD9\xA1"), std::nullopt);  // an Arabic-Indic digit
  // Only one number is dropped, from the end. It needs a space before the bracket and must be a
  // number that smallNumber accepts, so seven digits stay part of the name. When nothing would be
  // left, as with " (2)", the name is returned unchanged.
  EXPECT_EQ(ArchiveFinder::dropCopyNumber("Holiday (2)"), "Holiday");
  EXPECT_EQ(ArchiveFinder::dropCopyNumber("A (1) (2)"), "A (1)");
  EXPECT_EQ(ArchiveFinder::dropCopyNumber("Holiday(2)"), "Holiday(2)");
  EXPECT_EQ(ArchiveFinder::dropCopyNumber("Holiday (two)"), "Holiday (two)");
  EXPECT_EQ(ArchiveFinder::dropCopyNumber("Holiday (1234567)"), "Holiday (1234567)");
  EXPECT_EQ(ArchiveFinder::dropCopyNumber(" (2)"), " (2)");
}

TEST(ArchiveFinderTest, SingleStreamNames) {
  struct Case {
    std::string name;
    std::string inner;
    std::string base;
  };
  // The inner name is what unpacking yields: .tgz and .TBZ2 turn into .tar, and otherwise the last
  // extension goes. The base name drops the .tar as well, so backup.tar.gz gives backup.tar and
  // then backup. For .tar.gz that would leave nothing, so the base stays the whole name.
  const std::vector<Case> cases = {
      {"backup.tgz", "backup.tar", "backup"}, {"backup.tar.gz", "backup.tar", "backup"},
      {"notes.gz", "notes", "notes"},         {"dump.bin", "dump", "dump"},
      {"Logs.TBZ2", "Logs.tar", "Logs"},      {".tar.gz", ".tar", ".tar.gz"},
  };
  for (const Case& c : cases) {
    // The format is gzip for every row, even Logs.TBZ2, so the names here follow from the file
    // name and not from the format.
    const ArchiveSet set = ArchiveFinder::singleStreamSet(ArchiveFormat::gzip, c.name, {"/x/" + c.name});
    EXPECT_EQ(set.innerName, c.inner) << c.name;
    EXPECT_EQ(set.baseName, c.base) << c.name;
    EXPECT_FALSE(set.sameNumberTwice);
  }
  ArchiveSet empty;
  // A set without volumes has no path to take a folder from, and folder must still answer.
  EXPECT_EQ(empty.folder(), "/");
  EXPECT_EQ(empty.innerName, std::nullopt);
}

struct ArchiveFileCase {
  std::string name;
  // Decides the first bytes written to the file. Rows that leave it out describe files whose
  // content shows no archive, such as later volumes, which only their name can place.
  Looks looks = Looks::plain;
};

// Rows fill this by position, so a row that sets a late field has to write std::nullopt for those
// before it. A new field in the middle would shift the values in the table.
struct WantedSet {
  // Comes from the first piece's content together with the name: Movie.zip.001 that starts like a
  // zip makes a zip set, while Book.epub.001 with the same start stays a plain split, because the
  // joined file is a document. Without the .rar file, r00 and r01 still count as rar4 by their
  // names.
  ArchiveFormat format;
  std::string base;
  // In volume order, whatever the order given. Numbers are compared by value: part01, part02,
  // part003, where a text sort would put part003 first. In a split zip the .zip file is the last
  // piece, after z01 and z02; in old-style rar sets the .rar file is the first, before r00.
  std::vector<std::string> volumes;
  // The name of the file that the pieces make when they are put end to end, as Movie.7z for
  // Movie.7z.001 and .002. Rar parts and z01 pieces have none.
  std::optional<std::string> joined = std::nullopt;
  // The first gap, counted from 1 by position. With r00 and r01 but no .rar it is 1, as the .rar
  // is the first volume. With z01 and z02 but no .zip it is 2 + 1 = 3. Data.000 and Data.002 give
  // 2, since 000 is piece 1 and 001 would be piece 2.
  std::optional<std::int64_t> missing = std::nullopt;
  // Set only for single-stream formats, where the archive holds one file without a listing:
  // Backup.tgz gives Backup.tar.
  std::optional<std::string> inner = std::nullopt;
  // Two files claimed the same place in the set. For numbered parts the one listed later is kept,
  // so part01 (1) replaces part01; for the .zip the one listed first is kept, so Report.zip stays
  // and report.ZIP goes. That is why the row with both copies of a split zip ends with Photos.zip
  // after two pieces numbered (2).
  bool twice = false;
};

struct NameCase {
  // Becomes the test's name, so it must be unique in the table and hold only letters, digits and
  // underscores.
  std::string label;
  std::vector<ArchiveFileCase> files;
  // May be empty. A lone Movie.mkv.001 makes no set, nor do r01 and r02 when both the .rar and r00
  // are gone.
  std::vector<WantedSet> sets;
};

class ArchiveSetsByName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ArchiveSetsByName, GroupTheFilesAsPostersNameThem) {
  const NameCase& c = GetParam();
  test::ScratchFolder folder;
  std::vector<std::string> paths;
  for (const ArchiveFileCase& file : c.files) {
    test::writeFile(folder.file(file.name), test::startLike(file.looks));
    // Paths keep the order of the row, which is how the table shows that find does not depend on
    // receiving volumes sorted.
    paths.push_back(folder.file(file.name));
  }
  std::vector<ArchiveSet> expected;
  for (const WantedSet& wanted : c.sets) {
    ArchiveSet set;
    set.format = wanted.format;
    set.baseName = wanted.base;
    for (const std::string& name : wanted.volumes) set.volumes.push_back(folder.file(name));
    set.joinedName = wanted.joined;
    set.missingPart = wanted.missing;
    set.innerName = wanted.inner;
    set.sameNumberTwice = wanted.twice;
    expected.push_back(set);
  }
  const std::vector<ArchiveSet> found = ArchiveFinder::find(paths);
  // The loop below indexes both lists with one counter, so a different count has to end the test
  // here.
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    // Fields are compared one at a time so that a failure names the field and the set. The copy
    // number is not among them; the ArchiveSetCopy test covers it.
    EXPECT_EQ(found[i].format, expected[i].format) << "set " << i;
    EXPECT_EQ(found[i].baseName, expected[i].baseName) << "set " << i;
    EXPECT_EQ(found[i].volumes, expected[i].volumes) << "set " << i;
    EXPECT_EQ(found[i].joinedName, expected[i].joinedName) << "set " << i;
    EXPECT_EQ(found[i].missingPart, expected[i].missingPart) << "set " << i;
    EXPECT_EQ(found[i].innerName, expected[i].innerName) << "set " << i;
    EXPECT_EQ(found[i].sameNumberTwice, expected[i].sameNumberTwice) << "set " << i;
  }
}

using F = ArchiveFormat;

// The copy number the volumes' names carry, which the set's name leaves out and its folder
// takes: every volume naming, and 1 for names without one.
TEST(ArchiveSetCopy, TheCopyNumberOfTheVolumesNamesIsKept) {
  struct Case {
    const char* what;
    std::vector<ArchiveFileCase> files;
    std::string base;
    std::int64_t copy;
  };
  // The number stands before the last extension, wherever the volume number is: Movie.7z (5).001,
  // but Holiday.part1 (3).rar. In each multi-volume row it is taken out of the base name and
  // returned in copy. A lone 7z has no volume naming to take it from, so Album (4) stays whole and
  // copy is 1.
  const std::vector<Case> cases{
      {"split 7z", {{"Movie.7z (5).001", Looks::sevenZip}, {"Movie.7z (5).002"}}, "Movie", 5},
      {"split 7z, first copy", {{"Movie.7z.001", Looks::sevenZip}, {"Movie.7z.002"}}, "Movie", 1},
      {"rar parts", {{"Holiday.part1 (3).rar", Looks::rar5}, {"Holiday.part2 (3).rar", Looks::rar5}}, "Holiday", 3},
      {"old-style volumes", {{"Holiday (2).rar", Looks::rar4}, {"Holiday (2).r00"}}, "Holiday", 2},
      {"split zip", {{"Photos (12).z01", Looks::zip}, {"Photos (12).zip", Looks::zip}}, "Photos", 12},
      {"a 7z of one volume keeps the number in its name", {{"Album (4).7z", Looks::sevenZip}}, "Album (4)", 1},
  };
  for (const auto& c : cases) {
    test::ScratchFolder folder;
    std::vector<std::string> paths;
    for (const ArchiveFileCase& file : c.files) {
      test::writeFile(folder.file(file.name), test::startLike(file.looks));
      paths.push_back(folder.file(file.name));
    }
    const auto found = ArchiveFinder::find(paths);
    // found[0] is read next, so an empty result must stop the test.
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found[0].baseName, c.base) << c.what;
    EXPECT_EQ(found[0].copy, c.copy) << c.what;
  }
}

// Beyond order and gaps, the table fixes a few choices between sets. Holiday (2).rar loses its
// number but Holiday (2).zip keeps it, because a zip without z01 pieces is an archive of its own.
// Report.zip beside Report.7z gives one set, the 7z. The last row fixes the order of the result:
// the split zip comes first although its file was listed last, and the others follow in the order
// of their first files.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveSetsByName,
    ::testing::Values(
        NameCase{"PartsInOrder",
                 {{"Holiday.part1.rar", Looks::rar5}, {"Holiday.part2.rar", Looks::rar5}, {"Holiday.part3.rar", Looks::rar5}},
                 {{F::rar5, "Holiday", {"Holiday.part1.rar", "Holiday.part2.rar", "Holiday.part3.rar"}}}},
        NameCase{"PartsGivenBackwardsOldFormat",
                 {{"Holiday.part003.rar"}, {"Holiday.part02.rar"}, {"Holiday.part01.rar", Looks::rar4}},
                 {{F::rar4, "Holiday", {"Holiday.part01.rar", "Holiday.part02.rar", "Holiday.part003.rar"}}}},
        NameCase{"PartMissingInTheMiddle",
                 {{"Holiday.part01.rar", Looks::rar5}, {"Holiday.part03.rar", Looks::rar5}},
                 {{F::rar5, "Holiday", {"Holiday.part01.rar", "Holiday.part03.rar"}, std::nullopt, 2}}},
        NameCase{"FirstPartMissing",
                 {{"Holiday.part02.rar", Looks::rar5}, {"Holiday.part03.rar", Looks::rar5}},
                 {{F::rar5, "Holiday", {"Holiday.part02.rar", "Holiday.part03.rar"}, std::nullopt, 1}}},
        NameCase{"SecondCopyOfAPart",
                 {{"Holiday.part01.rar", Looks::rar5}, {"Holiday.part01 (1).rar", Looks::rar5}},
                 {{F::rar5, "Holiday", {"Holiday.part01 (1).rar"}, std::nullopt, std::nullopt, std::nullopt, true}}},
        NameCase{"OldStyleVolumes",
                 {{"Holiday.r01"}, {"Holiday.rar", Looks::rar4}, {"Holiday.r00"}},
                 {{F::rar4, "Holiday", {"Holiday.rar", "Holiday.r00", "Holiday.r01"}}}},
        NameCase{"OldStyleWithoutTheRarFile",
                 {{"Holiday.r00"}, {"Holiday.r01"}},
                 {{F::rar4, "Holiday", {"Holiday.r00", "Holiday.r01"}, std::nullopt, 1}}},
        NameCase{"OldStyleWithoutTheFirstTwo", {{"Holiday.r01"}, {"Holiday.r02"}}, {}},
        NameCase{"CopyNumberOfARarAndAZip",
                 {{"Holiday (2).rar", Looks::rar4}, {"Holiday (2).zip", Looks::zip}},
                 {{F::rar4, "Holiday", {"Holiday (2).rar"}}, {F::zip, "Holiday (2)", {"Holiday (2).zip"}}}},
        NameCase{"PlainSplit",
                 {{"Movie.mkv.001"}, {"Movie.mkv.002"}},
                 {{F::splitPlain, "Movie", {"Movie.mkv.001", "Movie.mkv.002"}, "Movie.mkv"}}},
        NameCase{"PlainSplitOfOnePiece", {{"Movie.mkv.001"}}, {}},
        NameCase{"SplitSevenZip",
                 {{"Movie.7z.001", Looks::sevenZip}, {"Movie.7z.002"}},
                 {{F::sevenZip, "Movie", {"Movie.7z.001", "Movie.7z.002"}, "Movie.7z"}}},
        NameCase{"SplitSevenZipWithoutTheFirst",
                 {{"Movie.7z.002"}, {"Movie.7z.003"}},
                 {{F::sevenZip, "Movie", {"Movie.7z.002", "Movie.7z.003"}, "Movie.7z", 1}}},
        NameCase{"SplitZipFile",
                 {{"Movie.zip.001", Looks::zip}, {"Movie.zip.002"}},
                 {{F::zip, "Movie", {"Movie.zip.001", "Movie.zip.002"}, "Movie.zip"}}},
        NameCase{"SplitDocumentStaysPlain",
                 {{"Book.epub.001", Looks::zip}, {"Book.epub.002"}},
                 {{F::splitPlain, "Book", {"Book.epub.001", "Book.epub.002"}, "Book.epub"}}},
        NameCase{"SplitGzip",
                 {{"x.tar.gz.001", Looks::gzip}, {"x.tar.gz.002"}},
                 {{F::gzip, "x", {"x.tar.gz.001", "x.tar.gz.002"}, "x.tar.gz", std::nullopt, "x.tar"}}},
        NameCase{"NumberedFromZero",
                 {{"Data.000"}, {"Data.001"}},
                 {{F::splitPlain, "Data", {"Data.000", "Data.001"}, "Data"}}},
        NameCase{"NumberedFromZeroWithAGap",
                 {{"Data.000"}, {"Data.002"}},
                 {{F::splitPlain, "Data", {"Data.000", "Data.002"}, "Data", 2}}},
        NameCase{"SplitZip",
                 {{"Photos.z01", Looks::zip}, {"Photos.z02"}, {"Photos.zip", Looks::zip}},
                 {{F::zip, "Photos", {"Photos.z01", "Photos.z02", "Photos.zip"}}}},
        NameCase{"SplitZipGivenBackwards",
                 {{"Photos.zip", Looks::zip}, {"Photos.z02"}, {"Photos.z01", Looks::zip}},
                 {{F::zip, "Photos", {"Photos.z01", "Photos.z02", "Photos.zip"}}}},
        NameCase{"SplitZipWithoutItsEnd",
                 {{"Photos.z01", Looks::zip}, {"Photos.z02"}},
                 {{F::zip, "Photos", {"Photos.z01", "Photos.z02"}, std::nullopt, 3}}},
        NameCase{"SplitZipWithAZeroPiece",
                 {{"Photos.z00"}, {"Photos.z01", Looks::zip}, {"Photos.z02"}, {"Photos.zip", Looks::zip}},
                 {{F::zip, "Photos", {"Photos.z00", "Photos.z01", "Photos.z02", "Photos.zip"}, std::nullopt, 1}}},
        NameCase{"Tarball",
                 {{"Backup.tgz", Looks::gzip}, {"Backup.tar"}},
                 {{F::gzip, "Backup", {"Backup.tgz"}, std::nullopt, std::nullopt, "Backup.tar"}}},
        NameCase{"SameZipTwiceInOtherCase",
                 {{"Report.zip", Looks::zip}, {"report.ZIP", Looks::zip}},
                 {{F::zip, "Report", {"Report.zip"}, std::nullopt, std::nullopt, std::nullopt, true}}},
        NameCase{"ZipAndSevenZipOfOneName",
                 {{"Report.zip", Looks::zip}, {"Report.7z", Looks::sevenZip}},
                 {{F::sevenZip, "Report", {"Report.7z"}, std::nullopt, std::nullopt, std::nullopt, true}}},
        NameCase{"NamesWithoutExtension", {{"README"}, {".hidden"}}, {}},
        // A second copy of a set, its names numbered as a download names a file whose name is
        // taken ("name (2).ext"), groups as the first copy does, alone or beside it.
        NameCase{"SecondCopyOfASplitZip",
                 {{"Broken.Set.Two (2).z01", Looks::zip}, {"Broken.Set.Two (2).z02"}, {"Broken.Set.Two (2).z03"},
                  {"Broken.Set.Two (2).zip", Looks::zip}},
                 {{F::zip, "Broken.Set.Two",
                   {"Broken.Set.Two (2).z01", "Broken.Set.Two (2).z02", "Broken.Set.Two (2).z03", "Broken.Set.Two (2).zip"}}}},
        NameCase{"SecondCopyOfASplitZipEndFirst",
                 {{"Broken.Set.Two (2).zip", Looks::zip}, {"Broken.Set.Two (2).z02"}, {"Broken.Set.Two (2).z01", Looks::zip}},
                 {{F::zip, "Broken.Set.Two", {"Broken.Set.Two (2).z01", "Broken.Set.Two (2).z02", "Broken.Set.Two (2).zip"}}}},
        NameCase{"BothCopiesOfASplitZip",
                 {{"Photos.z01", Looks::zip}, {"Photos.z02"}, {"Photos.zip", Looks::zip},
                  {"Photos (2).z01", Looks::zip}, {"Photos (2).z02"}, {"Photos (2).zip", Looks::zip}},
                 {{F::zip, "Photos", {"Photos (2).z01", "Photos (2).z02", "Photos.zip"}, std::nullopt, std::nullopt,
                   std::nullopt, true}}},
        NameCase{"SecondCopyOfASplitSevenZip",
                 {{"Movie.7z (2).001", Looks::sevenZip}, {"Movie.7z (2).002"}},
                 {{F::sevenZip, "Movie", {"Movie.7z (2).001", "Movie.7z (2).002"}, "Movie.7z"}}},
        NameCase{"BothCopiesOfASplitSevenZip",
                 {{"Movie.7z.001", Looks::sevenZip}, {"Movie.7z.002"}, {"Movie.7z (2).001", Looks::sevenZip},
                  {"Movie.7z (2).002"}},
                 {{F::sevenZip, "Movie", {"Movie.7z (2).001", "Movie.7z (2).002"}, "Movie.7z", std::nullopt, std::nullopt,
                   true}}},
        NameCase{"SecondCopyOfRarParts",
                 {{"Holiday.part1 (2).rar", Looks::rar5}, {"Holiday.part2 (2).rar", Looks::rar5}},
                 {{F::rar5, "Holiday", {"Holiday.part1 (2).rar", "Holiday.part2 (2).rar"}}}},
        NameCase{"BothCopiesOfRarParts",
                 {{"Holiday.part1.rar", Looks::rar5}, {"Holiday.part2.rar", Looks::rar5},
                  {"Holiday.part1 (2).rar", Looks::rar5}, {"Holiday.part2 (2).rar", Looks::rar5}},
                 {{F::rar5, "Holiday", {"Holiday.part1 (2).rar", "Holiday.part2 (2).rar"}, std::nullopt, std::nullopt,
                   std::nullopt, true}}},
        NameCase{"SecondCopyOfOldStyleVolumes",
                 {{"Holiday (2).r00"}, {"Holiday (2).rar", Looks::rar4}, {"Holiday (2).r01"}},
                 {{F::rar4, "Holiday", {"Holiday (2).rar", "Holiday (2).r00", "Holiday (2).r01"}}}},
        NameCase{"BothCopiesOfOldStyleVolumes",
                 {{"Holiday.rar", Looks::rar4}, {"Holiday.r00"}, {"Holiday (2).rar", Looks::rar4}, {"Holiday (2).r00"}},
                 {{F::rar4, "Holiday", {"Holiday (2).rar", "Holiday (2).r00"}, std::nullopt, std::nullopt, std::nullopt,
                   true}}},
        NameCase{"ACopyOfAZipWithoutPiecesStaysItsOwnArchive",
                 {{"Photos.z01", Looks::zip}, {"Photos.zip", Looks::zip}, {"Album (2).zip", Looks::zip}},
                 {{F::zip, "Photos", {"Photos.z01", "Photos.zip"}}, {F::zip, "Album (2)", {"Album (2).zip"}}}},
        NameCase{"SplitZipsFirstThenByFirstFile",
                 {{"Movie.mkv.001"}, {"Movie.mkv.002"}, {"Show.part1.rar", Looks::rar5}, {"Photos.z01", Looks::zip}},
                 {{F::zip, "Photos", {"Photos.z01"}, std::nullopt, 2},
                  {F::splitPlain, "Movie", {"Movie.mkv.001", "Movie.mkv.002"}, "Movie.mkv"},
                  {F::rar5, "Show", {"Show.part1.rar"}}}}),
    [](const auto& info) { return info.param.label; });

TEST(ArchiveFinderTest, FilesInDifferentFoldersNeverShareASet) {
  test::ScratchFolder scratch;
  std::filesystem::create_directory(scratch.file("a"));
  std::filesystem::create_directory(scratch.file("b"));
  test::writeFile(scratch.file("a/Show.part1.rar"), test::startLike(Looks::rar5));
  test::writeFile(scratch.file("b/Show.part2.rar"), test::startLike(Looks::rar5));
  const auto sets = ArchiveFinder::find({scratch.file("a/Show.part1.rar"), scratch.file("b/Show.part2.rar")});
  ASSERT_EQ(sets.size(), 2u);
  // Part 1 alone shows no gap, as nothing in its name says that more parts follow.
  EXPECT_EQ(sets[0].missingPart, std::nullopt);
  // Part 2 lacks its part 1 even though that file is in the same call, which shows that the folder
  // counts in the grouping.
  EXPECT_EQ(sets[1].missingPart, 1);
  EXPECT_EQ(sets[1].folder(), scratch.file("b"));
}

TEST(ArchiveFinderTest, ContentFindsExtensionlessArchives) {
  test::ScratchFolder folder;
  test::writeFile(folder.file("backup"), test::startLike(Looks::sevenZip));
  test::writeFile(folder.file(".backup"), test::startLike(Looks::sevenZip));
  test::writeFile(folder.file("backup.bin"), test::startLike(Looks::sevenZip));
  test::writeFile(folder.file("stream"), test::startLike(Looks::gzip));
  // The same archive makes a set under the name a.bin in a later test, so here it is the extension
  // that rules it out. A program, a comic book or recovery data may well hold rar data without
  // being something to unpack.
  test::copyFile(test::fixture("rar5-stored.rar"), folder.file("setup.exe"));
  test::copyFile(test::fixture("rar5-stored.rar"), folder.file("comic.cbr"));
  test::copyFile(test::fixture("rar5-stored.rar"), folder.file("index.par2"));
  test::copyFile(test::fixture("rar5-stored.rar"), folder.file("data.rev"));
  const auto sets = ArchiveFinder::find({folder.file("backup"), folder.file(".backup"), folder.file("backup.bin"),
                                         folder.file("stream"), folder.file("setup.exe"), folder.file("comic.cbr"),
                                         folder.file("index.par2"), folder.file("data.rev")});
  // Only backup is left. The hidden file yields nothing, nor does a gzip stream whose name has no
  // extension, since its content alone is not enough.
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].format, ArchiveFormat::sevenZip);
  // The added word keeps the set's name apart from the file's own, which here has no extension to
  // lose.
  EXPECT_EQ(sets[0].baseName, "backup unpacked");
  EXPECT_EQ(sets[0].volumes, std::vector<std::string>{folder.file("backup")});
}

TEST(ArchiveFinderTest, ContentOrdersRarVolumesByTheirHeaders) {
  test::ScratchFolder folder;
  // Obfuscated names whose order says nothing: the headers number the volumes.
  test::copyFile(test::fixture("rar5-multiarchive.part02.rar"), folder.file("disk-a"));
  test::copyFile(test::fixture("rar5-multiarchive.part01.rar"), folder.file("disk-b"));
  const auto sets = ArchiveFinder::find({folder.file("disk-a"), folder.file("disk-b")});
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].format, ArchiveFormat::rar5);
  // The name comes from the first volume by header, disk-b, and not from the first path given.
  EXPECT_EQ(sets[0].baseName, "disk-b unpacked");
  EXPECT_EQ(sets[0].volumes, (std::vector<std::string>{folder.file("disk-b"), folder.file("disk-a")}));
}

TEST(ArchiveFinderTest, ContentGivesSeparateRarArchivesOneSetEach) {
  test::ScratchFolder folder;
  test::copyFile(test::fixture("rar4-basic.rar"), folder.file("b.dat"));
  test::copyFile(test::fixture("rar5-stored.rar"), folder.file("a.bin"));
  const auto sets = ArchiveFinder::find({folder.file("b.dat"), folder.file("a.bin")});
  // Both are whole archives, so they must not be joined as volumes of one set. They were given as
  // b.dat, a.bin and come back sorted by file name.
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].volumes, std::vector<std::string>{folder.file("a.bin")});
  EXPECT_EQ(sets[0].format, ArchiveFormat::rar5);
  EXPECT_EQ(sets[0].baseName, "a unpacked");
  EXPECT_EQ(sets[1].volumes, std::vector<std::string>{folder.file("b.dat")});
  EXPECT_EQ(sets[1].format, ArchiveFormat::rar4);
}

TEST(ArchiveFinderTest, ContentLeavesIncompleteRarRunsAlone) {
  // The first run has a gap after part 1 and the second has no part 1. The third puts a single
  // archive beside parts 1 and 2, which make a set when they are alone, as an earlier test shows.
  // Even then nothing is returned, not even for the single archive: when headers do not form a
  // clear picture, the files are left alone rather than guessed at.
  const std::vector<std::vector<std::string>> runs = {
      {"rar5-multiarchive.part01.rar", "rar5-multiarchive.part03.rar"},
      {"rar5-multiarchive.part02.rar", "rar5-multiarchive.part03.rar"},
      {"rar5-multiarchive.part01.rar", "rar5-stored.rar", "rar5-multiarchive.part02.rar"},
  };
  for (const auto& run : runs) {
    test::ScratchFolder folder;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < run.size(); ++i) {
      // Without an extension or part number the files cannot be grouped by name, so the result
      // rests on the headers.
      const std::string path = folder.file("blob" + std::to_string(i));
      test::copyFile(test::fixture(run[i]), path);
      paths.push_back(path);
    }
    // Unlike sets found by name, an incomplete run is not returned with a missing part; there is
    // no set.
    EXPECT_TRUE(ArchiveFinder::find(paths).empty()) << run.front() << " + " << run.back();
  }
}

TEST(ArchiveFinderTest, ContentSetsFollowNameSetsAndComeFolderByFolder) {
  test::ScratchFolder scratch;
  std::filesystem::create_directory(scratch.file("z"));
  std::filesystem::create_directory(scratch.file("a"));
  test::copyFile(test::fixture("rar5-stored.rar"), scratch.file("z/one"));
  test::copyFile(test::fixture("rar5-stored.rar"), scratch.file("a/two"));
  test::writeFile(scratch.file("z/seven"), test::startLike(Looks::sevenZip));
  test::writeFile(scratch.file("z/Show.zip"), test::startLike(Looks::zip));
  // The rar file in z is given before the one in a, so the result cannot simply follow the input
  // order.
  const auto sets = ArchiveFinder::find(
      {scratch.file("z/one"), scratch.file("a/two"), scratch.file("z/seven"), scratch.file("z/Show.zip")});
  ASSERT_EQ(sets.size(), 4u);
  // Show.zip was given last but is found by name, and sets found by name come before those found
  // by content.
  EXPECT_EQ(sets[0].baseName, "Show");
  // The 7z comes before both rar archives, although its folder z sorts after a. The two rar sets
  // then follow by folder: a/two, then z/one.
  EXPECT_EQ(sets[1].baseName, "seven unpacked");
  EXPECT_EQ(sets[2].baseName, "two unpacked");
  EXPECT_EQ(sets[3].baseName, "one unpacked");
}

}  // namespace
}  // namespace plimsa
