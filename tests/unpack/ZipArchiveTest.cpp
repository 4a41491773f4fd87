// The ZIP reader on archives written by Python's zipfile, 7zz and zip, and on hand-made ones
// for the end record, ZIP64, volumes and names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "unpack/HelperRun.h"
#include "unpack/PythonPeer.h"
#include "unpack/ZipBuilder.h"

namespace plimsa::unpack::test {
namespace {

using plimsa::test::ScratchFolder;
using Files = std::vector<std::pair<std::string, std::string>>;

class ZipArchive : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  std::string out = scratch.file("out");
  void SetUp() override { std::filesystem::create_directory(out); }
  std::string write(const std::string& name, const std::string& bytes) {
    writeFile(scratch.file(name), bytes);
    return scratch.file(name);
  }
  HelperRun extract(const std::vector<std::string>& volumes, const std::vector<std::string>& passwords = {}) {
    return runHelper("extract", {"zip", volumes, out, "archive", passwords});
  }
  HelperRun list(const std::vector<std::string>& volumes, const std::vector<std::string>& passwords = {}) {
    return runHelper("list", {"zip", volumes, "", "archive", passwords});
  }
};

TEST_F(ZipArchive, EveryMethodPythonWrites) {
  ASSERT_TRUE(runPython(R"(
import zipfile
text = b'the quick brown fox jumps over the lazy dog\n' * 4000
with zipfile.ZipFile(folder + '/methods.zip', 'w') as z:
    z.writestr('stored.txt', text, compress_type=zipfile.ZIP_STORED)
    z.writestr('dir/deflated.txt', text, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('dir/bzip2.txt', text, compress_type=zipfile.ZIP_BZIP2)
    z.writestr('lzma/\u00e9t\u00e9.txt', text, compress_type=zipfile.ZIP_LZMA)
    z.writestr('empty', b'')
    z.mkdir('folder')
# Written to a stream that cannot seek: sizes and CRCs come after the data.
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open(folder + '/descriptors.zip', 'wb') as f:
    with zipfile.ZipFile(Unseekable(f), 'w', compression=zipfile.ZIP_DEFLATED) as z:
        z.writestr('streamed.txt', text)
        with z.open('opened.txt', 'w', force_zip64=True) as e: e.write(text)
open(folder + '/text', 'wb').write(text)
)",
                        scratch.path()));
  const std::string text = readFile(scratch.file("text"));
  const HelperRun listed = list({scratch.file("methods.zip")});
  EXPECT_EQ(listed.status, 0);
  const std::string size = std::to_string(text.size());
  EXPECT_EQ(listed.answers(),
            (std::vector<std::string>{"entry " + size + " 0 " + b64("stored.txt"), "entry " + size + " 0 " + b64("dir/deflated.txt"),
                                      "entry " + size + " 0 " + b64("dir/bzip2.txt"),
                                      "entry " + size + " 0 " + b64("lzma/\xC3\xA9t\xC3\xA9.txt"), "entry 0 0 " + b64("empty")}));
  const HelperRun run = extract({scratch.file("methods.zip")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.answers(), std::vector<std::string>{"done 5 0"});
  EXPECT_EQ(filesBelow(out), (Files{{"dir/bzip2.txt", text}, {"dir/deflated.txt", text}, {"empty", ""},
                                    {"lzma/\xC3\xA9t\xC3\xA9.txt", text}, {"stored.txt", text}}));
  EXPECT_TRUE(std::filesystem::is_directory(out + "/folder"));

  std::filesystem::remove_all(out);
  std::filesystem::create_directory(out);
  EXPECT_EQ(extract({scratch.file("descriptors.zip")}).status, 0);
  EXPECT_EQ(filesBelow(out), (Files{{"opened.txt", text}, {"streamed.txt", text}}));
}

TEST_F(ZipArchive, Deflate64By7zz) {
  std::string data;
  for (int i = 0; i < 30000; ++i) data += "row " + std::to_string(i % 977) + " of a table packed by 7zz\n";
  writeFile(scratch.file("table.txt"), data);
  ASSERT_EQ(runTool({"/usr/bin/7zz", "a", "-tzip", "-mm=Deflate64", scratch.file("d64.zip"), scratch.file("table.txt")},
                    scratch.file("log")),
            0);
  const HelperRun run = extract({scratch.file("d64.zip")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.answers(), std::vector<std::string>{"done 1 0"});
  EXPECT_TRUE(filesBelow(out) == (Files{{"table.txt", data}}));
}

TEST_F(ZipArchive, SplitVolumesOfZipAnd7zz) {
  std::string data;
  for (int i = 0; i < 40000; ++i) data += std::to_string(i * 7919 % 100003) + (i % 13 == 0 ? "\n" : " ");
  writeFile(scratch.file("data.txt"), data);
  writeFile(scratch.file("small.txt"), "small");
  // zip: name.z01, name.z02 ... name.zip, with disk numbers in the records.
  ASSERT_EQ(runTool({"/usr/bin/zip", "-q", "-0", "-s", "64k", "-j", scratch.file("split.zip"), scratch.file("data.txt"),
                     scratch.file("small.txt")},
                    scratch.file("log")),
            0);
  std::vector<std::string> volumes;
  for (int i = 1; std::filesystem::exists(scratch.file("split.z0" + std::to_string(i))); ++i)
    volumes.push_back(scratch.file("split.z0" + std::to_string(i)));
  ASSERT_GE(volumes.size(), 2u);
  volumes.push_back(scratch.file("split.zip"));
  EXPECT_EQ(extract(volumes).status, 0);
  EXPECT_EQ(filesBelow(out), (Files{{"data.txt", data}, {"small.txt", "small"}}));

  // A volume left out: the end record names a disk beyond those given.
  std::vector<std::string> gap = volumes;
  gap.erase(gap.begin() + 1);
  const HelperRun missing = list(gap);
  EXPECT_EQ(missing.status, 5);
  EXPECT_EQ(missing.answers(), std::vector<std::string>{"part " + std::to_string(gap.size())});

  // 7zz cuts the one archive file into pieces: name.zip.001, .002 ...
  ASSERT_EQ(runTool({"/usr/bin/7zz", "a", "-tzip", "-mx=1", "-v50k", scratch.file("cut.zip"), scratch.file("data.txt")},
                    scratch.file("log")),
            0);
  std::vector<std::string> pieces;
  for (int i = 1; std::filesystem::exists(scratch.file("cut.zip.00" + std::to_string(i))); ++i)
    pieces.push_back(scratch.file("cut.zip.00" + std::to_string(i)));
  ASSERT_GE(pieces.size(), 2u);
  std::filesystem::remove_all(out);
  std::filesystem::create_directory(out);
  EXPECT_EQ(extract(pieces).status, 0);
  EXPECT_EQ(filesBelow(out), (Files{{"data.txt", data}}));
}

TEST_F(ZipArchive, ForeignDataInFrontAndEndRecordsInTheComment) {
  const std::vector<ZipItem> items = {ZipItem::deflated("a.txt", "alpha"), ZipItem::storedFile("b.txt", "beta")};
  // A stub in front moves every offset by its length.
  EXPECT_EQ(extract({write("stub.zip", buildZip(items, {.prefix = std::string(30, 'x')}))}).status, 0);
  EXPECT_EQ(filesBelow(out), (Files{{"a.txt", "alpha"}, {"b.txt", "beta"}}));

  // Two end-record signatures in the comment; neither leads to a directory, the real one does.
  std::string fake;
  put32(fake, 0x06054b50);
  fake += std::string(18, '\xEE');
  std::filesystem::remove_all(out);
  std::filesystem::create_directory(out);
  EXPECT_EQ(extract({write("comment.zip", buildZip(items, {.comment = "note " + fake + " and " + fake}))}).status, 0);
  EXPECT_EQ(filesBelow(out).size(), 2u);
}

TEST_F(ZipArchive, EndRecordsThatLeadNowhere) {
  // Says 3 entries, but no directory is where it says.
  const std::string empty = buildZip({}, {.endTotal = 3});
  EXPECT_EQ(list({write("nothing.zip", empty)}).status, 4);
  // Says 0 entries: an empty archive.
  const HelperRun emptyList = list({write("empty.zip", buildZip({}))});
  EXPECT_EQ(emptyList.status, 0);
  EXPECT_TRUE(emptyList.lines.empty());
  // The last of a split set, given alone with one other volume.
  const std::string last = buildZip({ZipItem::storedFile("a", "a")}, {.endDisk = 2});
  const HelperRun missing = list({write("x.z01", "PK\x07\x08"), write("x.zip", last)});
  EXPECT_EQ(missing.status, 5);
  EXPECT_EQ(missing.answers(), std::vector<std::string>{"part 2"});
  // Too short to be anything.
  EXPECT_EQ(list({write("short.zip", "PK\x05\x06")}).status, 4);
  EXPECT_EQ(list({write("none.zip", std::string(5000, 'z'))}).status, 4);
}

TEST_F(ZipArchive, Zip64EndRecordFoundEvenWhenTheLocatorIsWrong) {
  const std::vector<ZipItem> items = {ZipItem::deflated("z64.txt", "sixty-four")};
  for (const bool wrong : {false, true}) {
    const HelperRun run = list({write("z64.zip", buildZip(items, {.zip64 = true, .wrongLocator = wrong}))});
    EXPECT_EQ(run.status, 0) << wrong;
    EXPECT_EQ(run.answers(), std::vector<std::string>{"entry 10 0 " + b64("z64.txt")}) << wrong;
  }
}

TEST_F(ZipArchive, Zip64WithMoreThan65535Entries) {
  // Links cost the helper a "skip" line and the file system nothing, so most entries are
  // links: the count is what matters here, and every thousandth entry is a file to check.
  std::vector<ZipItem> items;
  constexpr int kCount = 65'600;
  for (int i = 0; i < kCount; ++i) {
    ZipItem item = ZipItem::storedFile("d" + std::to_string(i / 1000) + "/f" + std::to_string(i), std::to_string(i));
    if (i % 1000 != 999) item.attributes = 0120777u << 16;
    items.push_back(std::move(item));
  }
  const std::string path = write("many.zip", buildZip(items, {.zip64 = true}));
  const HelperRun listed = list({path});
  EXPECT_EQ(listed.status, 0);
  ASSERT_EQ(listed.lines.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(listed.lines.back(), "entry 5 1 " + b64("d65/f65599"));
  EXPECT_EQ(listed.lines[64'999], "entry 5 0 " + b64("d64/f64999"));
#ifndef PLIMSA_SANITIZED
  // 65,600 answer lines twice are slow under the sanitizers; the listing above reads the same
  // directory.
  const HelperRun run = extract({path});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lines.back(), "done 65 0");
  EXPECT_EQ(run.answers().size(), static_cast<std::size_t>(kCount - 65 + 1));
  EXPECT_EQ(readFile(out + "/d64/f64999"), "64999");
  EXPECT_EQ(filesBelow(out).size(), 65u);
#endif
}

// CRC-32 of n zero bytes, by combining halves rather than reading them.
std::uint32_t crcOfZeros(std::uint64_t n) {
  std::uint32_t crc = 0;
  std::uint32_t piece = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("\0"), 1));
  std::uint64_t pieceLength = 1;
  bool first = true;
  for (; n > 0; n >>= 1) {
    if (n & 1) {
      crc = first ? piece : static_cast<std::uint32_t>(crc32_combine64(crc, piece, static_cast<z_off64_t>(pieceLength)));
      first = false;
    }
    piece = static_cast<std::uint32_t>(crc32_combine64(piece, piece, static_cast<z_off64_t>(pieceLength)));
    pieceLength *= 2;
  }
  return crc;
}

TEST_F(ZipArchive, AFileOverFourGibibytesMadeSparse) {
  constexpr std::uint64_t kSize = (std::uint64_t{4} << 30) + (1 << 20);
  const std::string tail = "END!";
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32_combine64(
      crcOfZeros(kSize - tail.size()), crcOf(tail), static_cast<z_off64_t>(tail.size())));
  const std::string name = "huge.img";
  std::string local;
  put32(local, 0x04034b50);
  put16(local, 45);
  put16(local, 0);
  put16(local, 0);
  put32(local, 0);
  put32(local, crc);
  put32(local, 0xFFFFFFFFu);
  put32(local, 0xFFFFFFFFu);
  put16(local, static_cast<std::uint32_t>(name.size()));
  put16(local, 20);
  local += name;
  put16(local, 1);
  put16(local, 16);
  put64(local, kSize);
  put64(local, kSize);
  const std::uint64_t centralOffset = local.size() + kSize;
  std::string central;
  put32(central, 0x02014b50);
  put16(central, 45 | 3 << 8);
  put16(central, 45);
  put16(central, 0);
  put16(central, 0);
  put32(central, 0);
  put32(central, crc);
  put32(central, 0xFFFFFFFFu);
  put32(central, 0xFFFFFFFFu);
  put16(central, static_cast<std::uint32_t>(name.size()));
  put16(central, 20);
  put16(central, 0);
  put16(central, 0);
  put16(central, 0);
  put32(central, 0100644u << 16);
  put32(central, 0);
  central += name;
  put16(central, 1);
  put16(central, 16);
  put64(central, kSize);
  put64(central, kSize);
  std::string end;
  put32(end, 0x06064b50);
  put64(end, 44);
  put16(end, 45);
  put16(end, 45);
  put32(end, 0);
  put32(end, 0);
  put64(end, 1);
  put64(end, 1);
  put64(end, central.size());
  put64(end, centralOffset);
  put32(end, 0x07064b50);
  put32(end, 0);
  put64(end, centralOffset + central.size());
  put32(end, 1);
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, 1);
  put16(end, 1);
  put32(end, 0xFFFFFFFFu);
  put32(end, 0xFFFFFFFFu);
  put16(end, 0);
  // The data is a hole but for its last bytes.
  const std::string path = scratch.file("huge.zip");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, local.data(), local.size(), 0), static_cast<ssize_t>(local.size()));
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(centralOffset - tail.size())), 4);
  const std::string after = central + end;
  ASSERT_EQ(::pwrite(fd, after.data(), after.size(), static_cast<off_t>(centralOffset)),
            static_cast<ssize_t>(after.size()));
  ::close(fd);
  ASSERT_TRUE(runPython("import zipfile\ni = zipfile.ZipFile(folder + '/huge.zip').infolist()[0]\n"
                        "assert i.file_size == " + std::to_string(kSize) + " and i.CRC == " + std::to_string(crc) + "\n",
                        scratch.path()));

  const HelperRun listed = list({path});
  EXPECT_EQ(listed.answers(), std::vector<std::string>{"entry " + std::to_string(kSize) + " 0 " + b64(name)});
  const HelperRun run = extract({path});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lines.back(), "done 1 0");
  struct stat st {};
  ASSERT_EQ(::stat((out + "/" + name).c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kSize);
  EXPECT_LT(st.st_blocks * 512, 64 << 20);  // the zeros stayed holes
  char last[4] = {};
  const int in = ::open((out + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(::pread(in, last, 4, static_cast<off_t>(kSize - 4)), 4);
  ::close(in);
  EXPECT_EQ(std::string(last, 4), tail);
}

TEST_F(ZipArchive, NamesInCodePage437OrUtf8) {
  ZipItem dos = ZipItem::storedFile("M\x81nchen\xFF" "caf\x82.txt", "dos");
  ZipItem utf8Unflagged = ZipItem::storedFile("gr\xC3\xBC\xC3\x9F.txt", "utf8");
  ZipItem flaggedBroken = ZipItem::storedFile("bad\xC3(.txt", "flagged");
  flaggedBroken.flags = 0x800;
  // A Unicode path field whose CRC matches the stored name is used; one that does not is not.
  ZipItem withPath = ZipItem::storedFile("plain.txt", "path");
  std::string field;
  put16(field, 0x7075);
  const std::string unicode = "\xC3\xA9l\xC3\xA8ve.txt";
  put16(field, static_cast<std::uint32_t>(5 + unicode.size()));
  field += '\x01';
  put32(field, crcOf("plain.txt"));
  field += unicode;
  withPath.centralExtra = field;
  ZipItem staleField = ZipItem::storedFile("stale.txt", "stale");
  std::string stale;
  put16(stale, 0x7075);
  put16(stale, 5 + 5);
  stale += '\x01';
  put32(stale, crcOf("other"));
  stale += "wrong";
  staleField.centralExtra = stale;
  const HelperRun listed = list({write("names.zip", buildZip({dos, utf8Unflagged, flaggedBroken, withPath, staleField}))});
  EXPECT_EQ(listed.answers(),
            (std::vector<std::string>{"entry 3 0 " + b64("M\xC3\xBCnchen caf\xC3\xA9.txt"), "entry 4 0 " + b64("gr\xC3\xBC\xC3\x9F.txt"),
                                      "entry 7 0 " + b64("bad_(.txt"), "entry 4 0 " + b64("\xC3\xA9l\xC3\xA8ve.txt"),
                                      "entry 5 0 " + b64("stale.txt")}));
}

TEST_F(ZipArchive, PythonAgreesOnCodePage437) {
  std::string raw;
  for (int b = 0x80; b < 0xFF; ++b) raw += static_cast<char>(b);
  const HelperRun listed = list({write("cp437.zip", buildZip({ZipItem::storedFile(raw, "x")}))});
  ASSERT_EQ(listed.answers().size(), 1u);
  const std::string ours = unb64(listed.answers()[0].substr(std::string("entry 1 0 ").size()));
  writeFile(scratch.file("ours"), ours);
  EXPECT_TRUE(runPython("raw = bytes(range(0x80, 0xFF))\n"
                        "assert open(folder + '/ours', 'rb').read() == raw.decode('cp437').encode('utf-8')\n",
                        scratch.path()));
}

TEST_F(ZipArchive, FoldersLinksAndUnknownMethods) {
  ZipItem windowsFolder = ZipItem::storedFile("made on windows", "");
  windowsFolder.host = 0;
  windowsFolder.attributes = 0x10;
  ZipItem link = ZipItem::storedFile("link", "/etc/passwd");
  link.attributes = 0120777u << 16;
  ZipItem file = ZipItem::storedFile("made on windows/inside.txt", "inside");
  const std::string path = write("kinds.zip", buildZip({windowsFolder, link, file}));
  EXPECT_EQ(list({path}).answers(), (std::vector<std::string>{"entry 11 1 " + b64("link"), "entry 6 0 " + b64("made on windows/inside.txt")}));
  const HelperRun run = extract({path});
  EXPECT_EQ(run.answers(), (std::vector<std::string>{line("skip", "link", "link"), "done 1 0"}));
  EXPECT_EQ(filesBelow(out), (Files{{"made on windows/inside.txt", "inside"}}));

  ZipItem shrunk = ZipItem::storedFile("shrunk", "x");
  shrunk.method = 1;
  EXPECT_EQ(list({write("shrunk.zip", buildZip({shrunk}))}).status, 6);
  ZipItem aesWithoutField = ZipItem::storedFile("aes", "x");
  aesWithoutField.method = 99;
  aesWithoutField.flags = 1;
  const HelperRun aes = extract({write("aes.zip", buildZip({aesWithoutField}))}, {"pw"});
  EXPECT_EQ(aes.status, 6);
  EXPECT_EQ(aes.answers(), std::vector<std::string>{"done 0 0"});
  // A folder's method does not matter.
  ZipItem oddFolder = ZipItem::storedFile("odd/", "");
  oddFolder.method = 77;
  EXPECT_EQ(list({write("odd.zip", buildZip({oddFolder}))}).status, 0);
}

}  // namespace
}  // namespace plimsa::unpack::test
