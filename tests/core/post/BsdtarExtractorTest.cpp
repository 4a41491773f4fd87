/*
 * Checks how archives are listed and extracted through the bsdtar program, first by giving literal
 * text to static helpers, then by running the real archiver on archives in a scratch folder. The
 * helpers turn listings into entries, device and pipe names into leave-out patterns, sets and
 * patterns into command lines, and error text into an ExtractError. The tests with real archives
 * run each task to its end with runTask and only then look at the files on disk. They need an
 * installed bsdtar, and those that build their own archives also need python3 in /usr/bin.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/post/BsdtarExtractor.h"
#include "support/ChildProcess.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"
#include "tests/core/post/PostFiles.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

using test::setOf;

// Returns void because ASSERT_EQ can only be used in a void function. A failed assertion leaves
// this helper but not the test that called it, so callers wrap the call in
// ASSERT_NO_FATAL_FAILURE.
void makeZip(const std::string& folder, const std::string& name) {
  ASSERT_EQ(test::runProcess({"/usr/bin/python3", "-c",
                              "import sys, zipfile\n"
                              "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                              "  z.writestr('one.txt', 'first file ' * 50)\n"
                              "  z.writestr('dir/two name.txt', 'second')\n",
                              folder + "/" + name},
                             {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"}, folder + "/python.log"),
            0);
}

TEST(BsdtarExtractorTest, ListingLinesAsTheyRead) {
  // The last field tells links apart: lines starting with l or h give true, plain files and
  // folders false. A link keeps its arrow and target as part of the name, the date may end in a
  // time or a year, and blanks inside a name survive because the name is the rest of the line, not
  // one more column.
  const auto entries = BsdtarExtractor::parseListing(
      "-rw-r--r--  0 0      0          12 Dec 14 10:00 a.txt\n"
      "\n"
      "lrwxrwxrwx  0 0      0           0 Dec 14 10:00 link -> a.txt\n"
      "hrw-r--r--  0 0      0           0 Dec 14  2020 two  blanks kept\n"
      "drwxr-xr-x  0 0      0           0 Dec 14 10:00 dir/\n");
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(*entries, (std::vector<ArchiveEntry>{{"a.txt", 12, false},
                                                 {"link -> a.txt", 0, true},
                                                 {"two  blanks kept", 0, true},
                                                 {"dir/", 0, false}}));
  EXPECT_EQ(BsdtarExtractor::parseListing(""), std::vector<ArchiveEntry>{});
  // The largest size accepted is 2^50 bytes, 1125899906842624; one byte more is refused, as are a
  // negative size and a number with a letter behind it.
  const std::vector<std::pair<std::string, bool>> sizes = {
      {"1125899906842624", true}, {"1125899906842625", false}, {"-1", false}, {"12k", false}};
  for (const auto& [size, ok] : sizes) {
    EXPECT_EQ(BsdtarExtractor::parseListing("-rw-r--r-- 0 0 0 " + size + " Dec 14 10:00 x").has_value(), ok) << size;
  }
  // A line without a name refuses the listing, and one broken line also discards the good entries
  // before it, so a caller never gets a partial list.
  EXPECT_EQ(BsdtarExtractor::parseListing("-rw-r--r-- 0 0 0 12 Dec 14 10:00\n"), std::nullopt);
  EXPECT_EQ(BsdtarExtractor::parseListing("-rw-r--r-- 0 0 0 12 Dec 14 10:00 fine\nbroken\n"), std::nullopt);
}

// Only lines starting with c, b or p are reported. Names come back as raw bytes: the listing's
// \303\251 turns into the two bytes C3 A9, and a blank at the end of a name stays. That exactness
// matters because a leave-out pattern has to match the stored name.
TEST(BsdtarExtractorTest, TheListingNamesItsDevicesAndPipesAsStored) {
  // As `bsdtar -t -v -P --numeric-owner` writes them: a device's size is its numbers.
  EXPECT_EQ(BsdtarExtractor::specialEntries("crw-r--r--  0 0      0         1,3 Jan  1  1970 null\n"
                                            "brw-r--r--  0 0      0         8,1 Jan  1  1970 /abs  dev\n"
                                            "prw-r--r--  0 0      0           0 Jan  1 10:00 d/p\\303\\251\\n\\\\x\n"
                                            "-rw-r--r--  0 0      0           4 Jan  1  1970 fine\n"
                                            "\n"
                                            "lrw-r--r--  0 0      0           0 Jan  1  1970 passwd -> /etc/passwd\n"
                                            "hrw-r--r--  0 0      0           0 Jan  1  1970 hl link to null\n"
                                            "drwxr-xr-x  0 0      0           0 Jan  1  1970 d/\n"
                                            "crw-r--r--  0 0      0         0,0 Jan  1  1970 \\a\\b\\f\\r\\t\\v\\001 "),
            (std::vector<std::string>{"null", "/abs  dev", "d/p\xC3\xA9\n\\x", "\a\b\f\r\t\v\x01 "}));
  // An empty listing yields an empty list, which differs from nullopt: the first means there is
  // nothing to leave out, the second that the listing could not be read.
  EXPECT_EQ(BsdtarExtractor::specialEntries(""), std::vector<std::string>{});
  // A line that is no entry, or an escape that reads as none, makes the whole listing unread.
  for (const std::string bad : {"crw-r--r-- 0 0 0 1,3 Jan 1 1970\n", "fine\n", "crw-r--r-- 0 0 0 1,3 Jan 1 1970 a\\\n",
                                "crw-r--r-- 0 0 0 1,3 Jan 1 1970 a\\q\n", "crw-r--r-- 0 0 0 1,3 Jan 1 1970 a\\38\n",
                                "crw-r--r-- 0 0 0 1,3 Jan 1 1970 a\\000\n", "crw-r--r-- 0 0 0 1,3 Jan 1 1970 a\\40\n"}) {
    EXPECT_EQ(BsdtarExtractor::specialEntries(bad), std::nullopt) << bad;
  }
}

TEST(BsdtarExtractorTest, ALeaveOutPatternMatchesTheWholeNameOnly) {
  // The delimiter is a character the name does not contain: | for null, # for x|y, and byte 01
  // once the name uses up the punctuation. When the name holds the control characters as well, no
  // delimiter is left and the answer is nullopt. Characters special in a basic regular expression
  // get a backslash, and ^ and $ tie the pattern to the whole name. The replacement is empty,
  // which makes bsdtar skip the entry; H and S keep the substitution away from hard link and
  // symbolic link targets.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"null", "|^null$||HS"},
      {"a.[b]*c^d$e\\f", "|^a\\.\\[b]\\*c\\^d\\$e\\\\f$||HS"},
      {"x|y", "#^x|y$##HS"},
      {"|#,:;!@%~=/", "\x01^|#,:;!@%~=/$\x01\x01HS"},
      {"|#,:;!@%~=/\x01\x02\x03\x04\x05\x06\x07\x0e\x0f\x10", std::nullopt},
  };
  for (const auto& [name, pattern] : cases) EXPECT_EQ(BsdtarExtractor::leaveOutPattern(name), pattern) << name;
  // Each pattern gets its own -s option, added in the given order after the fixed options.
  EXPECT_EQ(BsdtarExtractor::extractArguments(setOf(ArchiveFormat::tar, {"/d/a.tar"}), "/o", {"|^a$||HS", "|^b$||HS"}),
            (std::vector<std::string>{"-x", "-f", "/d/a.tar", "-C", "/o", "--no-same-owner", "--no-same-permissions",
                                      "--no-acls", "--no-xattrs", "--no-fflags", "--no-mac-metadata", "--passphrase",
                                      "quaint-fog-wicker-lumber", "-s", "|^a$||HS", "-s", "|^b$||HS"}));
}

// Only root may make a device: were one made, the extraction would fail for anyone else.
TEST(BsdtarExtractorTest, DevicesAndPipesAreNeverMadeAndEverythingElseIs) {
  test::ScratchFolder folder;
  // The entries come in pairs that a loose pattern would confuse: null against d/null and
  // null.txt, and a device with a newline in its name against a file with an x in that place,
  // which a wildcard would match too. One device name holds the byte FF, which is not valid UTF-8,
  // so names must pass through as bytes.
  ASSERT_EQ(test::runProcess({"/usr/bin/python3", "-c",
                              "import io, sys, tarfile\n"
                              "t = tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT, encoding='utf-8', errors='surrogateescape')\n"
                              "def add(name, kind=tarfile.REGTYPE, data=b'', link=''):\n"
                              "    info = tarfile.TarInfo(name); info.type = kind; info.size = len(data); info.linkname = link\n"
                              "    info.devmajor, info.devminor = 1, 3\n"
                              "    t.addfile(info, io.BytesIO(data))\n"
                              "add('null', tarfile.CHRTYPE)\n"
                              "add('/abs  dev', tarfile.BLKTYPE)\n"
                              "add('d/n\\u00e9\\nx.[*]^$\\\\|#', tarfile.CHRTYPE)\n"
                              "add('d/bad\\udcff', tarfile.CHRTYPE)\n"
                              "add('pipe', tarfile.FIFOTYPE)\n"
                              "add('d/null', data=b'same name, other folder')\n"
                              "add('null.txt', data=b'longer name')\n"
                              "add('d/n\\u00e9xx.[*]^$\\\\|#', data=b'like the device')\n"
                              "add('passwd', tarfile.SYMTYPE, link='/etc/passwd')\n"
                              "t.close()\n",
                              folder.file("odd.tar")},
                             {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"}, folder.file("python.log")),
            0)
      << test::readFile(folder.file("python.log"));
  // The target must exist before the run, since -C changes into the folder and does not create it.
  fs::create_directory(folder.file("out"));
  test::runTask(BsdtarExtractor().extract(setOf(ArchiveFormat::tar, {folder.file("odd.tar")}), folder.file("out"),
                                          std::nullopt, {}, {}));
  std::set<std::string> made;
  for (const auto& item : fs::recursive_directory_iterator(folder.file("out"))) {
    // symlink_status looks at the link itself; following it would report passwd as whatever its
    // target is.
    const auto type = item.symlink_status().type();
    // The scratch folder's prefix is cut off, so an entry reads like /d/null. Devices and pipes
    // would show up as other, and a set makes the comparison independent of the order of the walk.
    made.insert(item.path().string().substr(folder.file("out").size()) +
                (type == fs::file_type::directory ? " folder" : type == fs::file_type::symlink ? " link" : type == fs::file_type::regular ? "" : " other"));
  }
  // The folder d is expected although the archive has no entry for it: it is created on the way to
  // d/null.
  EXPECT_EQ(made, (std::set<std::string>{"/d folder", "/d/null", "/null.txt", "/d/n\u00e9xx.[*]^$\\|#", "/passwd link"}));
  EXPECT_EQ(test::readFile(folder.file("out/d/null")), "same name, other folder");
}

TEST(BsdtarExtractorTest, ErrorTextsBecomeErrors) {
  struct Case {
    std::string text;
    bool realPassword;
    ExtractError expected;
  };
  // Some texts match more than one rule, so the order of the checks counts: a passphrase message
  // wins over a full disk. Matching ignores case, and the flag alone decides between needing a
  // password and having a wrong one. File too large counts as lack of space, because that is what
  // a write past the file-size limit reports. Messages are kept as their first line that is not
  // empty, without control characters and zero-width spaces.
  const std::vector<Case> cases = {
      {"bsdtar: Incorrect Passphrase", false, ExtractError::needsPassword()},
      {"bsdtar: INCORRECT PASSPHRASE", true, ExtractError::wrongPassword()},
      {"No space left on device; passphrase required", false, ExtractError::needsPassword()},
      {"write: No space left on device", false, ExtractError::noSpace(0, 0)},
      {"\nbsdtar: Encryption support unavailable\nmore", false,
       ExtractError::unsupported("bsdtar: Encryption support unavailable")},
      {"bsdtar: Truncated input file (needed 512 bytes, only 0 available)", false,
       ExtractError::damaged("bsdtar: Truncated input file (needed 512 bytes, only 0 available)")},
      {"bsdtar: Unrecognized archive format\r\n", false, ExtractError::damaged("bsdtar: Unrecognized archive format")},
      {"bsdtar: something\x01 else\xE2\x80\x8B odd", false, ExtractError::failed("bsdtar: something else odd")},
      {"t.txt: Write failed: File too large\nbsdtar: Error exit delayed from previous errors.", false,
       ExtractError::noSpace(0, 0)},
      {"t.txt: Lzma library error: Cannot allocate memory: Cannot allocate memory", false,
       ExtractError::unsupported("it needs more memory than an unpacker may take")},
      {"bsdtar: Couldn't allocate memory for the dictionary", false,
       ExtractError::unsupported("it needs more memory than an unpacker may take")},
  };
  for (const Case& c : cases) EXPECT_EQ(BsdtarExtractor::mapError(c.text, c.realPassword), c.expected) << c.text;
  // A long message is cut to 200 characters, so 500 in gives exactly 200 out.
  EXPECT_EQ(BsdtarExtractor::shortText(std::string(500, 'x')).size(), 200u);
}

TEST(BsdtarExtractorTest, CommandLinesNeverCarryTheRealPassword) {
  ArchiveSet one = setOf(ArchiveFormat::zip, {"/d/a.zip"});
  // extractArguments receives no password at all. The passphrase in its result is a fixed one that
  // is the same for every set.
  EXPECT_EQ(BsdtarExtractor::extractArguments(one, "/d/out"),
            (std::vector<std::string>{"-x", "-f", "/d/a.zip", "-C", "/d/out", "--no-same-owner", "--no-same-permissions",
                                      "--no-acls", "--no-xattrs", "--no-fflags", "--no-mac-metadata", "--passphrase",
                                      "quaint-fog-wicker-lumber"}));
  ArchiveSet three = setOf(ArchiveFormat::zip, {"/d/a.001", "/d/a.002", "/d/a.003"});
  // Index 2 is the value of -f. A dash makes bsdtar read standard input, through which several
  // volumes arrive as one stream.
  EXPECT_EQ(BsdtarExtractor::extractArguments(three, "/d/out")[2], "-");
}

TEST(BsdtarExtractorTest, WhatItTakes) {
  const BsdtarExtractor bsdtar;
  EXPECT_EQ(bsdtar.name(), "bsdtar");
  for (const ArchiveFormat format : {ArchiveFormat::gzip, ArchiveFormat::bzip2, ArchiveFormat::xz, ArchiveFormat::splitPlain}) {
    EXPECT_FALSE(bsdtar.canHandle(format));
  }
  EXPECT_TRUE(bsdtar.canHandle(ArchiveFormat::tar));
  // Support also depends on the executable being there: with a missing path even zip is refused.
  EXPECT_FALSE(BsdtarExtractor("/nonexistent/bsdtar").canHandle(ArchiveFormat::zip));
  // A 7z archive split into numbered volumes has to be one file first. A single 7z file already is
  // one, and a rar5 set in parts is not asked to be joined.
  EXPECT_TRUE(bsdtar.wantsOneFile(setOf(ArchiveFormat::sevenZip, {"/a.7z.001", "/a.7z.002"})));
  EXPECT_FALSE(bsdtar.wantsOneFile(setOf(ArchiveFormat::sevenZip, {"/a.7z"})));
  EXPECT_FALSE(bsdtar.wantsOneFile(setOf(ArchiveFormat::rar5, {"/a.part1.rar", "/a.part2.rar"})));
}

TEST(BsdtarExtractorTest, ListsOnlySingleSevenZipAndZip) {
  // None of these starts the archiver: the executable does not even exist.
  const BsdtarExtractor missing("/nonexistent/bsdtar");
  for (const ArchiveSet& set : {setOf(ArchiveFormat::zip, {"/a.z01", "/a.zip"}), setOf(ArchiveFormat::rar5, {"/a.rar"}),
                                setOf(ArchiveFormat::tar, {"/a.tar"})}) {
    // A launch would throw here, so nullopt shows that these sets are turned away before any
    // process is started.
    EXPECT_EQ(test::runTask(missing.list(set, std::nullopt, {})), std::nullopt);
  }
  try {
    test::runTask(missing.list(setOf(ArchiveFormat::zip, {"/a.zip"}), std::nullopt, {}));
    FAIL() << "no launch failure";
  } catch (const ExtractError& error) {
    // The message names only the last part of the path, not the folder.
    EXPECT_EQ(error, ExtractError::failed("bsdtar could not be started"));
  }
}

TEST(BsdtarExtractorTest, ListsAndExtractsWithTheRealArchiver) {
  test::ScratchFolder folder;
  ASSERT_NO_FATAL_FAILURE(makeZip(folder.path(), "a.zip"));
  const BsdtarExtractor bsdtar;
  const auto entries = test::runTask(bsdtar.list(setOf(ArchiveFormat::zip, {folder.file("a.zip")}), std::nullopt, {}));
  ASSERT_TRUE(entries.has_value());
  // The sizes are those of the unpacked data: 11 characters times 50 make 550, and the word second
  // makes 6. Entries keep the order in which they were written.
  EXPECT_EQ(*entries, (std::vector<ArchiveEntry>{{"one.txt", 550, false}, {"dir/two name.txt", 6, false}}));
  const auto seven = test::runTask(bsdtar.list(setOf(ArchiveFormat::sevenZip, {test::fixture("sevenzip-copy.7z")}), std::nullopt, {}));
  ASSERT_TRUE(seven.has_value());
  EXPECT_FALSE(seven->empty());
  // A file that is no archive lists as nothing.
  test::writeFile(folder.file("fake.zip"), "not an archive at all");
  EXPECT_EQ(test::runTask(bsdtar.list(setOf(ArchiveFormat::zip, {folder.file("fake.zip")}), std::nullopt, {})), std::nullopt);

  fs::create_directory(folder.file("out"));
  test::runTask(bsdtar.unpack(setOf(ArchiveFormat::zip, {folder.file("a.zip")}), folder.file("out"), {}, {}, {}));
  EXPECT_EQ(test::readFile(folder.file("out/dir/two name.txt")), "second");
}

TEST(BsdtarExtractorTest, SeveralVolumesAreFedAsOneStream) {
  test::ScratchFolder folder;
  ASSERT_NO_FATAL_FAILURE(makeZip(folder.path(), "a.zip"));
  const std::string whole = test::readFile(folder.file("a.zip"));
  // The division rounds down, so the last volume takes the remainder: 250 bytes would split into
  // 83, 83 and 84.
  const std::size_t third = whole.size() / 3;
  test::writeFile(folder.file("a.001"), whole.substr(0, third));
  test::writeFile(folder.file("a.002"), whole.substr(third, third));
  test::writeFile(folder.file("a.003"), whole.substr(2 * third));
  fs::create_directory(folder.file("out"));
  // The callback gets a running total and not the size of each piece, so the last value stored
  // must equal the whole length. It is atomic in case the callback runs on another thread.
  std::atomic<std::int64_t> fed{0};
  test::runTask(BsdtarExtractor().extract(setOf(ArchiveFormat::zip, {folder.file("a.001"), folder.file("a.002"), folder.file("a.003")}),
                                          folder.file("out"), std::nullopt, [&](std::int64_t n) { fed = n; }, {}));
  EXPECT_EQ(fed.load(), std::int64_t(whole.size()));
  EXPECT_EQ(test::readFile(folder.file("out/dir/two name.txt")), "second");
}

TEST(BsdtarExtractorTest, ADamagedArchiveGivesItsError) {
  test::ScratchFolder folder;
  fs::create_directory(folder.file("out"));
  try {
    // A password is supplied on purpose: damage must still be reported as damage and not as a
    // wrong password.
    test::runTask(BsdtarExtractor().extract(setOf(ArchiveFormat::sevenZip, {test::fixture("sevenzip-malformed.7z")}),
                                            folder.file("out"), std::string("s3cret"), {}, {}));
    FAIL() << "a damaged archive unpacked";
  } catch (const ExtractError& error) {
    EXPECT_EQ(error, ExtractError::damaged("bsdtar: Damaged 7-Zip archive"));
  }
  // A set without files ends in an ExtractError too, so callers need to handle only one type of
  // failure.
  EXPECT_THROW(test::runTask(BsdtarExtractor().extract(setOf(ArchiveFormat::zip, {}), folder.file("out"), std::nullopt, {}, {})),
               ExtractError);
}

}  // namespace
}  // namespace plimsa
