// The article decoder over whole articles of the shapes found on Usenet, and its head side:
// lines, fields, header values and charsets.
#include "core/article/ArticleDecoder.h"

#include <gtest/gtest.h>

#include "core/article/ArticleWords.h"
#include "core/article/ArticleSamples.h"
#include "testsupport/Synthetic.h"
#include "testsupport/UUEncoder.h"
#include "testsupport/YEncEncoder.h"

namespace plimsa {
namespace {

using test::base64Of;
using test::bytesOf;
using test::decodeText;
using test::describe;
using test::textOf;
using Strings = std::vector<std::string>;

// Called anew by each test and by shapes(), whose results are compared with each other, so the
// picture must have the same bytes on every call.
std::string pictureBytes() {
  const auto png = testsupport::Synthetic::png(6, 4, 7);
  return std::string(asChars(png));
}

std::string yEncBlock(const std::string& data, const std::string& name) {
  // Only the first element the encoder returns is used, so the data must be small enough to fit in
  // it.
  return textOf(testsupport::YEncEncoder::encode(asBytes(data), name, 1 << 20, 128).front());
}

struct Shape {
  const char* name;
  std::string article;
  // Only these are looked for: further headers in the article do not fail the test, and an empty
  // list checks nothing.
  Strings headers;  // "Name: value" of the headers to check, in article order
  // The complete list of blocks in order, as describe() writes them. The digit after "text" is the
  // quote depth, so ">> deeper" is text2, and an attachment is written as its encoding, name and
  // size.
  Strings blocks;
};

std::vector<Shape> shapes() {
  const std::string picture = pictureBytes();
  // The size of the decoded file, not of its longer encoded text; the MIME, uuencode and yEnc
  // shapes must all arrive at it.
  const std::string size = std::to_string(picture.size());
  // Some rules show only in the expected values. The disposition's filename wins over the content
  // type's name, and text before the first and after the last delimiter is dropped. Spaces after a
  // delimiter are allowed, but "--XYZabc" is text. Neighbouring text parts join into one block.
  // The space between two adjacent encoded words disappears, while a fold next to a plain word
  // leaves one space.
  return {
      {"plain with quotes and a signature",
       "From: Anna <anna@example.invalid>\r\nSubject: Hello there\r\nMessage-ID: <p1@example.invalid>\r\n\r\n"
       "Hi all,\r\n> quoted line\r\n>> deeper\r\nab> attributed\r\nback to text\r\n-- \r\nAnna\r\n",
       {"From: Anna <anna@example.invalid>", "Subject: Hello there", "Message-ID: <p1@example.invalid>"},
       {"text0:Hi all,", "text1:> quoted line", "text2:>> deeper", "text1:ab> attributed", "text0:back to text",
        "sig:-- \nAnna"}},
      {"quoted-printable in Latin-1",
       "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
       "Gr=FC=DFe aus K=F6ln, eine lange Zeile, die weich =\r\numbrochen wird. 1+1=3D2\r\n",
       {"Subject: Grüße", "Content-Type: text/plain; charset=iso-8859-1", "Content-Transfer-Encoding: quoted-printable"},
       {"text0:Grüße aus Köln, eine lange Zeile, die weich umbrochen wird. 1+1=2"}},
      {"base64 text in UTF-8",
       "Subject: b64\r\nContent-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: BASE64\r\n\r\n" +
           base64Of("Ünïcödé text\nsecond line\n> and a quote\n", 20),
       {"Subject: b64"},
       {"text0:Ünïcödé text\nsecond line", "text1:> and a quote"}},
      {"multipart/mixed with a picture attachment",
       "Subject: pic\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"=-=b1=-=\"\r\n\r\n"
       "This is a multi-part message in MIME format.\r\n--=-=b1=-=\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
       "See the picture.\r\n--=-=b1=-=\r\nContent-Type: image/png; name=\"from-type.png\"\r\n"
       "Content-Transfer-Encoding: base64\r\nContent-Disposition: inline; filename=\"holiday photo.png\"\r\n\r\n" +
           base64Of(picture) + "--=-=b1=-=--\r\nepilogue text\r\n",
       {"Subject: pic"},
       {"text0:See the picture.", "mime:holiday photo.png:" + size}},
      {"uuencoded picture between lines of text",
       "Subject: uu\r\n\r\nHere it is:\r\n" + textOf(testsupport::UUEncoder::encode(asBytes(picture), "cat.png")) +
           "Enjoy!\r\n",
       {"Subject: uu"},
       {"text0:Here it is:", "uuencode:cat.png:" + size, "text0:Enjoy!"}},
      {"yEnc picture between lines of text",
       "Subject: y\r\n\r\nBefore\r\n" + yEncBlock(picture, "dog.png") + "After\r\n-- \r\nsig\r\n",
       {"Subject: y"},
       {"text0:Before", "yEnc:dog.png:" + size, "text0:After", "sig:-- \nsig"}},
      {"encoded words in several charsets",
       "From: =?KOI8-R?B?8NLJ18XUIM3J0g==?= <k@example.invalid>\r\n"
       "Subject: =?Shift_JIS?B?k/qWe4zqgsyDZYNMg1iDZw==?= =?iso-8859-7?B?2ezd4+E=?= and\r\n"
       "\t=?iso-8859-2?B?WmG/87Pm?=\r\nX-Plain: caf\xC3\xA9\r\n\r\nbody\r\n",
       {"From: Привет мир <k@example.invalid>", "Subject: 日本語のテキストΩμέγα and Zażółć", "X-Plain: café"},
       {"text0:body"}},
      {"multipart without its closing delimiter",
       "Content-Type: multipart/mixed; boundary=XYZ\r\n\r\n--XYZ\r\n\r\nfirst\r\n--XYZ  \r\n\r\nsecond\r\nthird\r\n",
       {},
       {"text0:first\nsecond\nthird"}},
      {"multipart without a boundary is one attachment",
       "Content-Type: multipart/mixed\r\n\r\n--XYZ\r\n\r\nfirst\r\n--XYZ--\r\n",
       {},
       {"mime:attachment:25"}},
      {"delimiter lines that only begin like one",
       "Content-Type: multipart/mixed; boundary=XYZ\r\n\r\n--XYZ\r\n\r\none\r\n--XYZabc\r\ntwo\r\n--XYZ--\r\n",
       {},
       {"text0:one\n--XYZabc\ntwo"}},
      {"HTML only",
       "Content-Type: text/html; charset=windows-1252\r\n\r\n<p>Caf\xE9 &amp; more</p><br>line<b>bold</b>\r\n",
       {},
       {"note:Shown as plain text.", "text0:\nCafé & more\n\nlinebold"}},
      {"alternative picks the plain part",
       "Content-Type: multipart/alternative; boundary=alt\r\n\r\n--alt\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
       "--alt\r\nContent-Type: text/plain\r\n\r\nplain\r\n--alt--\r\n",
       {},
       {"text0:plain"}},
  };
}

TEST(ArticleDecoder, ArticlesOfEveryShape) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    const auto article = decodeText(shape.article);
    Strings headers;
    for (const auto& h : article.headers) headers.push_back(h.name + ": " + h.value);
    for (const auto& wanted : shape.headers)
      EXPECT_NE(std::find(headers.begin(), headers.end(), wanted), headers.end()) << wanted;
    EXPECT_EQ(describe(article.blocks), shape.blocks);
    // Decoding must leave the raw bytes as they came, whatever charset or transfer encoding the
    // article names.
    EXPECT_EQ(textOf(article.raw), shape.article);
  }
}

