// The output folder writer: names made safe, nothing outside the folder, nothing followed or
// replaced, and the volume reader over several files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/UserMask.h"
#include "unpack/AnswerPipe.h"
#include "unpack/HelperRun.h"
#include "unpack/Output.h"
#include "unpack/Volumes.h"

namespace plimsa::unpack::test {
namespace {

using plimsa::test::ScratchFolder;

// Turns the bool and the out-parameter of Output::place into one value, so that a refused name
// compares equal to nullopt and an accepted one to its components.
std::optional<std::vector<std::string>> placed(const std::string& name) {
  std::vector<std::string> parts;
  if (!Output::place(name, parts)) return std::nullopt;
  return parts;
}

TEST(Output, PlacesNamesInsideTheFolder) {
  using Parts = std::vector<std::string>;
  // A leading slash or drive is dropped, not refused, and the rest is placed below the folder.
  // Backslashes separate components just as slashes do.
  EXPECT_EQ(placed("/abs/dir/f"), (Parts{"abs", "dir", "f"}));
  EXPECT_EQ(placed("C:\\dir\\f.txt"), (Parts{"dir", "f.txt"}));
  EXPECT_EQ(placed("C:f"), (Parts{"f"}));
  EXPECT_EQ(placed("./a//b/./c"), (Parts{"a", "b", "c"}));
  // The literal is split because a hex escape takes in every hex digit that follows, and 'b' is
  // one. The byte 0xFF cannot occur in UTF-8 and becomes an underscore.
  EXPECT_EQ(placed("a\xFF" "b"), (Parts{"a_b"}));
  EXPECT_EQ(placed("1:x"), (Parts{"1:x"}));  // not a drive letter
  // Any ".." refuses the name, even in "a/b/..", which would resolve to a place inside. Names with
  // no component left, such as "/" or "C:", are refused too.
  for (const char* outside : {"../x", "a/../b", "a/b/..", "", ".", "/", "//", "C:", "..\\x"}) {
    EXPECT_EQ(placed(outside), std::nullopt) << outside;
  }
  // The explicit length keeps the zero byte in the string; built from the literal alone it would
  // end after "a" and be accepted.
  EXPECT_EQ(placed(std::string("a\0b", 3)), std::nullopt);
}

TEST(Output, AtMostOneHundredComponents) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += "d/";
  EXPECT_EQ(placed(name + "f"), std::nullopt);
  // `name` holds 100 folders, so adding "f" makes 101 components. Dropping the first "d/" leaves
  // 99 folders and the file, exactly the limit.
  EXPECT_EQ(placed(name.substr(2) + "f")->size(), 100u);
}

TEST(Output, LongComponentsAreCutKeepingAShortExtension) {
  const std::string letters(296, 'a');
  // 300 bytes come down to 240: the four of ".txt" are kept and the stem gets the other 236.
  EXPECT_EQ(placed(letters + ".txt")->front(), std::string(236, 'a') + ".txt");
  // The tail is 21 bytes with its dot, too long to count as an extension, so the name is simply
  // cut at 240 bytes, before the dot is reached.
  const std::string longTail = std::string(279, 'b') + "." + std::string(20, 'c');
  EXPECT_EQ(placed(longTail)->front(), longTail.substr(0, 240));
  // "é" is two bytes: a cut through it drops the whole character.
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
  const std::string cut = placed(accents)->front();
  // 240 is even, so the cut falls between two characters and keeps 120 of them. With the "x" in
  // front it would split one, which leaves 1 + 119 * 2 = 239 bytes.
  EXPECT_EQ(cut.size(), 240u);
  std::string odd = "x" + accents;
  EXPECT_EQ(placed(odd)->front().size(), 239u);
  // An extension of up to 16 bytes, its dot included, is kept; one of 17 is not.
  for (const std::size_t length : {16u, 17u}) {
    const std::string extension = "." + std::string(length - 1, 'e');
    const std::string name = std::string(300, 'n') + extension;
    const std::string expected = length <= 16 ? std::string(240 - length, 'n') + extension : name.substr(0, 240);
    EXPECT_EQ(placed(name)->front(), expected) << length;
  }
}

class OutputFolder : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  // Initialised from `scratch`, so it has to be declared after it.
  std::string out = scratch.file("out");
  AnswerPipe answers;
  void SetUp() override { std::filesystem::create_directory(out); }
  // Takes one entry through begin, write and end as a reader would, stopping if the name is
  // refused. `ok` false marks the entry as damaged, and the closing 0 means that no time is known.
  void writeEntry(Output& output, const std::string& name, const std::string& data, bool ok = true) {
    if (output.begin(name)) {
      EXPECT_TRUE(output.write(data.data(), data.size()));
      output.end(ok, 0);
    }
  }
};

