// Article decoding as the reader meets it, in raw article bytes per second: a long text post
// with quotes and a signature, a multipart post with a base64 attachment, a post carrying a
// yEnc and a uuencoded file between its text, and a hostile post of begin lines that never
// close, which must stay a single pass. The card-picture probe reads only leading bytes.
#include "core/article/ArticleDecoder.h"
#include "core/article/ImageProbe.h"
#include "testsupport/Synthetic.h"
#include "testsupport/UUEncoder.h"
#include "testsupport/YEncEncoder.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace testsupport = plimsa::testsupport;

constexpr std::string_view kHead =
    "From: Someone <someone@example.invalid>\r\n"
    "Newsgroups: example.test\r\n"
    "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= and a long\r\n\tfolded subject\r\n"
    "Message-ID: <bench@example.invalid>\r\n";

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// About `size` bytes of text in paragraphs at quote depths 0 to 2, then a signature.
Bytes textPost(std::size_t size) {
  Bytes out;
  append(out, kHead);
  append(out, "Content-Type: text/plain; charset=utf-8\r\n\r\n");
  const std::string_view prefixes[] = {"", "> ", "> > ", "ab> "};
  for (std::size_t line = 0; out.size() < size; ++line) {
    append(out, prefixes[(line / 7) % 4]);
    append(out, "Lorem ipsum dolor sit amet, caf\xC3\xA9 na\xC3\xAFve, consectetur adipiscing elit.\r\n");
  }
  append(out, "-- \r\nSomeone\r\nexample.invalid\r\n");
  return out;
}

// A multipart/mixed post: a short text part and a base64 attachment of `size` bytes.
Bytes multipartPost(std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const Bytes data = testsupport::Synthetic::bytes(size, 3);
  Bytes out;
  append(out, kHead);
  append(out, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\npreamble\r\n--b1\r\n");
  append(out, "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n");
  append(out, "Caf=E9 au lait, see the file.=\r\nJoined line.\r\n--b1\r\n");
  append(out, "Content-Type: application/octet-stream; name=\"data.bin\"\r\n");
  append(out, "Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n");
  std::size_t column = 0;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::uint32_t word = (std::uint32_t{data[i]} << 16) |
                               (i + 1 < data.size() ? std::uint32_t{data[i + 1]} << 8 : 0) |
                               (i + 2 < data.size() ? std::uint32_t{data[i + 2]} : 0);
    for (int k = 0; k < 4; ++k) {
      const bool padding = (k == 2 && i + 1 >= data.size()) || (k == 3 && i + 2 >= data.size());
      out.push_back(padding ? '=' : static_cast<std::uint8_t>(kAlphabet[(word >> (18 - 6 * k)) & 63]));
    }
    column += 4;
    if (column >= 76) {
      append(out, "\r\n");
      column = 0;
    }
  }
  append(out, "\r\n--b1--\r\nepilogue\r\n");
  return out;
}

// Text, a yEnc block of `size` bytes, text, a uuencoded block of `size` / 4 bytes, text.
Bytes inlineFilesPost(std::size_t size) {
  Bytes out;
  append(out, kHead);
  append(out, "\r\nHere is the picture:\r\n");
  append(out, testsupport::YEncEncoder::encode(testsupport::Synthetic::bytes(size, 5), "picture.jpg", size, 128)[0]);
  append(out, "and the notes:\r\n");
  append(out, testsupport::UUEncoder::encode(testsupport::Synthetic::bytes(size / 4, 6), "notes.txt"));
  append(out, "-- \r\nSomeone\r\n");
  return out;
}

// `count` begin lines of both kinds, none of them closed.
Bytes unclosedBeginLines(std::size_t count) {
  Bytes out;
  append(out, kHead);
  append(out, "\r\n");
  for (std::size_t i = 0; i < count; ++i) append(out, i % 2 ? "begin 644 never-ends.bin\r\n" : "=ybegin line=128 size=10 name=x\r\n");
  return out;
}

void decodeEach(benchmark::State& state, const Bytes& article) {
  for (auto _ : state) {
    auto decoded = plimsa::ArticleDecoder::decode(article);
    benchmark::DoNotOptimize(decoded.blocks.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(article.size()));
}

void ArticleDecodeText(benchmark::State& state) { decodeEach(state, textPost(static_cast<std::size_t>(state.range(0)))); }
BENCHMARK(ArticleDecodeText)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void ArticleDecodeMultipartBase64(benchmark::State& state) {
  decodeEach(state, multipartPost(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(ArticleDecodeMultipartBase64)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void ArticleDecodeInlineFiles(benchmark::State& state) {
  decodeEach(state, inlineFilesPost(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(ArticleDecodeInlineFiles)->Arg(700 << 10)->Unit(benchmark::kMicrosecond);

void ArticleDecodeUnclosedBeginLines(benchmark::State& state) {
  decodeEach(state, unclosedBeginLines(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(ArticleDecodeUnclosedBeginLines)->Arg(20'000)->Unit(benchmark::kMicrosecond);

void ArticleImageProbe(benchmark::State& state) {
  const Bytes png = testsupport::Synthetic::png(64, 48, 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(plimsa::ImageProbe::format(png));
    benchmark::DoNotOptimize(plimsa::ImageProbe::dimensions(png));
  }
}
BENCHMARK(ArticleImageProbe);

}  // namespace