TEST(ArticleDecoder, AttachmentsDecodeToTheirFiles) {
  const std::string picture = pictureBytes();
  for (const Shape& shape : shapes()) {
    for (const auto& binary : decodeText(shape.article).binaries()) {
      // The name given to the multipart without a boundary, whose whole body is the attachment: 7
      // + 2 + 7 + 9 = 25 bytes with the line breaks. It holds no picture to compare.
      if (binary.name == "attachment") continue;
      SCOPED_TRACE(shape.name);
      const auto file = binary.decoded();
      // Ends the test here if nothing was decoded, since the next line dereferences the result.
      ASSERT_TRUE(file);
      EXPECT_EQ(textOf(*file), picture);
    }
  }
}

TEST(ArticleDecoder, EncodedBlocksKeepTheirBytes) {
  const std::string block = yEncBlock(pictureBytes(), "dog.png");
  const auto article = decodeText("Subject: y\r\n\r\nBefore\r\n" + block + "After\r\n");
  const auto binaries = article.binaries();
  ASSERT_EQ(binaries.size(), 1u);
  // The block keeps its encoded form, with its own header and trailer lines but without the text
  // lines around it. Decoding happens only in decoded().
  EXPECT_EQ(textOf(binaries[0].bytes), block);
  EXPECT_EQ(textOf(binaries[0].bytes).rfind("=ybegin ", 0), 0u);
}

