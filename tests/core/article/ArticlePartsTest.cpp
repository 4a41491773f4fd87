// MIME parts: the walk over nested multiparts, parameters, splitting and the transfer
// encodings.
#include <gtest/gtest.h>

#include "core/article/ArticleSamples.h"

namespace plimsa {
namespace {

using test::base64Of;
using test::bytesOf;
using test::decodeText;
using test::describe;
using test::textOf;
using Strings = std::vector<std::string>;

// Flattens each block into a short string so that a whole article can be compared at once. For
// attachments this is form, name and decoded size, as in "mime:doc.pdf:3" for the body "abc".
Strings blocksOf(const std::string& article) { return describe(decodeText(article).blocks); }

TEST(ArticleParts, MediaTypesDecideTheBlocks) {
  EXPECT_EQ(blocksOf("Subject: x\r\n\r\nplain"), (Strings{"text0:plain"}));
  // A Content-Type that is present but empty is not the same as none: without the header the body
  // is text, with an empty one it is an attachment.
  EXPECT_EQ(blocksOf("Content-Type:\r\n\r\nabc"), (Strings{"mime:attachment:3"}));
  EXPECT_EQ(blocksOf("Content-Type: application/pdf; name=\"doc.pdf\"\r\n\r\nabc"), (Strings{"mime:doc.pdf:3"}));
  // The disposition outranks the media type, so plain text marked as an attachment is not shown
  // inline.
  EXPECT_EQ(blocksOf("Content-Type: text/plain\r\nContent-Disposition: attachment; filename=notes.txt\r\n\r\nabc"),
            (Strings{"mime:notes.txt:3"}));
  // An enclosed message is shown as text with its own headers and is not decoded as an article
  // again.
  EXPECT_EQ(blocksOf("Content-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\ninner body"),
            (Strings{"text0:Subject: inner\n\ninner body"}));
  // The space before the line break marks a soft break, and DelSp has that space removed when the
  // lines are joined. "Flowed" and "Yes" are matched without regard to case.
  EXPECT_EQ(blocksOf("Content-Type: text/plain; format=Flowed; DelSp=yes\r\n\r\nsoft \r\nbreak\r\n"),
            (Strings{"text0:softbreak"}));
  // A name that sanitizes to nothing falls back.
  EXPECT_EQ(blocksOf("Content-Type: image/gif; name=\"../..\"\r\n\r\nGIF"), (Strings{"mime:attachment:3"}));
}

TEST(ArticleParts, PictureParts) {
  const std::string picture = "\x89PNG\r\n\x1A\n" + std::string(300, '\x01');
  const auto article = decodeText(
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: image/png; name=\"typed.png\"\r\n"
      "Content-Transfer-Encoding: base64\r\nContent-Disposition: inline\r\n\r\n" +
      base64Of(picture) + "--b--\r\n");
  const auto binaries = article.binaries();
  ASSERT_EQ(binaries.size(), 1u);
  const auto& binary = binaries[0];
  EXPECT_EQ(binary.name, "typed.png");
  // The size counts decoded bytes, 8 of signature plus 300 of filler, so 308 and not the longer
  // base64 text.
  EXPECT_EQ(binary.size, static_cast<std::int64_t>(picture.size()));
  EXPECT_EQ(binary.form, ArticleBinary::Form::mime);
  EXPECT_EQ(textOf(*binary.decoded()), picture);
}

TEST(ArticleParts, Alternatives) {
  const std::string htmlFirst =
      "Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: text/html\r\n\r\n<b>html</b>\r\n"
      "--a\r\n\r\nuntyped plain\r\n--a--\r\n";
  // The plain version is chosen although it comes second and has no Content-Type, which makes it
  // text by default.
  EXPECT_EQ(blocksOf(htmlFirst), (Strings{"text0:untyped plain"}));
  // With no plain version the markup is reduced to text and a note says so. The opening paragraph
  // tag accounts for the leading line break.
  EXPECT_EQ(blocksOf("Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: text/html\r\n\r\n"
                     "<p>only html\r\n--a--\r\n"),
            (Strings{"note:Shown as plain text.", "text0:\nonly html"}));
  // The boundary never occurs, so there is no part to choose from and the body is not shown as
  // text instead.
  EXPECT_EQ(blocksOf("Content-Type: multipart/alternative; boundary=a\r\n\r\nno parts at all\r\n"), Strings{});
}

TEST(ArticleParts, PreambleEpilogueAndEmptyParts) {
  // The quoted boundary contains a semicolon, which must not end the parameter. Text before the
  // first and after the last delimiter is dropped, the empty part adds nothing, and the two
  // neighbouring texts are merged into one block.
  EXPECT_EQ(blocksOf("Content-Type: multipart/mixed; boundary=\"q;x\"\r\n\r\npreamble\r\n--q;x\r\n\r\none\r\n--q;x\r\n"
                     "--q;x\r\n\r\ntwo\r\n--q;x--\r\nepilogue\r\n"),
            (Strings{"text0:one\ntwo"}));
}

TEST(ArticleParts, NestingIsFollowedToDepthSeven) {
  std::string body = "innermost";
  // The article is built from the inside out, so level 1 ends up outermost at depth 0 and level 9
  // at depth 8.
  for (int level = 9; level >= 1; --level) {
    const std::string boundary = "level" + std::to_string(level);
    body = "Content-Type: multipart/mixed; boundary=" + boundary + "\r\n\r\n--" + boundary + "\r\n" + body + "\r\n--" +
           boundary + "--\r\n";
  }
  // Levels 1 to 8 are split; the ninth multipart (depth 8) is offered as an attachment.
  const auto blocks = decodeText(body).blocks;
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].kind, ArticleBlock::Kind::binary);
  EXPECT_EQ(blocks[0].binary.name, "attachment");
  EXPECT_NE(textOf(blocks[0].binary.bytes).find("innermost"), std::string::npos);
}

