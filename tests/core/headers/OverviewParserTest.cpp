/*
 * Checks how one tab-separated overview line becomes a parsed header, and then that such headers
 * can go through the readers that come after the parser. A line is refused if it has too few
 * fields or a bad article number, while a bad date, byte count or line count just leaves that
 * value unset or 0. Text fields are decoded to UTF-8, and the references stay a view into the
 * line. The last test feeds generated lines through the parser, the counters, the file key, the
 * set keys and the poster and reference readers, and compares pairs of functions that must agree.
 */
#include "core/headers/OverviewParser.h"

#include <gtest/gtest.h>

#include <string>

namespace plimsa {

TEST(OverviewParser, TheExampleLine) {
  // Kept in a named string because parsed->references points into it: the line has to outlive the
  // parsed result. The Xref field at the end is not read into any value checked here.
  const std::string line =
      "3000123\t[03/12] - \"Holiday.part03.rar\" yEnc (017/150)\tUploader <up@example.com>\t"
      "Mon, 1 Jan 2024 10:00:00 +0100\t<part17of150.abc@example.com>\t<ref@x>\t398512\t3063\tXref: news g:3000123";
  const auto parsed = OverviewParser::parse(line);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->artnum, 3000123);
  EXPECT_EQ(parsed->subject, "[03/12] - \"Holiday.part03.rar\" yEnc (017/150)");
  EXPECT_EQ(parsed->from, "Uploader <up@example.com>");
  // 1704067200 is midnight UTC on 1 January 2024. The line says 10:00 at +0100, which is 09:00
  // UTC, hence nine hours more.
  EXPECT_EQ(parsed->date, 1704067200 + 9 * 3600);
  EXPECT_EQ(parsed->messageID, "<part17of150.abc@example.com>");
  EXPECT_EQ(parsed->references, "<ref@x>");
  EXPECT_EQ(parsed->references.data(), line.data() + line.find("<ref@x>"));  // a view, not a copy
  EXPECT_EQ(parsed->bytes, 398512);
  EXPECT_EQ(parsed->lines, 3063);
}

TEST(OverviewParser, RefusedLines) {
  // The first field must be digits alone, with no sign and no blank on either side, and must fit
  // into a signed 64-bit number: 9223372036854775808 is one more than the largest. At least seven
  // fields are needed, which makes the line count optional.
  const std::string refused[] = {
      "",
      "1\ts\tf\td\tm\tr",                       // six fields
      "+1\ts\tf\td\tm\tr\t1",
      "-1\ts\tf\td\tm\tr\t1",
      " 1\ts\tf\td\tm\tr\t1",
      "1 \ts\tf\td\tm\tr\t1",
      "12345678901234567890\ts\tf\td\tm\tr\t1",
      "9223372036854775808\ts\tf\td\tm\tr\t1",
      "x\ts\tf\td\tm\tr\t1",
  };
  for (const auto& line : refused) EXPECT_FALSE(OverviewParser::parse(line)) << line;
}

TEST(OverviewParser, FieldReadings) {
  struct Case { std::string line; std::int64_t artnum, bytes, lines; };
  // The byte and line counts are read leniently, unlike the article number. A sign, a trailing
  // letter or an overflow gives 0 and the line is still accepted, and fields after the eighth are
  // ignored.
  const Case cases[] = {
      {"0\ts\tf\td\tm\tr\t1", 0, 1, 0},                       // seven fields
      {"9223372036854775807\ts\tf\td\tm\tr\t1\t", 9223372036854775807, 1, 0},  // empty eighth
      {"5\ts\tf\td\tm\tr\t-1\t7", 5, 0, 7},
      {"5\ts\tf\td\tm\tr\t12k\tx", 5, 0, 0},
      {"5\ts\tf\td\tm\tr\t99999999999999999999\t1\textra\tmore", 5, 0, 1},
  };
  for (const auto& c : cases) {
    const auto p = OverviewParser::parse(c.line);
    ASSERT_TRUE(p) << c.line;
    EXPECT_EQ(p->artnum, c.artnum);
    EXPECT_EQ(p->bytes, c.bytes) << c.line;
    EXPECT_EQ(p->lines, c.lines) << c.line;
    // The date field is "d" in these lines. A date that can't be read is left unset and does not
    // cause the line to be refused.
    EXPECT_EQ(p->date, std::nullopt);
  }
}

