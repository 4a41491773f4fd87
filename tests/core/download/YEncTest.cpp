#include "core/download/YEnc.h"

#include "core/base/CRC32.h"
#include "support/BuildPaths.h"
#include "testsupport/Synthetic.h"
#include "testsupport/YEncEncoder.h"
#include "support/BytesText.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace plimsa {
namespace {

using namespace std::string_literals;

// "hello" encoded: every byte plus 42.
const std::string kHello = "\x92\x8F\x96\x96\x99";

YEncPart decodeText(const std::string& body) { return YEnc::decode(asBytes(body)); }
YEncPart decodeWire(const std::string& body) {
  return YEnc::decodeBuffer(body.data(), static_cast<std::ptrdiff_t>(body.size()));
}

using plimsa::test::text;

// The error a decoder throws, or nullopt when it returns.
template <class F>
std::optional<YEncError> thrown(F&& decode) {
  try {
    decode();
  } catch (const YEncError& error) {
    return error;
  }
  return std::nullopt;
}

TEST(YEnc, SinglePartHelloOnBothForms) {
  const std::string body = "=ybegin line=128 size=5 name=a b.bin\r\n" + kHello + "\r\n=yend size=5 crc32=3610a686\r\n";
  for (const auto& part : {decodeText(body), decodeWire(body)}) {
    EXPECT_EQ(part.name, "a b.bin");
    EXPECT_EQ(part.fileSize, 5);
    EXPECT_EQ(text(part.data), "hello");
    EXPECT_EQ(part.expectedCRC, 0x3610A686u);
    EXPECT_EQ(part.actualCRC, 0x3610A686u);
    EXPECT_TRUE(part.crcOK);
    EXPECT_TRUE(part.sizeOK);
    EXPECT_TRUE(part.sawEnd);
    EXPECT_TRUE(part.ok());
    EXPECT_FALSE(part.begin);
    EXPECT_FALSE(part.part);
    EXPECT_EQ(part.offset(), 0);
  }
  EXPECT_EQ(decodeText(body), decodeWire(body));
}

TEST(YEnc, HeaderNames) {
  struct Case {
    std::string nameBytes;
    std::string expected;
  };
  const Case cases[] = {
      {"  spaced.bin  ", "spaced.bin"},
      {"a\tb\x01" "c.bin", "abc.bin"},
      {"\xE9.jpg", "\xC3\xA9.jpg"},                       // not UTF-8: Windows-1252
      {"\xC3\xA9t\xC3\xA9.jpg", "\xC3\xA9t\xC3\xA9.jpg"},  // UTF-8 kept
      {"\xC2\xA0x\xE3\x80\x80", "x"},                      // Unicode space separators trimmed
      {"\x81" "x\x9D", "x"},                               // undefined Windows-1252 bytes are controls
      {"a=b size=9.bin", "a=b size=9.bin"},                // everything after " name=" is the name
  };
  for (const auto& c : cases) {
    const auto part = decodeText("=ybegin size=1 name=" + c.nameBytes + "\n=yend\n");
    EXPECT_EQ(part.name, c.expected) << c.nameBytes;
    EXPECT_EQ(part.fileSize, 1) << "the name's tokens are not read as keys";
  }
  // A name written as an upper-case key is still a name, and still cleaned.
  EXPECT_EQ(decodeText("=ybegin NAME=x\x01y.bin size=1\n").name, "xy.bin");
  EXPECT_FALSE(decodeText("=ybegin size=1\n").name);
}

TEST(YEnc, TrailerChecksums) {
  struct Case {
    std::string trailer;
    std::optional<std::uint32_t> expected;
    bool crcOK;
  };
  const Case cases[] = {
      {"crc32=3610a686", 0x3610A686u, true},
      {"crc32=0x3610A686", 0x3610A686u, true},  // only the last 8 characters count
      {"crc32=zz", std::nullopt, true},         // not hexadecimal: absent
      {"crc32=", std::nullopt, true},
      {"crc32=deadbeef", 0xDEADBEEFu, false},
      {"pcrc32=3610a686", 0x3610A686u, true},              // single part falls back to pcrc32
      {"crc32=nothex pcrc32=3610a686", 0x3610A686u, true},
      {"crc32=3610a686 pcrc32=1", 0x3610A686u, true},      // crc32 wins when valid
      {"CRC32=+3610a686", 0x3610A686u, true},              // caseless key, optional sign
      {"crc32=-1", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const auto part = decodeText("=ybegin size=5 name=h\n" + kHello + "\n=yend size=5 " + c.trailer + "\n");
    EXPECT_EQ(part.expectedCRC, c.expected) << c.trailer;
    EXPECT_EQ(part.crcOK, c.crcOK) << c.trailer;
  }
}

TEST(YEnc, MultiPartLines) {
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>('a' + 42 + i % 20);
  const auto part = decodeText("=ybegin part=2 total=3 size=300 name=f\n=ypart begin=101 end=200\n" + hundred +
                               "\n=yend size=100 part=2 pcrc32=00000000 crc32=11111111\n");
  EXPECT_EQ(part.begin, 101);
  EXPECT_EQ(part.end, 200);
  EXPECT_EQ(part.offset(), 100);
  EXPECT_EQ(part.part, 2);
  EXPECT_EQ(part.total, 3);
  EXPECT_TRUE(part.sizeOK);
  EXPECT_EQ(part.expectedCRC, 0u) << "a multi-part body checks pcrc32 only";
  EXPECT_FALSE(part.crcOK);

  // Part numbers in the header without a part line: a single-part body.
  const auto single = decodeText("=ybegin part=1 total=1 size=5 name=h\n" + kHello + "\n=yend size=5\n");
  EXPECT_FALSE(single.begin);
  EXPECT_EQ(text(single.data), "hello");

  // The part line must follow the header directly.
  const auto later = decodeText("=ybegin size=5 name=h\n" + kHello + "\n=ypart begin=1 end=5\n=yend\n");
  EXPECT_FALSE(later.begin);
}

TEST(YEnc, SizeChecks) {
  struct Case {
    std::string header, partLine, trailer;
    bool sizeOK;
  };
  const Case cases[] = {
      {"size=5", "", "size=5", true},
      {"size=5", "", "size=6", false},
      {"size=9", "", "size=5", true},   // the trailer's size wins for a single part
      {"size=9", "", "", false},        // else the header's
      {"size=5", "", "", true},
      {"size=x", "", "", true},         // no size at all
      {"size=5", "", "size=x", true},
      {"size=10", "=ypart begin=1 end=5", "size=5", true},
      {"size=10", "=ypart begin=1 end=6", "size=5", false},
      {"size=10", "=ypart begin=1 end=5", "size=4", false},  // a trailer size that differs always fails
  };
  for (const auto& c : cases) {
    std::string body = "=ybegin " + c.header + " name=h\n";
    if (!c.partLine.empty()) body += c.partLine + "\n";
    body += kHello + "\n=yend " + c.trailer + "\n";
    EXPECT_EQ(decodeText(body).sizeOK, c.sizeOK) << body;
  }
}

TEST(YEnc, MalformedHeadersThrow) {
  struct Case {
    std::string lines;
    std::optional<YEncError> error;
  };
  const Case cases[] = {
      {"=ybegin size=300000000000 name=x\n", YEncError::malformed("size")},
      {"=ybegin size=-1 name=x\n", YEncError::malformed("size")},
      {"=ybegin size=274877906944 name=x\n", std::nullopt},  // exactly 2^38 is allowed
      {"=ybegin size=abc name=x\n", std::nullopt},
      {"=ybegin size=9 name=x\n=ypart begin=1 end=0\n", YEncError::malformed("=ypart")},
      {"=ybegin size=9 name=x\n=ypart begin=0 end=5\n", YEncError::malformed("=ypart")},
      {"=ybegin size=9 name=x\n=ypart end=5\n", YEncError::malformed("=ypart")},
      {"=ybegin size=9 name=x\n=ypart begin=1 end=x\n", YEncError::malformed("=ypart")},
      {"=ybegin size=9 name=x\n=ypart begin=1 end=274877906945\n", YEncError::malformed("=ypart")},
      {"=ybegin size=9 name=x\n=ypart begin=5 end=5\n", std::nullopt},
      {"", YEncError::notYEnc()},
      {"just some text\nand more\n", YEncError::notYEnc()},
      {"=ybegin\n", YEncError::notYEnc()},          // the space belongs to the keyword
      {" =ybegin size=1\n", YEncError::notYEnc()},  // must start the line
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thrown([&] { decodeText(c.lines); }), c.error) << c.lines;
    EXPECT_EQ(thrown([&] { decodeWire(c.lines); }), c.error) << c.lines;
  }
  const auto size = thrown([] { decodeText("=ybegin size=-1\n"); });
  ASSERT_TRUE(size);
  EXPECT_STREQ(size->what(), "broken yEnc data");
  EXPECT_EQ(size->kind(), YEncError::Kind::malformed);
  EXPECT_STREQ(YEncError::notYEnc().what(), "not yEnc (uuencode is not supported yet)");
}

TEST(YEnc, EmptyRawBuffersAreNotYEnc) {
  const char byte = '=';
  EXPECT_EQ(thrown([] { YEnc::decodeBuffer(nullptr, 10); }), YEncError::notYEnc());
  EXPECT_EQ(thrown([&] { YEnc::decodeBuffer(&byte, 0); }), YEncError::notYEnc());
  EXPECT_EQ(thrown([&] { YEnc::decodeBuffer(&byte, -5); }), YEncError::notYEnc());
}

TEST(YEnc, HeaderMustBeAmongTheFirst201Lines) {
  std::string text200, text201;
  for (int i = 0; i < 200; ++i) text200 += "some article text\r\n";
  text201 = text200 + "one more\r\n";
  const std::string yenc = "=ybegin size=5 name=h\r\n" + kHello + "\r\n=yend size=5\r\n";
  EXPECT_EQ(text(decodeWire(text200 + yenc).data), "hello");
  EXPECT_EQ(text(decodeText(text200 + yenc).data), "hello");
  EXPECT_EQ(thrown([&] { decodeWire(text201 + yenc); }), YEncError::notYEnc());
  EXPECT_EQ(thrown([&] { decodeText(text201 + yenc); }), YEncError::notYEnc());
}

TEST(YEnc, LooksLikeReadsFiftyLines) {
  std::string lines49;
  for (int i = 0; i < 49; ++i) lines49 += "text\n";
  EXPECT_TRUE(YEnc::looksLike(asBytes(lines49 + "=ybegin size=1\n")));
  EXPECT_FALSE(YEnc::looksLike(asBytes(lines49 + "one more\n=ybegin size=1\n")));
  EXPECT_TRUE(YEnc::looksLike(asBytes(std::string_view("=ybegin "))));
  EXPECT_FALSE(YEnc::looksLike(asBytes(std::string_view("=ybegin"))));
  EXPECT_FALSE(YEnc::looksLike({}));
}

TEST(YEnc, DataLineRules) {
  struct Case {
    std::string data;      // the lines between header and trailer
    std::string viaText;   // decode
    std::string viaWire;   // decodeBuffer
  };
  const Case cases[] = {
      {"=\r\nJ", "\xE0", "\xE0"},            // an escape carried over the line break
      {"..", "\x04\x04", "\x04"},            // a stuffed full stop goes on the wire form only
      {".", "\x04", ""},
      {"k\rk\r\r\nk", "AAA", "AAA"},         // carriage returns anywhere are skipped
      {"==", "\xD3", "\xD3"},                // "=" escapes "="
      {"===J", "\xD3\xE0", "\xD3\xE0"},
      {"=\r\n.J", "\xC4\x20", "\xE0"},   // the stuffed full stop goes before the escape takes a byte
      {"k=", "A", "A"},                      // an "=" before the trailer escapes nothing
  };
  for (const auto& c : cases) {
    const std::string body = "=ybegin name=x\r\n" + c.data + "\r\n=yend\r\n";
    EXPECT_EQ(text(decodeText(body).data), c.viaText) << c.data;
    EXPECT_EQ(text(decodeWire(body).data), c.viaWire) << c.data;
  }
}

TEST(YEnc, TrailerLines) {
  // A stuffed full stop before the trailer, and carriage returns before "=yend".
  EXPECT_FALSE(decodeWire("=ybegin name=x\r\nk\r\n..=yend size=1\r\n").sawEnd);
  const auto dotted = decodeWire("=ybegin name=x\r\nk\r\n.=yend size=1\r\n");
  EXPECT_TRUE(dotted.sawEnd);
  EXPECT_TRUE(dotted.sizeOK);
  EXPECT_EQ(text(dotted.data), "A");
  const auto afterCR = decodeText("=ybegin name=x\nk\n\r\r=yend size=1\n");
  EXPECT_TRUE(afterCR.sawEnd);
  EXPECT_TRUE(afterCR.sizeOK);
  // Nothing after the trailer is read.
  EXPECT_EQ(text(decodeText("=ybegin name=x\nk\n=yend\nkkkk\n").data), "A");
  // The trailer's own line ending: one CR goes, the checksum stays readable.
  EXPECT_TRUE(decodeWire("=ybegin name=h\r\n" + kHello + "\r\n=yend crc32=3610a686\r\n").expectedCRC);
  // A header on the last line gives empty data; an empty part line body too.
  const auto bare = decodeText("=ybegin size=0 name=x");
  EXPECT_TRUE(bare.data.empty());
  EXPECT_TRUE(bare.sizeOK);
  EXPECT_FALSE(bare.sawEnd);
}

TEST(YEnc, MissingTrailer) {
  const auto part = decodeText("=ybegin size=5 name=h\n" + kHello + "\n");
  EXPECT_EQ(text(part.data), "hello");
  EXPECT_FALSE(part.sawEnd);
  EXPECT_FALSE(part.ok());
  EXPECT_TRUE(part.sizeOK);
  EXPECT_TRUE(part.crcOK);
  EXPECT_FALSE(part.expectedCRC);
  EXPECT_FALSE(decodeText("=ybegin size=6 name=h\n" + kHello).sizeOK);
}

TEST(YEnc, KeysAreCaselessValuesKeepTheirCase) {
  const auto part = decodeText("=ybegin SIZE=5 Part=3 NAME=Mixed.Case\n" + kHello + "\n=YEND\n");
  EXPECT_EQ(part.fileSize, 5);
  EXPECT_EQ(part.part, 3);
  EXPECT_EQ(part.name, "Mixed.Case");
  EXPECT_FALSE(part.sawEnd) << "the trailer keyword itself is case-sensitive";
}

TEST(YEnc, WireHeaderAndPartLinesLoseStuffingAndExtraCarriageReturn) {
  const std::string body = ".=ybegin name=h\r\r\n.=ypart begin=1 end=5\r\r\n" + kHello + "\r\n=yend size=5 pcrc32=3610a686\r\n";
  const auto part = decodeWire(body);
  EXPECT_EQ(part.name, "h");
  EXPECT_EQ(part.begin, 1);
  EXPECT_EQ(part.end, 5);
  EXPECT_TRUE(part.ok());
  EXPECT_EQ(thrown([&] { decodeText(body); }), YEncError::notYEnc()) << "no dot rule on the text form";
  EXPECT_EQ(decodeWire("=ybegin size=5\r\r\n" + kHello).fileSize, 5);
  EXPECT_EQ(decodeText("=ybegin size=5\r\r\n" + kHello).fileSize, std::nullopt);
}

// Cutting a valid body anywhere, or filling it with noise, never crashes or reads outside
// the buffer (the sanitizer build checks that); the verdicts stay consistent.
TEST(YEnc, TruncatedAndGarbledBodies) {
  std::string body = "=ybegin part=1 total=2 size=200 name=f.bin\r\n=ypart begin=1 end=100\r\n";
  std::mt19937 rng(5);
  std::vector<std::uint8_t> original(100);
  for (auto& b : original) b = static_cast<std::uint8_t>(rng());
  for (const auto b : original) {
    const auto e = static_cast<std::uint8_t>(b + 42);
    if (e == 0 || e == '\n' || e == '\r' || e == '=') body += '=', body += static_cast<char>(e + 64);
    else body += static_cast<char>(e);
  }
  body += "\r\n=yend size=100 part=1 pcrc32=";
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", CRC32::checksumBytes(original));
  body += hex;
  body += "\r\n";
  const auto full = decodeWire(body);
  ASSERT_TRUE(full.ok());
  ASSERT_EQ(full.data, original);
  const std::size_t dataStart = body.find("\r\n", body.find("=ypart")) + 2;
  const std::size_t trailer = body.find("\r\n=yend") + 2;
  for (std::size_t cut = 0; cut < body.size(); ++cut) {
    // Copy into a buffer of exactly `cut` bytes so any read past it is caught.
    const std::vector<std::uint8_t> piece(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(cut));
    try {
      const auto part = YEnc::decodeBuffer(piece.data(), static_cast<std::ptrdiff_t>(piece.size()));
      if (cut < trailer + 5) {
        EXPECT_FALSE(part.ok()) << "cut at " << cut;
      }
      // Cut inside the data: what there is decodes to the start of the original.
      if (cut >= dataStart && cut < trailer) {
        ASSERT_LE(part.data.size(), original.size());
        EXPECT_TRUE(std::equal(part.data.begin(), part.data.end(), original.begin())) << "cut at " << cut;
      }
    } catch (const YEncError&) {
    }
  }
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint8_t> noisy(body.begin(), body.end());
    for (int k = 0; k < 8; ++k) noisy[rng() % noisy.size()] = static_cast<std::uint8_t>(rng());
    try {
      YEnc::decode(noisy);
      YEnc::decodeBuffer(noisy.data(), static_cast<std::ptrdiff_t>(noisy.size()));
    } catch (const YEncError&) {
    }
  }
}