TEST(ArticleParts, AtMostTwoHundredPartsAreWalked) {
  std::string article = "Content-Type: multipart/mixed; boundary=p\r\n\r\n";
  for (int i = 0; i < 250; ++i) article += "--p\r\nContent-Type: application/x-part\r\n\r\n" + std::to_string(i) + "\r\n";
  article += "--p--\r\n";
  const auto blocks = decodeText(article).blocks;
  ASSERT_EQ(blocks.size(), 200u);
  // Parts are numbered from 0, so "199" as the last one shows that the first 200 are kept and the
  // remaining 50 dropped.
  EXPECT_EQ(textOf(blocks.back().binary.bytes), "199");
}

TEST(ArticleParts, Parameters) {
  // Names and the main value are lowercased, and the quoted semicolon does not split the value.
  // "%2G" is no valid escape and stays, a word without an equals sign is ignored, and a lone quote
  // is kept as it is.
  const auto p = ArticleDecoder::parameters(
      " Attachment ; filename=\"a;b.txt\" ; NAME*=utf-8''%C3%A9t%C3%A9%2Gx.txt; flag; name*=x; Q=\"\"; e=\"");
  EXPECT_EQ(p.value, "attachment");
  EXPECT_EQ(p.parameters.at("filename"), "a;b.txt");
  EXPECT_EQ(p.parameters.at("name"), "été%2Gx.txt");  // the first "name" wins
  EXPECT_EQ(p.parameters.at("q"), "");
  EXPECT_EQ(p.parameters.at("e"), "\"");
  EXPECT_EQ(p.parameters.count("flag"), 0u);
  // Fewer than three pieces: the value stays as it is; Latin-1 by its charset.
  EXPECT_EQ(ArticleDecoder::parameters("x; title*=en'a%20b").parameters.at("title"), "en'a%20b");
  EXPECT_EQ(ArticleDecoder::parameters("x; title*=iso-8859-1''caf%E9").parameters.at("title"), "café");
  // With no charset named, the byte E9 alone is not valid UTF-8 and is read as Latin-1.
  EXPECT_EQ(ArticleDecoder::parameters("x; title*=''caf%E9").parameters.at("title"), "café");
  // Numbered continuations are not joined.
  const auto continued = ArticleDecoder::parameters("x; name*0=a; name*1=b");
  EXPECT_EQ(continued.parameters.at("name*0"), "a");
  EXPECT_EQ(continued.parameters.at("name*1"), "b");
}