TEST_F(OutputFolder, NumbersNamesThatAreTaken) {
  Output output(out);
  for (int i = 0; i < 3; ++i) writeEntry(output, "f.txt", std::to_string(i));
  for (int i = 0; i < 2; ++i) writeEntry(output, ".profile", std::to_string(i));
  for (int i = 0; i < 2; ++i) writeEntry(output, "a.tar.gz", std::to_string(i));
  // The number goes before the last dot, hence "a.tar (2).gz", but a dot at the start of a name
  // begins no extension, hence ".profile (2)". The list is in byte order, where a space sorts
  // before a dot.
  EXPECT_EQ(filesBelow(out), (std::vector<std::pair<std::string, std::string>>{
                                 {".profile", "0"}, {".profile (2)", "1"}, {"a.tar (2).gz", "1"}, {"a.tar.gz", "0"},
                                 {"f (2).txt", "1"}, {"f (3).txt", "2"}, {"f.txt", "0"}}));
  EXPECT_EQ(output.written(), 7);
  EXPECT_TRUE(answers.lines().empty());
}

TEST_F(OutputFolder, NeverFollowsOrReplacesALink) {
  const std::string elsewhere = scratch.file("elsewhere");
  std::filesystem::create_directory(elsewhere);
  // The link dangles, as its target is never made. A check that follows links would take the name
  // as free, and creating the file through it would make elsewhere/target.
  std::filesystem::create_symlink(elsewhere + "/target", out + "/f.txt");
  std::filesystem::create_directory_symlink(elsewhere, out + "/dir");
  Output output(out);
  writeEntry(output, "f.txt", "entry");
  // A file whose name is taken gets a number, but a link in the place of a folder does not: the
  // entry is left out as a clash and counted by left().
  writeEntry(output, "dir/g.txt", "through the link");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_TRUE(std::filesystem::is_symlink(out + "/f.txt"));
  EXPECT_EQ(readFile(out + "/f (2).txt"), "entry");
  EXPECT_EQ(answers.lines(), std::vector<std::string>{line("skip", "clash", "dir/g.txt")});
  EXPECT_EQ(output.left(), 1);
}

