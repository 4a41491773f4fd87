// Text parts: inline yEnc and uuencode blocks, signatures, quote depth, flowed text, HTML,
// and which encoded blocks give back a whole file.
#include <gtest/gtest.h>

#include "core/article/ArticleSamples.h"
#include "testsupport/UUEncoder.h"
#include "testsupport/YEncEncoder.h"

namespace plimsa {
namespace {

using test::bytesOf;
using test::describe;
using test::textOf;
using Strings = std::vector<std::string>;

// Runs the decoder over a text and shows the blocks in the short form, so that a test compares
// whole lists at once.
Strings textBlocks(const std::string& text, bool flowed = false, bool deleteSpace = false) {
  return describe(ArticleDecoder::textBlocks(bytesOf(text), std::nullopt, flowed, deleteSpace));
}

// lines(2, "s") gives "s0\ns1\n". The numbers make each line distinct, and every line is ended.
std::string lines(int count, const std::string& word) {
  std::string out;
  for (int i = 0; i < count; ++i) out += word + std::to_string(i) + "\n";
  return out;
}

TEST(ArticleText, InlineBlocks) {
  const std::string data = "0123456789abcdef";
  // The part size of 1 << 20 is far above the 16 bytes, so the encoder yields one message and
  // front() is all of it. The spaces around the name are there to be trimmed, while the one inside
  // it stays.
  const std::string y = textOf(testsupport::YEncEncoder::encode(asBytes(data), " spaced name.bin ", 1 << 20, 128).front());
  const auto blocks = ArticleDecoder::textBlocks(bytesOf("before\n" + y + "after\n"), std::nullopt, false, false);
  EXPECT_EQ(describe(blocks), (Strings{"text0:before", "yEnc:spaced name.bin:16", "text0:after"}));
  const std::string encoded = textOf(blocks[1].binary.bytes);
  // A binary block keeps the encoded lines, from "=ybegin" through the line end of "=yend", and
  // not the decoded data.
  EXPECT_EQ(encoded, y);
  EXPECT_EQ(encoded.substr(encoded.size() - 2), "\r\n");

  // A begin line without its end line is text.
  EXPECT_EQ(textBlocks("=ybegin line=128 size=3 name=x\nabc\n"), (Strings{"text0:=ybegin line=128 size=3 name=x\nabc"}));
  // No " size=": the size is the decoded length; no " name=": "file".
  EXPECT_EQ(textBlocks("=ybegin line=128\nabc\n=yend\n"), (Strings{"yEnc:file:3"}));
  // A stated size of 0 counts as none, so the three decoded bytes are counted instead. The last
  // line also shows that "=yend" needs no line end.
  EXPECT_EQ(textBlocks("=ybegin size=0 name=z\nabc\n=yend"), (Strings{"yEnc:z:3"}));

  const std::string uu = textOf(testsupport::UUEncoder::encode(asBytes(data), "u.bin"));
  EXPECT_EQ(textBlocks("x\n" + uu), (Strings{"text0:x", "uuencode:u.bin:16"}));
  // The mode must be three or four octal digits: five digits or an 8 leave the line as text. A
  // begin line followed directly by "end" is still a block, of size 0, but one with an empty name
  // is not.
  EXPECT_EQ(textBlocks("begin 64411 five.bin\nend\n"), (Strings{"text0:begin 64411 five.bin\nend"}));
  EXPECT_EQ(textBlocks("begin 648 eight.bin\nend\n"), (Strings{"text0:begin 648 eight.bin\nend"}));
  EXPECT_EQ(textBlocks("begin 0644 four.bin\nend\n"), (Strings{"uuencode:four.bin:0"}));
  EXPECT_EQ(textBlocks("begin 644 \nend\n"), (Strings{"text0:begin 644 \nend"}));
}

TEST(ArticleText, UuBeginLines) {
  EXPECT_EQ(ArticleDecoder::uuBegin(bytesOf("begin 644 my file.jpg")), "my file.jpg");
  // Extra spaces before the mode are skipped, but just one is taken after it, so the second one
  // belongs to the name.
  EXPECT_EQ(ArticleDecoder::uuBegin(bytesOf("begin  644  two.jpg")), " two.jpg");
  EXPECT_EQ(ArticleDecoder::uuBegin(bytesOf("begin 644")), std::nullopt);
  EXPECT_EQ(ArticleDecoder::uuBegin(bytesOf("begin 64 x")), std::nullopt);
  EXPECT_EQ(ArticleDecoder::uuBegin(bytesOf("Begin 644 x")), std::nullopt);
}

TEST(ArticleText, Signatures) {
  // The limit is 39 lines below the delimiter. With 40 the whole text stays one block. Here rfind
  // from position 0 tests how the block starts.
  EXPECT_EQ(textBlocks("body\n-- \n" + lines(39, "s")).back().rfind("sig:-- \ns0", 0), 0u);
  EXPECT_EQ(textBlocks("body\n-- \n" + lines(40, "s")).size(), 1u);
  // The last delimiter wins, and an earlier one stays in the text.
  EXPECT_EQ(textBlocks("a\n-- \nfirst\n-- \nsecond\n"), (Strings{"text0:a\n-- \nfirst", "sig:-- \nsecond"}));
  // Surplus carriage returns at the end of the delimiter line do not hide it, and they are gone
  // from the block.
  EXPECT_EQ(textBlocks("a\n-- \r\r\nme\n"), (Strings{"text0:a", "sig:-- \nme"}));
  // Each segment has its own signature.
  const std::string uu = textOf(testsupport::UUEncoder::encode(asBytes(std::string("x")), "u"));
  EXPECT_EQ(textBlocks("a\n-- \nsa\n" + uu + "b\n-- \nsb\n"),
            (Strings{"text0:a", "sig:-- \nsa", "uuencode:u:1", "text0:b", "sig:-- \nsb"}));
  // Control characters never reach a block; tabs stay.
  EXPECT_EQ(textBlocks("a\x01\tb\x7F\n"), (Strings{"text0:a\tb"}));
}

TEST(ArticleText, QuoteDepth) {
  struct Case {
    const char* line;
    int depth;
  };
  // Up to six letters, digits or underscores may stand before the first mark, as initials do:
  // "abc123>" counts and "abcdefg>" does not. Spaces may lead the line but a tab may not, and
  // letters beyond ASCII count as letters.
  const Case cases[] = {
      {"plain", 0},       {"> one", 1},          {">> two", 2},      {"> > two", 2},    {"   > one", 1},
      {"AB> one", 1},     {"abc123> one", 1},    {"abcdefg> no", 0}, {"a b> no", 0},    {"ab>> two", 2},
      {"ÄÖ> one", 1},     {"x_y> one", 1},       {"\t> no", 0},      {"", 0},           {">", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ArticleDecoder::quoteDepth(c.line), c.depth) << c.line;
  // Only the first 256 characters are looked at.
  std::string many;
  // 600 characters are built, of which the first 256 hold 128 pairs of mark and space, hence the
  // depth of 128.
  for (int i = 0; i < 300; ++i) many += "> ";
  EXPECT_EQ(ArticleDecoder::quoteDepth(many), 128);
}

TEST(ArticleText, FlowedText) {
  // A space at the end of a line joins the next one to it. "three" has none, so the paragraph ends
  // there and "four" stands alone.
  EXPECT_EQ(ArticleDecoder::unflow({"one ", "two ", "three", "four"}, false), (Strings{"one two three", "four"}));
  // The quote mark of a continuation is dropped when it is joined. The signature delimiter ends in
  // a space too, yet must never be joined with the line below it.
  EXPECT_EQ(ArticleDecoder::unflow({"> quoted ", "> more", "", "-- ", "sig"}, false),
            (Strings{"> quoted more", "", "-- ", "sig"}));
  // With the second argument true, the space that marks the join is removed as well.
  EXPECT_EQ(ArticleDecoder::unflow({"one ", "two"}, true), (Strings{"onetwo"}));
  // Lines of different quote depth are not joined. The quoted line is still rewritten with one
  // space after its mark.
  EXPECT_EQ(ArticleDecoder::unflow({"a ", ">b"}, false), (Strings{"a ", "> b"}));
  // One leading space is stuffing and is removed; a flowing line with nothing after it keeps its
  // trailing space.
  EXPECT_EQ(ArticleDecoder::unflow({" stuffed ", "end"}, false), (Strings{"stuffed end"}));
  EXPECT_EQ(ArticleDecoder::unflow({"open "}, false), (Strings{"open "}));
  EXPECT_EQ(textBlocks(">> a \n>> b\nc\n", true), (Strings{"text2:>> a b", "text0:c"}));
}

TEST(ArticleText, HtmlToText) {
  // Tag names match in either case. Opening and closing paragraphs, breaks and list items each
  // start a new line, while a table cell adds nothing.
  EXPECT_EQ(ArticleDecoder::htmlToText("<P>one</p>two<BR/>three<li>x<td>y"), "\none\ntwo\nthree\nxy");
  // Entities are replaced in a single pass: "&amp;amp;" becomes "&amp;" and is not read again. A
  // name that is not known, such as "&copy;", stays as written.
  EXPECT_EQ(ArticleDecoder::htmlToText("&amp;amp; &amp;lt; &lt;&gt;&quot;&#39;&apos;&nbsp;&copy;"), "&amp; &lt; <>\"'' &copy;");
  // An unclosed tag drops everything from its "<" on. Line breaks and runs of spaces in the text
  // are kept.
  EXPECT_EQ(ArticleDecoder::htmlToText("kept\n  spaces<unclosed tag"), "kept\n  spaces");
  EXPECT_EQ(ArticleDecoder::htmlToText("<script>x</script>"), "x");
}

TEST(ArticleText, WhichBlocksAreWholeFiles) {
  const std::string data(1000, 'q');
  // Sets just the form and the bytes, so decoded() has to find everything it checks in the encoded
  // lines themselves.
  auto yEnc = [](const std::string& body) {
    ArticleBinary b;
    b.form = ArticleBinary::Form::yEnc;
    b.bytes = bytesOf(body);
    return b;
  };
  const std::string whole = textOf(testsupport::YEncEncoder::encode(asBytes(data), "w", 5000, 128).front());
  EXPECT_EQ(yEnc(whole).decoded(), bytesOf(data));

  std::string wrongCRC = whole;
  const auto crc = wrongCRC.find("crc32=");
  ASSERT_NE(crc, std::string::npos);
  // Changes the first digit after the six characters of "crc32=" to a different one, whatever it
  // was. The assertion above must come first, since npos would give a meaningless index.
  wrongCRC[crc + 6] = wrongCRC[crc + 6] == '0' ? '1' : '0';
  EXPECT_EQ(yEnc(wrongCRC).decoded(), std::nullopt);

  const auto parts = testsupport::YEncEncoder::encode(asBytes(data), "p", 400, 128);
  // 1000 bytes in parts of 400 make 400, 400 and 200. Neither the middle part nor the first, which
  // starts at the file's beginning, is the whole file.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(yEnc(textOf(parts[1])).decoded(), std::nullopt);
  EXPECT_EQ(yEnc(textOf(parts[0])).decoded(), std::nullopt);

  // One part whose "=ypart" covers the whole file is the file.
  const std::string encoded = textOf(testsupport::YEncEncoder::lines(asBytes(data), 128));
  // The part runs from 1 to 1000 of a stated size of 1000. No checksum is given, and its absence
  // does not prevent decoding.
  const std::string single = "=ybegin part=1 line=128 size=1000 name=s\r\n=ypart begin=1 end=1000\r\n" + encoded +
                             "=yend size=1000 part=1\r\n";
  EXPECT_EQ(yEnc(single).decoded(), bytesOf(data));
  EXPECT_EQ(yEnc("=yend\r\n").decoded(), std::nullopt);

  ArticleBinary uu;
  uu.form = ArticleBinary::Form::uuencode;
  uu.bytes = testsupport::UUEncoder::encode(asBytes(data), "u");
  EXPECT_EQ(uu.decoded(), bytesOf(data));
  // A well-formed data line: "M" announces 45 bytes, which take 60 characters. It is refused
  // solely for the missing begin line.
  uu.bytes = bytesOf("M" + std::string(60, 'a') + "\n");
  EXPECT_EQ(uu.decoded(), std::nullopt);  // no begin line
}

}  // namespace
}  // namespace plimsa
