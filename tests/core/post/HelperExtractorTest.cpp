/*
 * Runs archives through HelperExtractor twice over: with the real helper program on zip, RAR, 7z
 * and gzip files, and with shell scripts that play the helper and die, stall or record what they
 * were asked. A test builds an ArchiveSet with setOf, starts list, extract or unpack as a task,
 * and lets runTask wait for its result or rethrow its error. Failures arrive as ExtractError and a
 * cancelled run as Cancelled. The fixture points TMPDIR at a folder of its own and checks after
 * the test that nothing stayed in it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "core/base/concurrency/Cancel.h"
#include "core/base/Error.h"
#include "core/post/HelperExtractor.h"
#include "support/BuildPaths.h"
#include "support/ChildProcess.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"
#include "tests/core/post/PostFiles.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

// Writes an archive with Python's own zipfile / gzip modules (a peer that is not this program).
void python(const std::string& code, const std::string& folder) {
  // ASSERT_EQ only returns from this function, not from the test, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE; otherwise a test would go on without its archive. The folder travels
  // as sys.argv[1] and needs no quoting inside the Python code.
  ASSERT_EQ(test::runProcess({"/usr/bin/python3", "-c", "import sys, os, zipfile, gzip\nfolder = sys.argv[1]\n" + code, folder},
                             {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"}, folder + "/python.log"),
            0)
      << test::readWholeFile(folder + "/python.log");
}

using test::setOf;

// A stand-in helper: a shell script that answers as written.
std::string fakeHelper(const test::ScratchFolder& folder, const std::string& body) {
  // The name is fixed, so a second fake helper in the same folder overwrites the first. Finish all
  // runs of the earlier one before making another.
  const std::string path = folder.file("fake-helper");
  // The stream is closed when writeFile returns, which has to come before the script is run: Linux
  // refuses to execute a file that is still open for writing.
  test::writeFile(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0700);
  return path;
}

class HelperExtractorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(HelperExtractor::helperExecutable().has_value()) << "the helper program was not found";
    // RAR runs make their link folders here, where the test can see them go.
    ::setenv("TMPDIR", temporary.path().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    // This holds after failed, stalled and cancelled runs too, so a new way out of a RAR run has
    // to remove its link folder as well.
    EXPECT_TRUE(fs::is_empty(temporary.path())) << "a link folder was left behind";
  }

  test::ScratchFolder folder;
  // Kept apart from `folder`, where tests leave archives and output that would spoil the check for
  // emptiness.
  test::ScratchFolder temporary;
  HelperExtractor helper;
};

TEST_F(HelperExtractorTest, ListsAndExtractsAZip) {
  ASSERT_NO_FATAL_FAILURE(python("with zipfile.ZipFile(os.path.join(folder, 'Show.zip'), 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                 "  z.writestr('a.txt', 'alpha' * 100)\n"
                                 "  z.writestr('sub/b.bin', bytes(range(256)))\n",
                                 folder.path()));
  const ArchiveSet set = setOf(ArchiveFormat::zip, {folder.file("Show.zip")});
  const auto entries = test::runTask(helper.list(set, std::nullopt, {}));
  ASSERT_TRUE(entries.has_value());
  // Entries come in archive order with unpacked sizes: 'alpha' is 5 bytes, written 100 times,
  // hence 500.
  EXPECT_EQ(*entries, (std::vector<ArchiveEntry>{{"a.txt", 500, false}, {"sub/b.bin", 256, false}}));

  fs::create_directory(folder.file("out"));
  std::atomic<std::int64_t> last{0};
  const Extracted extracted = test::runTask(helper.unpack(set, folder.file("out"), {}, [&](std::int64_t n) { last = n; }, {}));
  EXPECT_EQ(extracted.password, std::nullopt);
  std::string alpha;
  for (int i = 0; i < 100; ++i) alpha += "alpha";
  EXPECT_EQ(test::readFile(folder.file("out/a.txt")), alpha);
  EXPECT_EQ(test::readFile(folder.file("out/sub/b.bin")).size(), 256u);
}

TEST_F(HelperExtractorTest, ExtractsRarVolumesUnderAnyNames) {
  std::vector<std::string> volumes;
  for (int part = 1; part <= 8; ++part) {
    // The last character runs backwards from 'g' for part 1 to 'a' for part 7 and a backtick for
    // part 8. Sorting by name would reverse the volumes, so their order can come only from the
    // vector.
    const std::string name = "obfuscated-" + std::string(1, char('h' - part));
    test::copyFile(test::fixture("rar5-multiarchive.part0" + std::to_string(part) + ".rar"), folder.file(name));
    volumes.push_back(folder.file(name));
  }
  const ArchiveSet set = setOf(ArchiveFormat::rar5, volumes);
  const auto entries = test::runTask(helper.list(set, std::nullopt, {}));
  ASSERT_TRUE(entries.has_value());
  EXPECT_FALSE(entries->empty());
  fs::create_directory(folder.file("out"));
  test::runTask(helper.extract(set, folder.file("out"), std::nullopt, {}, {}));
  std::int64_t files = 0;
  // The bool counts as 0 or 1, so folders alone do not satisfy the check below.
  for (const auto& item : fs::recursive_directory_iterator(folder.file("out"))) files += item.is_regular_file();
  EXPECT_GT(files, 0);
}

TEST_F(HelperExtractorTest, AMissingVolumeIsNamed) {
  // The first two volumes of eight: the second says that another one follows.
  std::vector<std::string> volumes;
  for (int part : {1, 2}) volumes.push_back(test::fixture("rar5-multiarchive.part0" + std::to_string(part) + ".rar"));
  fs::create_directory(folder.file("out"));
  try {
    test::runTask(helper.extract(setOf(ArchiveFormat::rar5, volumes), folder.file("out"), std::nullopt, {}, {}));
    FAIL() << "extracted without part 3";
  } catch (const ExtractError& error) {
    EXPECT_EQ(error.kind(), ExtractError::Kind::missingPart);
    // Parts are counted from 1: with two volumes given, the one named is 3.
    EXPECT_EQ(error.part(), 3);
    EXPECT_STREQ(error.what(), "The archive is not complete: part 3 is missing.");
  }
}

TEST_F(HelperExtractorTest, SevenZipAndSingleStreams) {
  const ArchiveSet seven = setOf(ArchiveFormat::sevenZip, {test::fixture("sevenzip-lzma2.7z")});
  const auto entries = test::runTask(helper.list(seven, std::nullopt, {}));
  ASSERT_TRUE(entries.has_value());
  EXPECT_FALSE(entries->empty());

  ASSERT_NO_FATAL_FAILURE(
      python("with gzip.open(os.path.join(folder, 'notes.txt.gz'), 'wb') as g:\n  g.write(b'hello notes')\n", folder.path()));
  ArchiveSet stream = setOf(ArchiveFormat::gzip, {folder.file("notes.txt.gz")}, "notes");
  // The single stream is written under innerName: the output is "notes.txt", although baseName is
  // "notes". Listing such a stream gives nullopt, which is not the same as an empty listing.
  stream.innerName = "notes.txt";
  EXPECT_EQ(test::runTask(helper.list(stream, std::nullopt, {})), std::nullopt);
  fs::create_directory(folder.file("out"));
  test::runTask(helper.extract(stream, folder.file("out"), std::nullopt, {}, {}));
  EXPECT_EQ(test::readFile(folder.file("out/notes.txt")), "hello notes");
}

TEST_F(HelperExtractorTest, DamagedAndUnknownArchives) {
  fs::create_directory(folder.file("out"));
  try {
    test::runTask(helper.extract(setOf(ArchiveFormat::rar4, {test::fixture("rar4-invalid1.rar")}), folder.file("out"),
                                 std::nullopt, {}, {}));
    FAIL() << "a damaged archive unpacked";
  } catch (const ExtractError& error) {
    // Either kind will do; the test only fixes that a broken archive is reported as one of these
    // two and not, say, as a missing part.
    EXPECT_TRUE(error.kind() == ExtractError::Kind::damaged || error.kind() == ExtractError::Kind::unsupported)
        << error.text();
  }
  try {
    // x.tar was never written, so the "no unpacker" answer depends on the format and not on the
    // file.
    test::runTask(helper.list(setOf(ArchiveFormat::tar, {folder.file("x.tar")}), std::nullopt, {}));
    FAIL() << "listed a tar set";
  } catch (const ExtractError& error) {
    EXPECT_EQ(error, ExtractError::unsupported("no unpacker"));
  }
  EXPECT_FALSE(helper.canHandle(ArchiveFormat::tar));
  EXPECT_TRUE(helper.canHandle(ArchiveFormat::rar4));
  const HelperExtractor none(std::nullopt);
  EXPECT_FALSE(none.canHandle(ArchiveFormat::zip));
  EXPECT_THROW(test::runTask(none.list(setOf(ArchiveFormat::zip, {folder.file("x.zip")}), std::nullopt, {})),
               ExtractError);
}

TEST_F(HelperExtractorTest, AHelperThatDiesMidAnswer) {
  // sed reads the request up to its "go" line before the script answers. The shell then kills
  // itself with signal 9, which comes back as status -9, and the entry already sent must not pass
  // for a complete listing.
  const HelperExtractor dying(fakeHelper(folder, "sed '/^go$/q' >/dev/null; echo 'entry 1 0 eA=='; kill -9 $$"));
  try {
    test::runTask(dying.list(setOf(ArchiveFormat::zip, {folder.file("x.zip")}), std::nullopt, {}));
    FAIL() << "a killed helper gave a listing";
  } catch (const ExtractError& error) {
    EXPECT_EQ(error, ExtractError::failed("the unpacker stopped unexpectedly (-9)"));
  }
}

TEST_F(HelperExtractorTest, AHelperThatStallsIsStopped) {
  // One sign of progress, then silence: the limit of 0.3 runs out long before the sleep does.
  // `exec` puts sleep in the shell's place, so ending the process leaves no child holding the
  // output pipe open.
  const HelperExtractor stalling(fakeHelper(folder, "echo 'read 1'; exec sleep 30"), 0.3);
  try {
    test::runTask(stalling.extract(setOf(ArchiveFormat::zip, {folder.file("x.zip")}), folder.path(), std::nullopt, {}, {}));
    FAIL() << "a stalled helper succeeded";
  } catch (const ExtractError& error) {
    EXPECT_EQ(error, ExtractError::failed("the unpacker stopped moving and was ended"));
  }
}

TEST_F(HelperExtractorTest, RequestsAndTheOpeningPassword) {
  const std::string request = folder.file("request.txt");
  // The shell truncates the request file on each run, so every read below sees the latest request
  // only.
  const HelperExtractor recording(
      fakeHelper(folder, "sed '/^go$/q' > '" + request + "'; echo 'try 0'; echo 'try 1'; echo 'opened 1'; echo 'done 1 0'"));
  const ArchiveSet set = setOf(ArchiveFormat::zip, {"/d/x.zip"}, "x");
  std::vector<std::int64_t> progress;
  std::mutex mutex;
  const Extracted extracted = test::runTask(recording.unpack(set, "/d/out", {"one", "two"},
                                                             [&](std::int64_t v) {
                                                               // The lock allows for the callback running on
                                                               // another thread than the test.
                                                               std::lock_guard lock(mutex);
                                                               progress.push_back(v);
                                                             },
                                                             {}));
  EXPECT_EQ(extracted.password, "two");
  // "try N" reaches the progress callback as -(N + 1), so try 0 gives -1 and try 1 gives -2, apart
  // from byte counts, which are not negative.
  EXPECT_EQ(progress, (std::vector<std::int64_t>{-1, -2}));
  EXPECT_EQ(test::readFile(request), "format zip\nvol L2QveC56aXA=\nout L2Qvb3V0\nname eA==\npw b25l\npw dHdv\ngo\n");

  // An empty password is treated differently by the two calls: extract sends no pw line, while
  // list sends one with an empty value.
  test::runTask(recording.extract(set, "/d/out", std::string(), {}, {}));
  EXPECT_EQ(test::readFile(request).find("pw"), std::string::npos);
  test::runTask(recording.list(set, std::string(), {}));
  EXPECT_NE(test::readFile(request).find("pw \n"), std::string::npos);

  // Only two passwords were offered, so index 5 is out of range. The run still succeeds but
  // reports no password.
  const HelperExtractor far(fakeHelper(folder, "sed '/^go$/q' >/dev/null; echo 'opened 5'"));
  EXPECT_EQ(test::runTask(far.unpack(set, "/d/out", {"one", "two"}, {}, {})).password, std::nullopt);
}

TEST_F(HelperExtractorTest, ACancelledRunStopsTheHelper) {
  const HelperExtractor slow(fakeHelper(folder, "exec sleep 30"));
  CancelSource source;
  // Cancelled before the run begins, so the token's state counts and not just a later change. With
  // a RAR set, TearDown also checks that no link folder remains.
  source.cancel();
  EXPECT_THROW(test::runTask(slow.list(setOf(ArchiveFormat::rar5, {folder.file("x.rar")}), std::nullopt, source.token())),
               Cancelled);
}

TEST_F(HelperExtractorTest, OneFileOnlyForPiecesCutFromOneRar) {
  // Only the first piece of a cut RAR starts with the signature, whereas real volumes each have
  // their own. That is what tells the two sets apart here, and joinedName must be set as well.
  test::writeFile(folder.file("x.rar.001"), test::startLike(test::Looks::rar5));
  test::writeFile(folder.file("x.rar.002"), test::startLike(test::Looks::plain));
  test::writeFile(folder.file("y.rar.002"), test::startLike(test::Looks::rar5));
  ArchiveSet pieces = setOf(ArchiveFormat::rar5, {folder.file("x.rar.001"), folder.file("x.rar.002")});
  pieces.joinedName = "x.rar";
  EXPECT_TRUE(helper.wantsOneFile(pieces));
  ArchiveSet volumes = pieces;
  volumes.volumes[1] = folder.file("y.rar.002");
  EXPECT_FALSE(helper.wantsOneFile(volumes));
  pieces.joinedName.reset();
  EXPECT_FALSE(helper.wantsOneFile(pieces));
}

// Where a program looks for its helper: an installed one in the tree it stands in, wherever
// that was put, and never in the build folder, which only the build's own programs use.
TEST(HelperExtractorPlacesTest, AnInstalledProgramLooksInItsOwnTreeAndNeverInTheBuild) {
  const auto candidates = [](const std::string& program) {
    std::vector<std::string> found = HelperExtractor::helperCandidates(program);
    // The prefix's own folder, fixed when the build was configured, is always third.
    EXPECT_GE(found.size(), 1u);
    // With an empty program path the prefix's place is the only candidate, hence the fallback to
    // the last one. ASSERT macros cannot guard the index, because they return void and this lambda
    // returns a vector.
    const std::string prefixPlace = found.size() >= 3 ? found[2] : found.back();
    EXPECT_TRUE(prefixPlace.starts_with("/") && prefixPlace.ends_with("/libexec/veldrian/plimsa-unpack")) << prefixPlace;
    for (auto& place : found) {
      if (place == prefixPlace) place = "<prefix>";
    }
    return found;
  };
  using Places = std::vector<std::string>;
  EXPECT_EQ(candidates("/stage/usr/local/bin/veldrian"),
            (Places{"/stage/usr/local/bin/plimsa-unpack", "/stage/usr/local/libexec/veldrian/plimsa-unpack", "<prefix>"}));
  EXPECT_EQ(candidates("/opt/v/bin/veldrian"),
            (Places{"/opt/v/bin/plimsa-unpack", "/opt/v/libexec/veldrian/plimsa-unpack", "<prefix>"}));
  EXPECT_EQ(candidates(""), (Places{"<prefix>"})) << "a program that does not know where it is";
  // Resolved first, so that a symbolic link in the path does not make the expected strings differ.
  const std::string build = fs::weakly_canonical(test::binaryDir()).string();
  EXPECT_EQ(candidates(build + "/veldrian"),
            (Places{build + "/plimsa-unpack", fs::path(build).parent_path().string() + "/libexec/veldrian/plimsa-unpack",
                    "<prefix>", build + "/unpack/plimsa-unpack"}));
  // A program deeper in the build folder gets the same last candidate, still counted from the
  // build folder's root.
  EXPECT_EQ(candidates(build + "/tests/plimsa-tests-core-post").back(), build + "/unpack/plimsa-unpack");
  // A folder whose name only starts like the build folder's is not inside it.
  EXPECT_EQ(candidates(build + "-copy/veldrian").size(), 3u);
}

}  // namespace
}  // namespace plimsa
