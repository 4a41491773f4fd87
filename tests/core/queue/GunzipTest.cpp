/*
 * Checks that gzip files are unpacked, held to a size limit and refused with the right kind of
 * error. The unpack() helper writes bytes to the source file, runs the unpacking and turns the
 * outcome into a value: nothing for success, otherwise the error's kind. Input comes from Python's
 * gzip module, which needs /usr/bin/python3, or from gzip bytes put together by hand; the broken
 * cases are made by cutting, altering or extending a good file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "NZBTestFiles.h"
#include "core/base/PlimsaError.h"
#include "core/queue/Gunzip.h"
#include "core/queue/NZBError.h"
#include "support/ChildProcess.h"
#include "testsupport/NZBFixtures.h"

namespace plimsa {
namespace {

using test::readWholeFile;
using test::writeFile;

class GunzipTest : public ::testing::Test {
 protected:
  test::ScratchFolder folder;
  std::string source = folder.file("in.nzb.gz");
  std::string output = folder.file("out.xml");

  // Some text that compresses, made by Python's gzip module (a real peer of the format).
  std::string pythonGzip(const std::string& text, const std::string& options = "") {
    writeFile(folder.file("plain"), text);
    // options is pasted into the Python call after the data argument, so ", 9" makes it
    // gzip.compress(data, 9).
    const int status = test::runProcess(
        {"/usr/bin/python3", "-c",
         "import gzip,sys; data=open(sys.argv[1],'rb').read(); open(sys.argv[2],'wb').write(gzip.compress(data" +
             options + "))",
         folder.file("plain"), folder.file("py.gz")},
        {}, folder.file("python.log"));
    EXPECT_EQ(status, 0) << readWholeFile(folder.file("python.log"));
    return readWholeFile(folder.file("py.gz"));
  }

  std::optional<GunzipError::Kind> unpack(const std::string& bytes, std::int64_t limit = 1 << 30) {
    writeFile(source, bytes);
    try {
      Gunzip::unpackFile(source, output, limit);
      return std::nullopt;
    } catch (const GunzipError& e) {
      // Source and output paths are shared by all calls in a test, so a failing call must also
      // clear what an earlier successful one left there, as in the limit test.
      EXPECT_NE(::access(output.c_str(), F_OK), 0) << "a failed unpacking left its output";
      return e.kind();
    }
  }
};

std::string sampleText() {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "<segment bytes=\"700000\" number=\"" + std::to_string(i) + "\">x</segment>\n";
  return text;
}

TEST_F(GunzipTest, UnpacksWhatPythonCompressed) {
  const auto text = sampleText();
  const auto gz = pythonGzip(text);
  EXPECT_EQ(unpack(gz), std::nullopt);
  EXPECT_EQ(readWholeFile(output), text);
  struct stat st {};
  ASSERT_EQ(::stat(output.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(Gunzip::isGzip(source));
}

TEST_F(GunzipTest, HeaderFieldsAreSkipped) {
  // FEXTRA, FNAME, FCOMMENT and FHCRC around stored blocks.
  const std::string payload = "<nzb/>";
  const std::string stored = testsupport::NZBFixtures::gzipStored(payload);
  // The fixed gzip header is 10 bytes with the flags at offset 3. The optional fields go between
  // that header and the data, in the order the format sets, and the explicit lengths keep the NUL
  // bytes in the strings.
  std::string withFields = stored.substr(0, 3);
  withFields += static_cast<char>(4 | 8 | 16 | 2);
  withFields += stored.substr(4, 6);
  withFields += std::string("\x03\x00xyz", 5);
  withFields += std::string("name.nzb\0", 9);
  withFields += std::string("a comment\0", 10);
  // A fixed header CRC, not one worked out from the header: the field is skipped, not compared.
  withFields += std::string("\x12\x34", 2);
  withFields += stored.substr(10);
  EXPECT_EQ(unpack(withFields), std::nullopt);
  EXPECT_EQ(readWholeFile(output), payload);
}

TEST_F(GunzipTest, BrokenFilesAndTheirVerdicts) {
  const auto text = sampleText();
  const auto gz = pythonGzip(text);
  // The last eight bytes are the CRC and then the size, both little-endian. The byte at size - 8
  // is thus the CRC's lowest, and flipping the low bit of the final byte changes the stated size
  // by 16777216.
  std::string badCRC = gz;
  badCRC[badCRC.size() - 8] = static_cast<char>(badCRC[badCRC.size() - 8] ^ 1);
  std::string badSize = gz;
  badSize[badSize.size() - 1] = static_cast<char>(badSize[badSize.size() - 1] ^ 1);
  std::string badData = gz;
  for (std::size_t i = 20; i < 60; ++i) badData[i] = static_cast<char>(0xFF);
  // Flag 8 announces a file name; its 70000 characters push the closing NUL past the first 65536
  // bytes.
  std::string longName = gz.substr(0, 3) + '\x08' + gz.substr(4, 6) + std::string(70000, 'n') + '\0' + gz.substr(10);

  struct Case {
    const char* what;
    std::string bytes;
    GunzipError::Kind kind;
  };
  const std::vector<Case> cases = {
      {"plain text", "<nzb/>", GunzipError::Kind::notGzip},
      {"one byte", "\x1F", GunzipError::Kind::notGzip},
      {"a header cut short", gz.substr(0, 6), GunzipError::Kind::truncated},
      {"data cut short", gz.substr(0, gz.size() / 2), GunzipError::Kind::truncated},
      // The trailer is always taken from the file's end, so here it is read from DEFLATE data.
      {"no trailer", gz.substr(0, gz.size() - 8), GunzipError::Kind::damaged},
      {"a wrong CRC", badCRC, GunzipError::Kind::damaged},
      {"a wrong size", badSize, GunzipError::Kind::damaged},
      {"damaged DEFLATE data", badData, GunzipError::Kind::damaged},
      {"another method", gz.substr(0, 2) + '\x07' + gz.substr(3), GunzipError::Kind::damaged},
      {"a reserved flag", gz.substr(0, 3) + '\x20' + gz.substr(4), GunzipError::Kind::damaged},
      {"a name longer than the first 64 KiB", longName, GunzipError::Kind::truncated},
      {"bytes after the member", gz + "trailing", GunzipError::Kind::damaged},
      {"two members", gz + testsupport::NZBFixtures::gzipStored("x"), GunzipError::Kind::damaged},
  };
  for (const auto& c : cases) EXPECT_EQ(unpack(c.bytes), c.kind) << c.what;
}

TEST_F(GunzipTest, TheOutputLimitIsExact) {
  const std::string payload(100000, 'z');
  const auto gz = pythonGzip(payload);
  // The limit itself is allowed: 100000 bytes fit a limit of 100000, and a limit one byte lower
  // refuses them.
  EXPECT_EQ(unpack(gz, 100000), std::nullopt);
  EXPECT_EQ(unpack(gz, 99999), GunzipError::Kind::tooLarge);
  // A small file that unpacks to much more is stopped at the limit, not at its end.
  const auto bomb = pythonGzip(std::string(8 * 1000 * 1000, '\0'), ", 9");
  EXPECT_LT(bomb.size(), 20000u);
  EXPECT_EQ(unpack(bomb, 1 << 20), GunzipError::Kind::tooLarge);
}

TEST_F(GunzipTest, AnOutputThatCannotBeMade) {
  writeFile(source, testsupport::NZBFixtures::gzipStored("<nzb/>"));
  try {
    // Called directly because unpack() catches GunzipError alone and writes to a path that can be
    // made.
    Gunzip::unpackFile(source, folder.file("no/such/folder/out.xml"), 1000);
    FAIL() << "unpacked";
  } catch (const PlimsaError& e) {
    EXPECT_STREQ(e.what(), "The NZB could not be unpacked into Veldrian's folder.");
  }
  EXPECT_FALSE(Gunzip::isGzip(folder.file("missing")));
}

}  // namespace
}  // namespace plimsa
