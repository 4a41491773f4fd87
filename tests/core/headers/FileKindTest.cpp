/*
 * Checks how a file name is sorted into a kind by what follows its last dot, whatever the letter
 * case. Names go through one function and bare extensions through another, and the tests hold the
 * two to the same answers. The numbers that stand for the kinds are checked to convert both ways.
 */
#include "core/headers/FileKind.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace plimsa {

TEST(FileKind, OfName) {
  struct Case { std::string name; FileKind kind; };
  // Numbered volumes count as archives only with exactly three digits, or with r and two or three
  // digits: 001 and r00 pass, 01, 0001 and r1 do not. Only the last extension counts, so
  // archive.tar.gz is judged by gz, and .nfo is all extension.
  const Case cases[] = {
      {"Movie.Part01.RAR", FileKind::archive}, {"photo.JPEG", FileKind::picture}, {"a.b.c.txt", FileKind::text},
      {"noext", FileKind::other},              {"ends.", FileKind::other},         {"archive.tar.gz", FileKind::other},
      {"disc.001", FileKind::archive},         {"disc.999", FileKind::archive},    {"disc.0001", FileKind::other},
      {"disc.01", FileKind::other},            {"disc.r00", FileKind::archive},    {"disc.R17", FileKind::archive},
      {"disc.r123", FileKind::archive},        {"disc.rar1", FileKind::other},     {"disc.r1", FileKind::other},
      {"x.7z", FileKind::archive},             {"x.7z.001", FileKind::archive},    {"x.par2", FileKind::par2},
      {"x.vol00+01.par2", FileKind::par2},     {".nfo", FileKind::text},           {"song.FLAC", FileKind::audio},
      {"clip.ts", FileKind::video},            {"\xC3\x89T\xC3\x89.MKV", FileKind::video},
      {"x.M\xE2\x84\xAAV", FileKind::video},  // KELVIN SIGN lower-cases to k
  };
  for (const auto& c : cases) EXPECT_EQ(FileKinds::of(c.name), c.kind) << c.name;
}

TEST(FileKind, RawValues) {
  for (std::int64_t raw = 0; raw <= 6; ++raw) {
    // This must stop the test on failure, since the next lines dereference the result.
    ASSERT_TRUE(FileKinds::fromRaw(raw));
    EXPECT_EQ(FileKinds::rawValue(*FileKinds::fromRaw(raw)), raw);
    // The list of kinds has to stay in raw value order, as it is indexed by that value.
    EXPECT_EQ(FileKinds::allCases[static_cast<std::size_t>(raw)], *FileKinds::fromRaw(raw));
  }
  EXPECT_FALSE(FileKinds::fromRaw(7));
  EXPECT_FALSE(FileKinds::fromRaw(-1));
}

TEST(FileKind, ExtensionTwinAgreesWithNames) {
  const std::string samples[] = {"jpg", "JPEG", "Rar", "7Z", "par2", "mp3", "webm", "NFO", "txt", "001", "999",
                                 "0001", "01", "r00", "R17", "r123", "r1", "rar1", "gz", "abcdef", "", "ts", "X"};
  for (const auto& ext : samples) EXPECT_EQ(FileKinds::ofExtension(ext), FileKinds::of("name." + ext)) << ext;
  // Control bytes that OR 0x20 would turn into digits are no digits.
  EXPECT_EQ(FileKinds::ofExtension(std::string("\x17z")), FileKind::other);
  // 0x10 with 0x20 set is the digit 0 and 0x11 is 1, so careless case folding would read these
  // bytes as the volume number 001.
  EXPECT_EQ(FileKinds::ofExtension(std::string("\x10\x10\x11")), FileKind::other);
  EXPECT_EQ(FileKinds::ofExtension("toolong"), FileKind::other);
}

}  // namespace plimsa

namespace plimsa {

TEST(FileKind, EveryExtensionOfTheTable) {
  struct Row { FileKind kind; std::vector<std::string> extensions; };
  const Row rows[] = {
      {FileKind::picture, {"jpg", "jpeg", "png", "gif", "webp", "heic", "bmp", "tif", "tiff"}},
      {FileKind::archive, {"rar", "7z", "zip"}},
      {FileKind::par2, {"par2"}},
      {FileKind::audio, {"mp3", "flac", "ogg", "m4a", "wav", "aac", "opus", "ape", "wma"}},
      {FileKind::video, {"mkv", "mp4", "avi", "mov", "wmv", "m4v", "mpg", "mpeg", "ts", "webm", "flv"}},
      {FileKind::text, {"nfo", "sfv", "nzb", "txt"}},
  };
  for (const auto& row : rows) {
    for (const auto& ext : row.extensions) {
      EXPECT_EQ(FileKinds::of("file." + ext), row.kind) << ext;
      std::string upper = ext;
      // The cast matters because toupper is undefined for negative char values.
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // Lower case goes through the name and upper case through the bare extension, so both
      // functions meet every row.
      EXPECT_EQ(FileKinds::ofExtension(upper), row.kind) << upper;
    }
  }
}

}  // namespace plimsa