TEST(OverviewParser, TextFields) {
  // Bytes 0x93 and 0x94 are not valid UTF-8 here and are read as Windows-1252, where they are
  // curly quotes. The sender is an encoded word, which is decoded as well.
  const auto p = OverviewParser::parse("1\t\x93quoted\x94\t=?UTF-8?B?w6k=?=\tword\t<id@x>\t\t10");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->subject, "\u201Cquoted\u201D");
  EXPECT_EQ(p->from, "\u00E9");
  EXPECT_EQ(p->date, std::nullopt);
  EXPECT_EQ(p->messageID, "<id@x>");
  EXPECT_TRUE(p->references.empty());
  // Control characters, 0x7F among them, are taken out of the subject and the sender. The
  // message-id is decoded, so 0xFF becomes U+00FF, but its 0x01 has to stay.
  const auto controls = OverviewParser::parse("1\ta\rb\x01\tf\x7F\td\t\x01id\xFF\tr\t1");
  ASSERT_TRUE(controls);
  EXPECT_EQ(controls->subject, "ab");
  EXPECT_EQ(controls->from, "f");
  EXPECT_EQ(controls->messageID, "\x01id\u00FF");  // message-ids are not cleaned
}

}  // namespace plimsa

#include "core/headers/FileKey.h"
#include "core/headers/PosterParts.h"
#include "core/headers/References.h"
#include "core/headers/SetKey.h"
#include "core/headers/SubjectParser.h"

namespace plimsa {

// Random bytes, shaped like lines, through every reader of a header: nothing may crash.
TEST(OverviewParser, RandomLinesThroughTheWholeHeaderPath) {
  // The fixed seed makes each run produce the same lines, so a failure can be repeated. The
  // arithmetic is unsigned and wraps around, which the language defines.
  std::uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  // The tab is listed three times so that it is drawn more often, because a line needs at least
  // six tabs to be accepted. The rest are characters that counters, quotes, addresses and encoded
  // words are built from, plus bytes that are not valid UTF-8.
  const std::string_view alphabet = "\t\t\t0123456789()[]<>\"'=?@._-+/| ofOFyEncbBqQ\x01\xC3\xA9\xFF\x93\x80";
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    // A valid article number comes first, so that lines are not refused for that field and the
    // random part decides.
    std::string line = std::to_string(next() % 100000) + "\t";
    const auto length = next() % 300;
    for (std::uint32_t i = 0; i < length; ++i) line += alphabet[next() % alphabet.size()];
    const auto parsed = OverviewParser::parse(line);
    if (!parsed) continue;
    ++accepted;
    const std::string_view subject = parsed->subject;
    const auto counters = SubjectParser::counters(subject);
    const auto part = SubjectParser::partCounterIndex(subject, counters);
    std::optional<SubjectParser::Counter> partCounter;
    if (part) partCounter = counters[*part];
    const auto tmpl = partCounter ? SubjectParser::subjectTemplate(subject, *partCounter) : std::string(subject);
    // The key can be had from the raw subject and its counter or from the finished template. Both
    // must give the same value, or one file would end up under two keys.
    EXPECT_EQ(FileKey::hashBytes(subject, partCounter, parsed->from, 3), FileKey::hash(tmpl, parsed->from, 3));
    const auto name = SubjectParser::fileName(subject, counters);
    EXPECT_FALSE(name.empty());
    const auto cleaned = SubjectParser::cleanedSubject(subject, counters, false);
    const auto fc = SubjectParser::fileCounter(counters, part);
    const auto keys = SetKey::make(name, parsed->from, cleaned, fc ? fc->total : 0);
    // Without a part counter the template is just the subject and has no placeholder in it, so the
    // two ways of making set keys are compared only when there is one.
    if (partCounter) {
      EXPECT_EQ(SetKey::keys(tmpl, parsed->from, false), keys) << line;
    }
    (void)SubjectParser::postTitle(subject);
    (void)SubjectParser::fileStem(name);
    (void)SubjectParser::isFilePost(subject, parsed->bytes, parsed->lines);
    (void)PosterParts::keys(parsed->from);
    (void)References::hashes(parsed->messageID, parsed->references);
  }
  EXPECT_GT(accepted, 1000);  // the generator must reach the readers behind the parser
}

}  // namespace plimsa