TEST(ArticleDecoder, UnfoldingAndHeaderLines) {
  // Four head lines give two headers: the tab line joins the subject with one space, the line
  // without a colon is no header, and a name with nothing after its colon is kept with an empty
  // value.
  const auto article = decodeText("Subject:   two\r\n\tpieces\r\nNoColonHere\r\nX-Empty:\r\n\r\nbody");
  ASSERT_EQ(article.headers.size(), 2u);
  EXPECT_EQ(article.headers[0], (ArticleHeader{"Subject", "two pieces"}));
  EXPECT_EQ(article.headers[1], (ArticleHeader{"X-Empty", ""}));
  // The lines as they stood, before unfolding, including the one that gave no header.
  EXPECT_EQ(article.headerLines, (Strings{"Subject:   two", "\tpieces", "NoColonHere", "X-Empty:"}));
  EXPECT_EQ(article.subject(), "two pieces");
  EXPECT_EQ(article.bodyBytes, 4);

  // A continuation line with no header before it is dropped and does not stop the headers after
  // it.
  const auto stray = decodeText(" continued\r\nFrom: a\r\n\r\n");
  ASSERT_EQ(stray.headers.size(), 1u);
  EXPECT_EQ(stray.headers[0].name, "From");
}

// Each subject is compared after both charset decoding and cleaning. In the last case the literal
// is split after \x01, because the c that follows is a hex digit and would otherwise become part
// of the escape.
TEST(ArticleDecoder, HeaderBytesThatAreNotUtf8) {
  // No charset: Windows-1252, and the undefined 0x81 becomes U+0081, which cleaning removes.
  EXPECT_EQ(decodeText("Subject: \x80 and \x81!\r\n\r\n").subject(), "\xE2\x82\xAC and !");
  // A placeholder charset says nothing: still Windows-1252.
  EXPECT_EQ(decodeText("Content-Type: text/plain; charset=us-ascii\r\nSubject: \x80\r\n\r\n").subject(), "\xE2\x82\xAC");
  // An informative charset is used.
  EXPECT_EQ(decodeText("Content-Type: text/plain; charset=koi8-r\r\nSubject: \xF0\xD2\r\n\r\n").subject(), "Пр");
  // Tabs inside a value become spaces; other control characters go.
  EXPECT_EQ(decodeText("Subject: a\tb\x01" "c\r\n\r\n").subject(), "a bc");
}

TEST(ArticleDecoder, HeadAndBodySplit) {
  // The header line ends in a bare line feed both times, so the second form of the blank line
  // mixes the two kinds of break within one head.
  for (const char* blank : {"\r\n", "\n"}) {
    const auto article = decodeText(std::string("A: 1\n") + blank + "body\n");
    EXPECT_EQ(article.headers.size(), 1u);
    EXPECT_EQ(article.bodyText(), "body");
    // Counts the final line break, which bodyText leaves out: 4 + 1 = 5.
    EXPECT_EQ(article.bodyBytes, 5);
  }
  // Without a blank line the whole article is head, so there are no blocks and no body bytes.
  const auto headOnly = decodeText("A: 1\r\nB: 2\r\n");
  EXPECT_EQ(headOnly.headers.size(), 2u);
  EXPECT_TRUE(headOnly.blocks.empty());
  EXPECT_EQ(headOnly.bodyBytes, 0);

  // A blank line at the very start ends an empty head, and the rest is body.
  const auto noHead = decodeText("\r\nonly body\r\n");
  EXPECT_TRUE(noHead.headers.empty());
  EXPECT_EQ(noHead.bodyText(), "only body");
  EXPECT_TRUE(decodeText("").blocks.empty());
}

TEST(ArticleDecoder, LinesAreRangesWithoutTheirBreaks) {
  using ArticleDecoder::ByteRange;
  // The offsets are a 0, CR 1, LF 2, LF 3, b 4, CR 5, CR 6, LF 7, c 8, CR 9.
  const auto bytes = bytesOf("a\r\n\nb\r\r\nc\r");
  // Ranges are half open, so the empty line is {3, 3}. Only one CR belongs to a break: {4, 6}
  // keeps the first CR after b. The last line loses its CR even without an LF.
  EXPECT_EQ(ArticleDecoder::lines(bytes),
            (std::vector<ByteRange>{{0, 1}, {3, 3}, {4, 6}, {8, 9}}));
  EXPECT_TRUE(ArticleDecoder::lines(bytesOf("")).empty());
  // A break at the end closes its line and does not open an empty one after it.
  EXPECT_EQ(ArticleDecoder::lines(bytesOf("x\n")).size(), 1u);
}

