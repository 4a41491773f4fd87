/*
 * Checks the generated archive stream, whose 20,000 articles are computed from their numbers,
 * first directly and then through the server. The direct tests build the stream from fixed times
 * and look at titles, overview lines, dates and yEnc bodies, at the ends of the range and outside
 * it. The server tests use SampleServer with its default time, kNow, and compare what arrives over
 * the connection with the same stream, so kStart and kEnd must match the times the installed
 * content uses.
 */
#include "tests/testsupport/SampleKit.h"

#include "core/download/YEnc.h"
#include "testsupport/Synthetic.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace plimsa::testsupport::test {
namespace {

namespace SC = SampleContent;

// The stream runs from 20 days before kNow to two hours before it. That span of 1720800 seconds
// over 20000 articles puts them 86.04 seconds apart.
constexpr std::int64_t kStart = kNow - 1728000;
constexpr std::int64_t kEnd = kNow - 7200;

SC::Stream stream() { return SC::Stream(SC::archiveGroup(), kStart, kEnd); }

// A missing line becomes "(none)", which has one field instead of eight, so overOf reports it as a
// failure and the optional is never dereferenced empty.
std::string text(const std::optional<Bytes>& bytes) { return bytes ? std::string(asChars(*bytes)) : "(none)"; }

// The bare message-id, as Stream::body takes it. Overview lines and BODY commands need the angle
// brackets added.
std::string mid(std::int64_t n) { return "a" + std::to_string(n) + "@" + SC::sampleDomain; }

TEST(SampleStream, FixedFieldsAndSetTitles) {
  const auto s = stream();
  EXPECT_EQ(s.base, 4000000001);
  EXPECT_EQ(s.count, 20000);
  EXPECT_EQ(s.sets(), 1000);
  EXPECT_GT(s.base, 2147483647) << "numbers above the signed 32-bit range";
  EXPECT_EQ(SC::setTitle(0), "Quiet harbour volume 1");
  EXPECT_EQ(SC::setTitle(1), "Bright harbour volume 1");
  EXPECT_EQ(SC::setTitle(8), "Quiet meadow volume 1");
  EXPECT_EQ(SC::setTitle(64), "Quiet harbour volume 2");
  // The first word changes with each set, the second every 8 sets and the volume every 64. For 999
  // that is word 7, word 124 mod 8 = 4 and volume 999 / 64 + 1 = 16.
  EXPECT_EQ(SC::setTitle(999), "Open station volume 16");
  std::set<std::string> titles;
  for (std::int64_t i = 0; i < s.sets(); ++i) titles.insert(SC::setTitle(i));
  EXPECT_EQ(titles.size(), 1000u);
  EXPECT_EQ(s.fileName(0), "quiet-harbour-volume-1-1.dat");
  EXPECT_EQ(s.fileName(4999), "open-station-volume-16-5.dat");
}

TEST(SampleStream, OverviewLinesAtAndBeyondTheEnds) {
  const auto s = stream();
  EXPECT_FALSE(s.line(s.base - 1));
  EXPECT_FALSE(s.line(s.base + s.count));
  EXPECT_FALSE(s.line(std::numeric_limits<std::int64_t>::max()));
  // The smallest 64-bit number minus base does not fit in 64 bits, so this number has to be turned
  // down before any offset is computed from it.
  EXPECT_FALSE(s.line(std::numeric_limits<std::int64_t>::min()));

  const auto first = overOf(text(s.line(4000000001)));
  EXPECT_EQ(first.subject, "Quiet harbour volume 1 [1/5] - \"quiet-harbour-volume-1-1.dat\" yEnc (1/4)");
  EXPECT_EQ(first.from, SC::poster);
  EXPECT_EQ(first.date, Synthetic::rfcDate(kStart));
  EXPECT_EQ(first.messageID, "<" + mid(4000000001) + ">");
  EXPECT_EQ(first.references, "");
  EXPECT_EQ(first.bytes, 3300);
  EXPECT_EQ(first.lines, 25);

  const auto last = overOf(text(s.line(4000020000)));
  EXPECT_EQ(last.number, 4000020000);
  EXPECT_EQ(last.subject, "Open station volume 16 [5/5] - \"open-station-volume-16-5.dat\" yEnc (4/4)");
  // d = 19999: start + 19999 * 1720800 / 20000, short of the end date.
  EXPECT_EQ(last.date, Synthetic::rfcDate(kStart + 19999LL * 1720800 / 20000));

  // The offset from base gives the place: four parts to a file, five files to a set. Offset 4 is
  // part 1 of the second file, and offset 20 below is the first part of the second set.
  const auto fifth = overOf(text(s.line(4000000005)));
  EXPECT_EQ(fifth.subject, "Quiet harbour volume 1 [2/5] - \"quiet-harbour-volume-1-2.dat\" yEnc (1/4)");
  const auto setTwo = overOf(text(s.line(4000000021)));
  EXPECT_EQ(setTwo.subject, "Bright harbour volume 1 [1/5] - \"bright-harbour-volume-1-1.dat\" yEnc (1/4)");
}

// A span of 1 gives the start anyway, as 19999 * 1 / 20000 is 0. A span of -500 used as it is
// would date the last article 499 seconds too early, so an end before the start must count as no
// span.
TEST(SampleStream, ASpanBelowTwoSecondsDatesEveryArticleAtTheStart) {
  for (std::int64_t end : {kStart, kStart + 1, kStart - 500}) {
    const SC::Stream s("g", kStart, end);
    for (std::int64_t n : {s.base, s.base + 9999, s.base + s.count - 1}) {
      EXPECT_EQ(overOf(text(s.line(n))).date, Synthetic::rfcDate(kStart)) << end << " " << n;
    }
  }
}

TEST(SampleStream, TheFourPartsOfAFileDecodeToItsBytes) {
  const auto s = stream();
  for (std::int64_t file : {0LL, 1LL, 2718LL, 4999LL}) {
    Bytes joined;
    std::string name;
    for (std::int64_t p = 0; p < 4; ++p) {
      // File 2718 starts at base + 10872. The parts are joined in the order of their numbers,
      // without sorting.
      const auto body = s.body(mid(s.base + file * 4 + p));
      ASSERT_TRUE(body);
      const auto part = YEnc::decode(*body);
      EXPECT_TRUE(part.ok());
      EXPECT_EQ(part.part, p + 1);
      // The first part's name is the reference for the other three. If it has none, the empty
      // string differs from the empty optional and the next line fails.
      if (p == 0) name = part.name.value_or("");
      EXPECT_EQ(part.name, name);
      joined.insert(joined.end(), part.data.begin(), part.data.end());
    }
    EXPECT_EQ(name, s.fileName(file));
    EXPECT_EQ(joined, Synthetic::bytes(12000, static_cast<std::uint64_t>(file + 9000))) << file;
  }
}

TEST(SampleStream, BodiesOfIdsThatAreNotTheStreamsAreNone) {
  const auto s = stream();
  const std::string domain = SC::sampleDomain;
  EXPECT_TRUE(s.body("a4000000001@" + domain));
  EXPECT_TRUE(s.body("a+4000000001@" + domain)) << "an optional sign";
  // Each entry breaks one rule of the id's form or range. The 20-digit number is larger than a
  // 64-bit integer can hold, so it must be refused and not wrap round into the range.
  const std::vector<std::string> refused = {
      "<a4000000001@" + domain + ">",  // angle brackets
      "b4000000001@" + domain,         // another prefix
      "a4000000001@other.invalid",     // another domain
      "a4000000001x@" + domain,        // trailing text
      "a@" + domain,
      "a+@" + domain,
      "a-4000000001@" + domain,
      "a4000000000@" + domain,  // just below the range
      "a4000020001@" + domain,  // just above it
      "a99999999999999999999@" + domain,
      "a4000000001",
      "",
      "a",
      "@" + domain,
  };
  for (const auto& id : refused) EXPECT_FALSE(s.body(id)) << id;
}

TEST(SampleStream, TheServerServesTheArchiveGroup) {
  SampleServer sample;
  const auto lines = sample.overview(SC::archiveGroup());
  ASSERT_EQ(lines.size(), 20000u);
  EXPECT_EQ(lines.front(), text(stream().line(4000000001)));
  EXPECT_EQ(lines.back(), text(stream().line(4000020000)));
  auto client = sample.connect();
  const auto body = sample.body(*client, "<" + mid(4000012345) + ">");
  ASSERT_TRUE(body);
  // The stored body has CR LF line ends and the client's block has "\n", so asReceived converts it
  // before the comparison.
  EXPECT_EQ(*body, asReceived(*stream().body(mid(4000012345))));
  EXPECT_EQ(sample.ask(*client, "BODY <" + mid(4000020001) + ">"), "430 No such article");
}

// A header update of the last seven days sees fewer headers than a fetch of everything:
// 6945 of the 20,000 are dated within seven days of now.
TEST(SampleStream, SevenDaysHoldFewerHeadersThanEverything) {
  SampleServer sample;
  const auto overs = sample.overs(SC::archiveGroup());
  std::int64_t recent = 0;
  const std::int64_t since = kNow - 7 * 86400;
  for (const auto& over : overs) {
    const std::int64_t d = over.number - 4000000001;
    // Multiplying before dividing keeps the 0.04 second per article. Dividing first would give 86
    // and put the last date almost 800 seconds early.
    const std::int64_t date = kStart + d * 1720800 / 20000;
    // The served date is checked first, so the count below rests on dates the server really sent.
    ASSERT_EQ(over.date, Synthetic::rfcDate(date));
    if (date >= since) ++recent;
  }
  EXPECT_EQ(overs.size(), 20000u);
  // The boundary lies 1123200 seconds after kStart. Offset 13054 gives 1123166, just too old, and
  // 13055 gives 1123252, so 20000 - 13055 = 6945 remain.
  EXPECT_EQ(recent, 6945);
}

}  // namespace
}  // namespace plimsa::testsupport::test
