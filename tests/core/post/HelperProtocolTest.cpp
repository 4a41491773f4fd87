/*
 * Checks the text protocol spoken with the helper program without starting a process.
 * HelperProtocol::request writes the lines sent to it, and readLine takes its answer one line at a
 * time, gathering the results in a Held and passing progress to a callback.
 * HelperExtractor::statusError then combines the exit status, the command, the archive set and
 * that Held into an ExtractError, or nullopt for success. The fixed names that RAR volumes are
 * linked under are checked here too.
 */
#include <gtest/gtest.h>

#include "core/post/HelperExtractor.h"
#include "core/post/HelperProtocol.h"

namespace plimsa {
namespace {

using HelperProtocol::Held;

TEST(HelperProtocolTest, Base64BothWays) {
  EXPECT_EQ(HelperProtocol::base64(""), "");
  EXPECT_EQ(HelperProtocol::base64("f"), "Zg==");
  EXPECT_EQ(HelperProtocol::base64("fo"), "Zm8=");
  EXPECT_EQ(HelperProtocol::base64("foo"), "Zm9v");
  // The byte 0xFF guards against sign extension where char is signed. Nine bytes make exactly
  // twelve characters, so there is no padding.
  EXPECT_EQ(HelperProtocol::base64("/tmp/a b\xFF"), "L3RtcC9hIGL/");
  EXPECT_EQ(HelperProtocol::decodeBase64Strict("Zm8="), "fo");
  EXPECT_EQ(HelperProtocol::decodeBase64Strict(""), "");
  // In turn: a length that is no multiple of four, padding before data, too much padding, data
  // after padding, a space, and a carriage return where the padding belongs.
  for (const char* bad : {"Zm8", "Zm=8", "Z===", "Zm8=Zm8=", "Zm 8", "Zm8\r"}) {
    EXPECT_EQ(HelperProtocol::decodeBase64Strict(bad), std::nullopt) << bad;
  }
}

TEST(HelperProtocolTest, RequestLinesInTheirOrder) {
  // An empty password keeps its line, so the positions of the passwords, which "opened" refers to,
  // do not shift.
  EXPECT_EQ(HelperProtocol::request("rar", {"/a", "/b"}, std::string("/out"), "Show", {"pw1", ""}),
            "format rar\nvol L2E=\nvol L2I=\nout L291dA==\nname U2hvdw==\npw cHcx\npw \ngo\n");
  // Without an output folder the out line is left out, but an empty name still gets its line.
  EXPECT_EQ(HelperProtocol::request("gz", {"/a"}, std::nullopt, "", {}), "format gz\nvol L2E=\nname \ngo\n");
}

TEST(HelperProtocolTest, AnswerLinesAsTheyAreRead) {
  Held held;
  std::vector<std::int64_t> progress;
  const auto record = [&](std::int64_t v) { progress.push_back(v); };
  for (const char* line :
       {"read 1200", "try 0", "try 2", "entry 12 0 YS50eHQ=", "entry 99999999999999999999 1 bGluaw==", "entry 5 0 !!!",
        "entry", "bad Yi5iaW4=", "skip outside Li4vZXNjYXBl", "skip link bA==", "part 3", "part 4", "opened 1",
        "done 7 1", "hello there", "", "read -5", "read 12x"}) {
    HelperProtocol::readLine(line, held, record);
  }
  // Tries 0 and 2 become -1 and -3. "read -5" and "read 12x" both become 0, so a malformed count
  // cannot be mistaken for a try.
  EXPECT_EQ(progress, (std::vector<std::int64_t>{1200, -1, -3, 0, 0}));
  // Each "entry" line adds an entry, even when its size or path cannot be read or both are absent.
  ASSERT_EQ(held.entries.size(), 4u);
  EXPECT_EQ(held.entries[0], (ArchiveEntry{"a.txt", 12, false}));
  EXPECT_EQ(held.entries[1], (ArchiveEntry{"link", 0, true}));  // an unreadable size is 0
  EXPECT_EQ(held.entries[2], (ArchiveEntry{"", 5, false}));     // a path that is not Base64
  EXPECT_EQ(held.entries[3], (ArchiveEntry{"", 0, false}));
  EXPECT_EQ(held.bad, std::vector<std::string>{"b.bin"});
  // Both skip lines count, whatever reason they give.
  EXPECT_EQ(held.left, 2);
  // A later part line replaces an earlier one: 3, then 4.
  EXPECT_EQ(held.part, 4);
  EXPECT_EQ(held.opened, 1);
  EXPECT_EQ(held.good, 7);
}

TEST(HelperProtocolTest, EntrySizesAreHeldAtMostAsTheLargestSignedNumber) {
  Held held;
  // This is 2^64 - 1, which still fits an unsigned 64-bit number and is cut down to the signed
  // maximum. A number too long even for that, as in the test above, is read as 0.
  HelperProtocol::readLine("entry 18446744073709551615 0 eA==", held, {});
  ASSERT_EQ(held.entries.size(), 1u);
  EXPECT_EQ(held.entries[0].size, std::numeric_limits<std::int64_t>::max());
}

TEST(HelperProtocolTest, BadNamesAreKeptUpToALimit) {
  Held held;
  // Five names past the limit are dropped without an error, so an archive with countless bad files
  // cannot grow the list without end.
  for (std::size_t i = 0; i < HelperProtocol::kMaxBadNames + 5; ++i) HelperProtocol::readLine("bad eA==", held, {});
  EXPECT_EQ(held.bad.size(), HelperProtocol::kMaxBadNames);
}

TEST(HelperProtocolTest, RarVolumesAreLinkedUnderFixedNames) {
  // The index counts from 0 and the part number from 1. The first volume needs one name, since
  // "v.part00001.rar" begins both the numbered series and the older .r00 series.
  EXPECT_EQ(HelperExtractor::rarLinkNames(0), std::vector<std::string>{"v.part00001.rar"});
  EXPECT_EQ(HelperExtractor::rarLinkNames(1), (std::vector<std::string>{"v.part00002.rar", "v.part00001.r00"}));
  EXPECT_EQ(HelperExtractor::rarLinkNames(2), (std::vector<std::string>{"v.part00003.rar", "v.part00001.r01"}));
  EXPECT_EQ(HelperExtractor::rarLinkNames(100), (std::vector<std::string>{"v.part00101.rar", "v.part00001.r99"}));
  EXPECT_EQ(HelperExtractor::rarLinkNames(101), (std::vector<std::string>{"v.part00102.rar", "v.part00001.s00"}));
  // Old-style extensions hold a hundred volumes per letter: index 101 starts at s00, and index 900
  // is z99, the last one. From 901 on only the numbered name is left.
  EXPECT_EQ(HelperExtractor::rarLinkNames(900), (std::vector<std::string>{"v.part00901.rar", "v.part00001.z99"}));
  EXPECT_EQ(HelperExtractor::rarLinkNames(901), std::vector<std::string>{"v.part00902.rar"});
}

TEST(HelperProtocolTest, ExitStatusesBecomeErrors) {
  ArchiveSet set;
  set.format = ArchiveFormat::rar5;
  set.baseName = "Show";
  set.volumes = {"/d/Show.part1.rar", "/d/Show.part2.rar", "/d/Show.part3.rar", "/d/Show.part4.rar"};
  Held held;
  EXPECT_EQ(HelperExtractor::statusError(0, "extract", set, held), std::nullopt);
  EXPECT_EQ(HelperExtractor::statusError(2, "extract", set, held), ExtractError::needsPassword());
  EXPECT_EQ(HelperExtractor::statusError(3, "list", set, held), ExtractError::wrongPassword());
  // The 5 in missingPart is not the exit status: four volumes are present and the helper named no
  // part, so the next one, 4 + 1, is taken as missing. Once held.part is set, as below, it wins.
  EXPECT_EQ(HelperExtractor::statusError(5, "extract", set, held), ExtractError::missingPart(5));
  EXPECT_EQ(HelperExtractor::statusError(6, "list", set, held),
            ExtractError::unsupported("\u201CShow.part1.rar\u201D is packed in a way the unpacker does not know"));
  EXPECT_EQ(HelperExtractor::statusError(7, "extract", set, held), ExtractError::noSpace(0, 0));
  EXPECT_EQ(HelperExtractor::statusError(1, "extract", set, held),
            ExtractError::failed("the unpacker stopped unexpectedly (1)"));
  EXPECT_EQ(HelperExtractor::statusError(-9, "extract", set, held),
            ExtractError::failed("the unpacker stopped unexpectedly (-9)"));
  held.good = 0;
  held.bad = {"a", "b", "c"};
  EXPECT_EQ(HelperExtractor::statusError(4, "extract", set, held),
            ExtractError::damaged("\u201CShow.part1.rar\u201D is damaged"));
  held.good = 2;
  // With some files good, status 4 on extract becomes a partial result that carries the bad names.
  // A listing stays plainly damaged whatever held.good says.
  EXPECT_EQ(HelperExtractor::statusError(4, "extract", set, held), ExtractError::partly(2, {"a", "b", "c"}));
  EXPECT_EQ(HelperExtractor::statusError(4, "list", set, held).value().kind(), ExtractError::Kind::damaged);
  held.part = 3;
  EXPECT_EQ(HelperExtractor::statusError(5, "extract", set, held), ExtractError::missingPart(3));
  EXPECT_EQ(std::string(ExtractError::missingPart(3).what()), "The archive is not complete: part 3 is missing.");
}

}  // namespace
}  // namespace plimsa