TEST(ArticleDecoder, LookupsIgnoreCase) {
  const auto article = decodeText("Message-ID: <m@x>\r\nSubject: first\r\nsubject: second\r\n\r\n");
  EXPECT_EQ(article.value("message-id"), "<m@x>");
  EXPECT_EQ(article.messageID(), "<m@x>");
  // Of two headers whose names differ only in case, the first in the article is taken.
  EXPECT_EQ(article.subject(), "first");
  // A missing header is nullopt from value(), but an empty string from the named accessor.
  EXPECT_EQ(article.value("References"), std::nullopt);
  EXPECT_EQ(article.references(), "");
}

TEST(ArticleDecoder, BodyTextNamesAttachments) {
  // Exactly 2 KB once decoded. Its base64 text is 2732 characters before line breaks, so the size
  // shown must come from the file.
  const std::string file(2048, 'z');
  const auto article = decodeText(
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nHello\r\n--b\r\nContent-Type: application/octet-stream; "
      "name=data.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      base64Of(file) + "--b--\r\n");
  EXPECT_EQ(article.bodyText(), "Hello\nBinary file: data.bin, 2 KB");
  ASSERT_EQ(article.binaries().size(), 1u);
  EXPECT_EQ(ArticleWords::binaryLine(article.binaries()[0]), "Binary file: data.bin, 2 KB");
}

TEST(ArticleDecoder, SourceTextKeepsEveryLine) {
  // The charset is settled for each line: the first is valid UTF-8 and stays, while the lone 0xEF
  // in the second is read as a single-byte character. Line breaks are kept, and none is added at
  // the end.
  EXPECT_EQ(ArticleDecoder::sourceText(bytesOf("caf\xC3\xA9\r\nna\xEFve\r\nend")),
            "caf\xC3\xA9\r\nna\xC3\xAFve\r\nend");
  EXPECT_EQ(decodeText("A: \xFF\n\nx").rawText(), "A: \xC3\xBF\n\nx");
}

TEST(ArticleDecoder, Charsets) {
  using ArticleDecoder::encoding;
  EXPECT_EQ(encoding(std::nullopt), std::nullopt);
  // Blank, placeholder and unknown names all give no encoding, so callers use their fallback
  // instead of failing.
  for (const char* placeholder : {"", "  ", "US-ASCII", "ascii", "unknown-8bit", "x-user-defined", "unknown", "no-such"})
    EXPECT_EQ(encoding(std::string_view(placeholder)), std::nullopt) << placeholder;
  // Names are trimmed and compared without case, and the spelling without a hyphen counts too.
  EXPECT_TRUE(encoding(std::string_view(" UTF-8 "))->utf8);
  EXPECT_TRUE(encoding(std::string_view("utf8"))->utf8);
  EXPECT_FALSE(encoding(std::string_view("ISO-8859-15"))->utf8);

  using ArticleDecoder::decodeBytes;
  EXPECT_EQ(decodeBytes(bytesOf("\xE9"), encoding(std::string_view("iso-8859-1"))), "\xC3\xA9");
  // Decoding is strict: 0xE9 alone is an incomplete UTF-8 sequence, so the result is nullopt and
  // not a replacement character. Without an encoding, the next check shows that no fallback is
  // tried at this level either.
  EXPECT_EQ(decodeBytes(bytesOf("\xE9"), encoding(std::string_view("utf-8"))), std::nullopt);
  EXPECT_EQ(decodeBytes(bytesOf("\xE9"), std::nullopt), std::nullopt);

  // Body text: the charset, else UTF-8, else line by line.
  EXPECT_EQ(ArticleDecoder::decodeText(bytesOf("\xE9t\xE9"), std::string("latin1")), "été");
  // The lone 0x80 makes the text as a whole invalid UTF-8, so each line is read by itself: the
  // first stays UTF-8 and the second becomes the Windows-1252 euro sign.
  EXPECT_EQ(ArticleDecoder::decodeText(bytesOf("ok \xC3\xA9\n\x80"), std::nullopt), "ok é\n€");
  // The ranges are offsets, not views, so they still fit the equal buffer built anew for the call
  // below.
  const auto run = ArticleDecoder::lines(bytesOf("\xC3\xA9\r\n\x80\r\nx"));
  EXPECT_EQ(ArticleDecoder::textLines(bytesOf("\xC3\xA9\r\n\x80\r\nx"), run, std::nullopt), (Strings{"é", "€", "x"}));
  EXPECT_EQ(ArticleDecoder::textLines(bytesOf("a\r\nb"), ArticleDecoder::lines(bytesOf("a\r\nb")), std::string("utf-8")),
            (Strings{"a", "b"}));
}

}  // namespace
}  // namespace plimsa