// Files encoded by an independent encoder (a Python script in the fixtures) decode to the
// same bytes with matching checksums, split into parts or whole, in both forms. The script
// encodes every case in one start: starting Python costs far more than encoding.
class EncodedFiles : public ::testing::Test {
 protected:
  struct Job {
    std::size_t file;
    bool nntp;
    std::size_t partSize;
    int lineLength;
    std::vector<std::string> bodies = {};
  };

  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("plimsa-yenc-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Each file is written as "file.bin" in a folder of its own, so every part names it alike.
  void encode(const std::vector<std::vector<std::uint8_t>>& files, std::vector<Job>& jobs) {
    std::ofstream list(dir_ / "jobs.txt");
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::filesystem::create_directories(dir_ / std::to_string(i));
      std::ofstream(dir_ / std::to_string(i) / "file.bin", std::ios::binary)
          .write(reinterpret_cast<const char*>(files[i].data()), static_cast<std::streamsize>(files[i].size()));
    }
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      list << (dir_ / std::to_string(jobs[j].file) / "file.bin").string() << ' '
           << (dir_ / ("part" + std::to_string(j))).string() << ' ' << jobs[j].partSize << ' ' << jobs[j].lineLength
           << (jobs[j].nntp ? " --nntp" : "") << '\n';
    }
    list.close();
    const std::string command = "python3 '" + plimsa::test::sourceDir() + "/tests/core/download/fixtures/yencode.py' --jobs '" +
                                (dir_ / "jobs.txt").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      for (int index = 1;; ++index) {
        const auto path = (dir_ / ("part" + std::to_string(j))).string() + "." + std::to_string(index);
        if (!std::filesystem::exists(path)) break;
        std::ifstream in(path, std::ios::binary);
        jobs[j].bodies.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
  }