TEST(ArticleParts, SplittingKeepsTheLineBreakWithTheDelimiter) {
  const auto body = bytesOf("pre\r\n--b\r\nA\r\n\r\n--b \t\r\nB\n--b--\r\nafter");
  const auto parts = ArticleDecoder::splitParts(body, "b");
  ASSERT_EQ(parts.size(), 2u);
  // Parts are ranges into the body and not copies, so the body has to outlive them. Only the last
  // line break before a delimiter is taken away, which is why "A" keeps one. Blanks after a
  // delimiter are allowed.
  EXPECT_EQ(std::string(asChars(ByteView(body).subspan(parts[0].begin, parts[0].size()))), "A\r\n");
  // A bare line feed before the delimiter is removed just like a full line break.
  EXPECT_EQ(std::string(asChars(ByteView(body).subspan(parts[1].begin, parts[1].size()))), "B");
  EXPECT_TRUE(ArticleDecoder::splitParts(bytesOf("no delimiter\r\n"), "b").empty());
  EXPECT_TRUE(ArticleDecoder::splitParts(bytesOf("--b\r\n"), "b").empty());  // an empty last part is dropped
  EXPECT_EQ(ArticleDecoder::splitParts(bytesOf("--b\r\n--b--"), "b").size(), 1u);  // empty between two counts
}

TEST(ArticleParts, QuotedPrintable) {
  struct Case {
    std::string in, out;
  };
  // An equals sign followed by nothing but blanks up to the line end, or to the end of the input,
  // is a soft break and vanishes. Blanks without an equals sign before the line end are kept, and
  // bad escapes pass through unchanged.
  const Case cases[] = {
      {"a=3Db=3dc", "a=b=c"},
      {"soft=\r\nbreak", "softbreak"},
      {"soft= \t\nbreak", "softbreak"},
      {"=Gx and =4", "=Gx and =4"},
      {"end=", "end"},
      {"end= \r", "end"},
      {"trailing  \r\nkept", "trailing  \r\nkept"},
      {"=\xC3", "=\xC3"},
      // An escape in the last three bytes still counts; one cut short stays as it is.
      {"caf=E9", "caf\xE9"},
      {"=41", "A"},
      {"caf=E", "caf=E"},
  };
  for (const Case& c : cases) EXPECT_EQ(textOf(ArticleDecoder::quotedPrintable(bytesOf(c.in))), c.out) << c.in;
}

TEST(ArticleParts, AQuotedPrintableEscapeRightBeforeTheBoundaryIsDecoded) {
  // The line break before a delimiter belongs to the delimiter, so the part ends in "=E9".
  EXPECT_EQ(blocksOf("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                     "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n"
                     "\r\ncaf=E9\r\n--b--\r\n"),
            (Strings{"text0:caf\xC3\xA9"}));
  EXPECT_EQ(blocksOf("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                     "Content-Type: application/octet-stream; name=x.bin\r\nContent-Transfer-Encoding: quoted-printable\r\n"
                     "\r\nab=00=FF\r\n--b--\r\n"),
            (Strings{"mime:x.bin:4"}));
}

TEST(ArticleParts, Base64) {
  EXPECT_EQ(textOf(ArticleDecoder::base64(bytesOf("SGVs\r\nbG8g\r\nd29y\r\nbGQ=\r\n"))), "Hello world");
  // Seven characters make one full group of three bytes and a rest of three characters worth two
  // more, five in all.
  EXPECT_EQ(textOf(ArticleDecoder::base64(bytesOf("SGVsbG8"))), "Hello");  // no filler
  EXPECT_EQ(textOf(ArticleDecoder::base64(bytesOf("S G*V\ts"))), "Hel");  // other bytes are dropped
  // A single leftover character carries 6 bits, too few for a byte. The whole input is then
  // refused, so not even the "Hel" from the first four characters is returned.
  EXPECT_TRUE(ArticleDecoder::base64(bytesOf("SGVsb")).empty());         // one character over a multiple of four
  EXPECT_TRUE(ArticleDecoder::base64(bytesOf("")).empty());
  // The same refusal inside an article leaves an empty text, and an empty text produces no block.
  EXPECT_EQ(blocksOf("Content-Transfer-Encoding: base64\r\n\r\nQ\r\n"), (Strings{}));
}

}  // namespace
}  // namespace plimsa