TEST_F(OutputFolder, ReportsNamesLeadingOutside) {
  Output output(out);
  EXPECT_FALSE(output.begin("../x"));
  // The reader's writes for a refused entry are dropped.
  EXPECT_TRUE(output.write("data", 4));
  output.end(true, 0);
  output.folder("../y");
  // A single line for two refused names: folder() drops "../y" silently, and end() after a refused
  // begin() adds neither a line nor a count.
  EXPECT_EQ(answers.lines(), std::vector<std::string>{line("skip", "outside", "../x")});
  EXPECT_EQ(output.written(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(out));
  EXPECT_FALSE(std::filesystem::exists(scratch.file("y")));
}

TEST_F(OutputFolder, AFileInTheWayOfAFolderIsAClash) {
  Output output(out);
  writeEntry(output, "a", "file");
  // "a" is already a file, so no folder can be made there. The entry is skipped and not moved to a
  // numbered folder.
  writeEntry(output, "a/b", "under a file");
  EXPECT_EQ(answers.lines(), std::vector<std::string>{line("skip", "clash", "a/b")});
}

TEST_F(OutputFolder, BadEntriesAreRemovedAndReported) {
  Output output(out);
  writeEntry(output, "dir/broken", "partial", false);
  ASSERT_TRUE(output.begin("open"));
  EXPECT_TRUE(output.write("x", 1));
  ASSERT_TRUE(output.begin("next"));  // the unfinished one goes, without a line
  // Drops the open entry "next" in the same silent way. So just one bad line and a bad count of 1
  // remain, both from the entry that ended with `ok` false.
  output.abandon();
  EXPECT_EQ(answers.lines(), std::vector<std::string>{line("bad", "", "dir/broken")});
  EXPECT_EQ(output.bad(), 1);
  EXPECT_EQ(output.written(), 0);
  EXPECT_TRUE(filesBelow(out).empty());
  // Only the damaged file is removed; the folder made for it stays.
  EXPECT_TRUE(std::filesystem::is_directory(out + "/dir"));
}

TEST_F(OutputFolder, FilesAndFoldersAreTheUsersAloneAndTimesAreKept) {
  const mode_t before = ::umask(077);
  Output output(out);
  output.folder("d/e/");
  ASSERT_TRUE(output.begin("d/dated"));
  output.end(true, 1'000'000'000);
  ASSERT_TRUE(output.begin("d/undated"));
  output.end(true, 0);
  ::umask(before);
  struct stat st {};
  ASSERT_EQ(::stat((out + "/d/e").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((out + "/d/dated").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_mtime, 1'000'000'000);
  ASSERT_EQ(::stat((out + "/d/undated").c_str(), &st), 0);
  // A time of 0 is not stored as such, which would set st_mtime to 0; the file keeps the time at
  // which it was written.
  EXPECT_GT(st.st_mtime, 1'600'000'000);
}

// A file is private while it is written; whole, it and its folders are the user's ordinary
// ones: 0666 and 0777 less the umask.
TEST_F(OutputFolder, WholeFilesAndFoldersTakeTheModesTheUmaskGives) {
  struct Case {
    mode_t umask, file, folder;
  };
  // For example, 027 takes write from the group and everything from others: 0666 becomes 0640 and
  // 0777 becomes 0750.
  const Case cases[] = {{022, 0644, 0755}, {027, 0640, 0750}, {002, 0664, 0775}, {077, 0600, 0700}};
  // Uses EXPECT because ASSERT returns without a value, which a function that returns a mode
  // cannot do. The mask 07777 also brings any set-user-ID, set-group-ID or sticky bit into the
  // comparison.
  const auto modeOf = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    // All rounds share one output folder, so each needs its own top folder; a folder left by an
    // earlier round would still have that round's mode.
    const std::string top = "r" + std::to_string(++round);
    // Declared before the Output, so the mask is in force when the Output is constructed and until
    // after it is destroyed.
    const plimsa::test::UserMask mask(c.umask);
    Output output(out);
    output.folder(top + "/made/");
    ASSERT_TRUE(output.begin(top + "/inner/file.txt"));
    ASSERT_TRUE(output.write("data", 4));
    // Checked between write() and end(): the wider mode may appear only once the entry has ended
    // well.
    EXPECT_EQ(modeOf(out + "/" + top + "/inner/file.txt"), 0600u);
    output.end(true, 0);
    EXPECT_EQ(modeOf(out + "/" + top + "/inner/file.txt"), c.file);
    EXPECT_EQ(modeOf(out + "/" + top + "/inner"), c.folder);
    EXPECT_EQ(modeOf(out + "/" + top + "/made"), c.folder);
    EXPECT_EQ(modeOf(out + "/" + top), c.folder);
  }
}

TEST_F(OutputFolder, RunsOfZerosBecomeHolesWithTheSameBytes) {
  Output output(out);
  const std::string zeros(1 << 20, '\0');
  ASSERT_TRUE(output.begin("sparse"));
  EXPECT_TRUE(output.write("head", 4));
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(output.write(zeros.data(), zeros.size()));
  EXPECT_TRUE(output.write("tail", 4));
  EXPECT_TRUE(output.write(zeros.data(), zeros.size()));  // ends in a hole
  output.end(true, 0);
  struct stat st {};
  ASSERT_EQ(::stat((out + "/sparse").c_str(), &st), 0);
  // The two words give 8 bytes and the zeros 8 + 1 MiB, 9,437,192 in all. Skipping the last run
  // without setting the file's length would leave it a mebibyte short.
  EXPECT_EQ(st.st_size, 8 + 9 * (1 << 20));
  const std::string bytes = readFile(out + "/sparse");
  EXPECT_EQ(bytes, "head" + std::string(8 << 20, '\0') + "tail" + zeros);
}

TEST_F(OutputFolder, AHoleCountsInTheFilesSizeAsSoonAsItIsWritten) {
  // The application stops an extraction by the size of what it wrote; zeros that only moved
  // the write position would leave the file at its old size until its end.
  Output output(out);
  const std::string zeros(1 << 20, '\0');
  ASSERT_TRUE(output.begin("zeros"));
  EXPECT_TRUE(output.write("head", 4));
  struct stat st {};
  for (int i = 1; i <= 4; ++i) {
    EXPECT_TRUE(output.write(zeros.data(), zeros.size()));
    ASSERT_EQ(::stat((out + "/zeros").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4 + i * (1 << 20)) << i;
  }
  // st_blocks counts units of 512 bytes. `st` still holds the last round, where the file is over 4
  // MiB long but must take up less than 1 MiB on disk.
  EXPECT_LT(st.st_blocks * 512, 1 << 20);  // and the zeros are still holes
  output.end(true, 0);
  EXPECT_EQ(readFile(out + "/zeros"), "head" + std::string(4 << 20, '\0'));
}

TEST(Volumes, ReadAcrossTheBoundaryOfTwoFiles) {
  ScratchFolder scratch;
  writeFile(scratch.file("1"), "abc");
  writeFile(scratch.file("2"), "");
  writeFile(scratch.file("3"), "defg");
  Volumes volumes;
  ASSERT_TRUE(volumes.open({scratch.file("1"), scratch.file("2"), scratch.file("3")}));
  EXPECT_EQ(volumes.total(), 7u);
  char buffer[16] = {};
  // Starts at the second byte of the first file, passes over the empty one and takes three bytes
  // from the last.
  EXPECT_EQ(volumes.read(1, buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "bcdef");
  // Only two bytes are left from offset 5, so the read comes back short. At the very end it
  // returns 0, which is not an error.
  EXPECT_EQ(volumes.read(5, buffer, 16), 2);
  EXPECT_EQ(std::string(buffer, 2), "fg");
  EXPECT_EQ(volumes.read(7, buffer, 16), 0);
  EXPECT_EQ(volumes.read(0, buffer, 0), 0);
}

TEST(Volumes, EveryPathMustBeARegularFile) {
  ScratchFolder scratch;
  writeFile(scratch.file("1"), "abc");
  // An empty list is refused as well, and one bad path is enough to refuse a list whose first path
  // is good.
  EXPECT_FALSE(Volumes().open({}));
  EXPECT_FALSE(Volumes().open({scratch.file("1"), scratch.file("missing")}));
  EXPECT_FALSE(Volumes().open({scratch.file("1"), scratch.path()}));
}

}  // namespace
}  // namespace plimsa::unpack::test