  std::filesystem::path dir_;
};

TEST_F(EncodedFiles, DecodeByteIdentical) {
  std::mt19937_64 rng(11);
  std::vector<std::vector<std::uint8_t>> files;
  for (const std::size_t size : {0, 1, 127, 128, 129, 1000, 70000, 400000}) {
    std::vector<std::uint8_t> file(size);
    for (auto& b : file) b = static_cast<std::uint8_t>(rng());
    files.push_back(std::move(file));
  }
  // Every byte that needs escaping, and a file of bytes that become full stops and spaces.
  std::vector<std::uint8_t> critical;
  for (int i = 0; i < 3000; ++i) critical.push_back(static_cast<std::uint8_t>("\xD6\xE0\xE3\x13\x04\xF6\xDF"[i % 7]));
  files.push_back(critical);

  std::vector<Job> jobs;
  for (std::size_t f = 0; f < files.size(); ++f)
    for (const bool nntp : {false, true})
      for (const auto& [partSize, lineLength] : {std::pair<std::size_t, int>{1000000, 128}, {33333, 128}, {5000, 61}})
        jobs.push_back({f, nntp, partSize, lineLength});
  ASSERT_NO_FATAL_FAILURE(encode(files, jobs));

  for (const auto& job : jobs) {
    const auto& file = files[job.file];
    SCOPED_TRACE("size " + std::to_string(file.size()) + " part size " + std::to_string(job.partSize) + " nntp " +
                 std::to_string(job.nntp));
    ASSERT_FALSE(job.bodies.empty());
    std::vector<std::uint8_t> joined(file.size());
    for (const auto& body : job.bodies) {
      const auto part = job.nntp ? decodeWire(body) : decodeText(body);
      ASSERT_TRUE(part.ok());
      ASSERT_TRUE(part.expectedCRC);
      EXPECT_EQ(part.name, "file.bin");
      EXPECT_EQ(part.fileSize, static_cast<std::int64_t>(file.size()));
      ASSERT_LE(static_cast<std::size_t>(part.offset()) + part.data.size(), joined.size());
      std::copy(part.data.begin(), part.data.end(), joined.begin() + part.offset());
    }
    EXPECT_EQ(joined, file);
  }
}

}  // namespace
}  // namespace plimsa

