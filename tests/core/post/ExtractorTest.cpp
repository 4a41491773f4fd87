/*
 * Checks the parts shared by all extractors: recognising media by their first bytes, adding
 * extensions to unpacked files without one, the default unpack, and the standard list of
 * extractors. The recognition is tested on byte strings alone, the renaming on real files in a
 * scratch folder. A recording extractor stands in for a real one, so that the default unpack can
 * be observed without any archive.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/post/Extractor.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"
#include "tests/core/post/PostFiles.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

// The span only borrows the string's bytes, which is enough because the answer is a string of its
// own.
std::optional<std::string> extensionOf(const std::string& bytes) {
  return MediaFiles::mediaExtension(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Fills up with zero bytes to the given size and never shortens a longer head.
std::string padded(std::string head, std::size_t size = 64) {
  head.resize(std::max(size, head.size()), '\0');
  return head;
}

TEST(ExtractorTest, MediaByTheirFirstBytes) {
  // Transport stream packets are 188 bytes long and start with 47. The string ends right after the
  // fourth start byte at 564, so cutting that one byte off leaves three matches, which are not
  // enough.
  std::string ts(565, '\0');
  ts[0] = ts[188] = ts[376] = ts[564] = 0x47;
  const std::string matroska = std::string("\x1A\x45\xDF\xA3", 4);
  // Heads containing zero bytes are built with an explicit length, since a plain literal would end
  // at the first zero. The word webm counts only near the start: at offset 8 it gives webm, at
  // offset 80 the file is taken for mkv. Containers such as RIFF are told apart by the type at
  // offset 8, and an unknown type gives no extension.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {padded(matroska + "....webm"), "webm"},
      {padded(matroska, 80) + "webm", "mkv"},
      {padded(std::string("\0\0\0\x20", 4) + "ftypqt  "), "mov"},
      {padded(std::string("\0\0\0\x20", 4) + "ftypM4A "), "m4a"},
      {padded(std::string("\0\0\0\x20", 4) + "ftypmif1"), "heic"},
      {padded(std::string("\0\0\0\x20", 4) + "ftypavif"), "avif"},
      {padded(std::string("\0\0\0\x20", 4) + "ftypisom"), "mp4"},
      {padded(std::string("RIFF\0\0\0\0AVI ", 12)), "avi"},
      {padded(std::string("RIFF\0\0\0\0WAVE", 12)), "wav"},
      {padded(std::string("RIFF\0\0\0\0WEBP", 12)), "webp"},
      {padded(std::string("RIFF\0\0\0\0OTHR", 12)), std::nullopt},
      {padded(std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8)), "wmv"},
      {padded(std::string("\0\0\x01\xBA", 4)), "mpg"},
      {ts, "ts"},
      {ts.substr(0, 564), std::nullopt},
      {padded("\xFF\xD8\xFF"), "jpg"},
      {padded("\x89PNG\r\n\x1A\n"), "png"},
      {padded("GIF89a"), "gif"},
      {padded(std::string("II\x2A\0", 4)), "tif"},
      {padded("fLaC"), "flac"},
      {padded("OggS"), "ogg"},
      {padded("ID3"), "mp3"},
      {padded("%PDF-1.7"), "pdf"},
      {padded("hello"), std::nullopt},
      {"", std::nullopt},
  };
  // The case number is printed because the bytes themselves would be hard to read in a failure
  // message.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(extensionOf(cases[i].first), cases[i].second) << "case " << i;
}

TEST(ExtractorTest, NamelessMediaGetTheirExtension) {
  test::ScratchFolder folder;
  fs::create_directories(folder.file("deep/.hidden"));
  const std::string jpeg = padded("\xFF\xD8\xFF");
  test::writeFile(folder.file("movie"), jpeg);
  test::writeFile(folder.file("movie.bin"), jpeg);
  test::writeFile(folder.file(".hidden"), jpeg);
  test::writeFile(folder.file("deep/.hidden/photo"), jpeg);
  test::writeFile(folder.file("clip"), padded(std::string("\0\0\0\x20", 4) + "ftypisom"));
  test::writeFile(folder.file("clip.mp4"), "mine");
  test::writeFile(folder.file("words"), "plain text");
  // A file is renamed only if it has no extension, its name does not start with a dot and the new
  // name is free. Hidden folders are still entered, so the photo inside one is renamed, while clip
  // keeps its name because clip.mp4 exists and must not be overwritten.
  MediaFiles::addMissingExtensions(folder.path());
  EXPECT_TRUE(fs::exists(folder.file("movie.jpg")));
  EXPECT_TRUE(fs::exists(folder.file("movie.bin")));
  EXPECT_TRUE(fs::exists(folder.file(".hidden")));
  EXPECT_TRUE(fs::exists(folder.file("deep/.hidden/photo.jpg")));
  EXPECT_TRUE(fs::exists(folder.file("clip")));
  EXPECT_EQ(test::readFile(folder.file("clip.mp4")), "mine");
  EXPECT_TRUE(fs::exists(folder.file("words")));
  MediaFiles::addMissingExtensions(folder.file("missing"));  // nothing to walk, nothing happens
}

TEST(ExtractorTest, AtMostFiveThousandRenamesARun) {
  test::ScratchFolder folder;
  const std::string jpeg = padded("\xFF\xD8\xFF");
  for (int i = 0; i < 5003; ++i) test::writeFile(folder.file("p" + std::to_string(i)), jpeg);
  MediaFiles::addMissingExtensions(folder.path());
  int renamed = 0;
  for (const auto& item : fs::directory_iterator(folder.path())) renamed += item.path().extension() == ".jpg";
  // Three of the 5003 files keep their names. Which three depends on the order of the walk, so
  // only the number is checked.
  EXPECT_EQ(renamed, 5000);
}

// An extractor that records what the default unpack hands it.
class Recording final : public Extractor {
 public:
  // Starts with a value no test passes in, so an extract that never ran differs from one called
  // without a password. It is mutable because extract is const.
  mutable std::optional<std::string> seen = "unset";
  std::string name() const override { return "recording"; }
  bool canHandle(ArchiveFormat) const override { return true; }
  Task<std::optional<std::vector<ArchiveEntry>>> list(ArchiveSet, std::optional<std::string>, CancelToken) const override {
    co_return std::nullopt;
  }
  Task<void> extract(ArchiveSet, std::string, std::optional<std::string> password, ExtractProgress, CancelToken,
                     std::int64_t) const override {
    seen = password;
    co_return;
  }
};

TEST(ExtractorTest, TheDefaultUnpackTriesTheFirstPassword) {
  Recording recording;
  EXPECT_EQ(test::runTask(recording.unpack({}, "/out", {}, {}, {})), Extracted{});
  // An empty password list still leads to one extract call, with no password.
  EXPECT_EQ(recording.seen, std::nullopt);
  EXPECT_EQ(test::runTask(recording.unpack({}, "/out", {"a", "b"}, {}, {})), Extracted{});
  // With two candidates the default passes on the first and leaves the second untried.
  EXPECT_EQ(recording.seen, "a");
}

TEST(ExtractorTest, TheStandardListOrder) {
  const auto all = Extractors::all();
  // Stops the test before the indexing below if the list has another length.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->name(), "plimsa-unpack");
  EXPECT_EQ(all[1]->name(), "bsdtar");
}

}  // namespace
}  // namespace plimsa