namespace plimsa {
namespace {

// A body as a server sends it: a line that begins with "." gets another.
std::vector<std::uint8_t> stuffed(const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> out;
  bool lineStart = true;
  for (const auto byte : body) {
    if (lineStart && byte == '.') out.push_back('.');
    out.push_back(byte);
    lineStart = byte == '\n';
  }
  return out;
}

TEST(YEncReuseTest, ADecodeIntoAReusedPartEqualsAFreshOne) {
  const auto large = testsupport::Synthetic::bytes(300000, 5);
  const auto small = testsupport::Synthetic::bytes(1000, 6);
  const auto largeBody = stuffed(testsupport::YEncEncoder::encode(large, "large.bin", 300000, 128).front());
  const auto smallBody = stuffed(testsupport::YEncEncoder::encode(small, "small.bin", 1000, 128).front());
  YEncPart reused;
  YEnc::decodeBufferInto(largeBody.data(), static_cast<std::ptrdiff_t>(largeBody.size()), reused);
  EXPECT_EQ(reused.data, large);
  const auto capacity = reused.data.capacity();
  YEnc::decodeBufferInto(smallBody.data(), static_cast<std::ptrdiff_t>(smallBody.size()), reused);
  EXPECT_EQ(reused, YEnc::decodeBuffer(smallBody.data(), static_cast<std::ptrdiff_t>(smallBody.size())));
  EXPECT_EQ(reused.data.capacity(), capacity);  // no new room was taken
  const std::string text = "plain text\r\n";
  EXPECT_THROW(YEnc::decodeBufferInto(text.data(), static_cast<std::ptrdiff_t>(text.size()), reused), YEncError);
}

}  // namespace
}  // namespace plimsa
