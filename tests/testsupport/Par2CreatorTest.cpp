/*
 * Tests the PAR2 set maker from the bottom up: the 16-bit field arithmetic, then volume names and
 * packets read straight from the bytes, then the layout of a set. The last test writes a set to a
 * scratch folder and lets the external `par2` command verify and repair it, so it needs that tool
 * on the path.
 */
#include "testsupport/Par2Creator.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/par2/Md5.h"
#include "support/ScratchFolder.h"
#include "tests/core/par2/Par2TestKit.h"

namespace plimsa {
namespace {

namespace creator = testsupport::Par2Creator;

TEST(Par2Creator, FieldArithmetic) {
  // 0x8000 times 2 is 0x10000, one bit too wide; reducing it by the PAR2 polynomial 0x1100B leaves
  // 0x100B.
  EXPECT_EQ(creator::multiply(0x8000, 2), 0x100B);
  EXPECT_EQ(creator::multiply(0x1234, 1), 0x1234);
  EXPECT_EQ(creator::multiply(0x1234, 0), 0);
  EXPECT_EQ(creator::power(0x1234, 0), 1);
  EXPECT_EQ(creator::power(0x1234, -5), 1);
  EXPECT_EQ(creator::power(2, 16), 0x100B);
  // Powers of 2 whose exponents share no factor with 65535, so multiples of 3, 5, 17 and 257 are
  // left out: the exponents here are 1, 2, 4, 7, 8, 11, 13 and 14.
  EXPECT_EQ(creator::constants(8),
            (std::vector<std::uint16_t>{0x0002, 0x0004, 0x0010, 0x0080, 0x0100, 0x0800, 0x2000, 0x4000}));
}

TEST(Par2Creator, VolumesAndPackets) {
  // Seven recovery slices are split into volumes of 1, 2 and 4, which gives the names their start
  // and count.
  const auto files = creator::create({{"a", test::randomBytes(1000, 1)}, {"empty", {}}}, 64, 7, 0, std::nullopt, "harbour");
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.name);
  EXPECT_EQ(names, (std::vector<std::string>{"harbour.par2", "harbour.vol000+01.par2", "harbour.vol001+02.par2",
                                             "harbour.vol003+04.par2"}));
  // Every packet's length and MD5 hold; the empty file has a description but no checksums.
  int ifsc = 0, desc = 0;
  for (const auto& file : files) {
    for (std::size_t at = 0; at < file.data.size();) {
      std::uint64_t length = 0;
      // The packet length is a little-endian 64-bit number at offset 8, so the loop takes its
      // highest byte first.
      for (int i = 7; i >= 0; --i) length = (length << 8) | file.data[at + 8 + static_cast<std::size_t>(i)];
      ASSERT_LE(at + length, file.data.size());
      // The stored MD5 at offset 16 covers the packet from offset 32 to its end.
      EXPECT_EQ(Md5::of(file.data.data() + at + 32, length - 32), Par2Hash::fromBytes(file.data.data() + at + 16));
      if (&file == &files[0]) {
        const std::string type(reinterpret_cast<const char*>(file.data.data() + at + 48), 16);
        ifsc += type.find("IFSC") != std::string::npos;
        desc += type.find("FileDesc") != std::string::npos;
      }
      at += length;
    }
  }
  EXPECT_EQ(desc, 2);
  EXPECT_EQ(ifsc, 1);
}

TEST(Par2Creator, LayoutOrdersByFileID) {
  const std::vector<creator::InputFile> files = {{"x", test::randomBytes(10, 1)}, {"y", test::randomBytes(10, 2)}};
  const auto forward = creator::layout(files, 4);
  const auto backward = creator::layout({files[1], files[0]}, 4);
  EXPECT_EQ(forward.setID, backward.setID);
  EXPECT_EQ(forward.order.size(), 2u);
  EXPECT_NE(forward.order, backward.order);
  // Ten bytes in slices of 4 take 3 slices per file.
  EXPECT_EQ(forward.sliceCount, 6);
  const auto one = creator::layout({{"b", {7}}}, 4);
  EXPECT_EQ(one.sliceCount, 1);
}

TEST(Par2Creator, Par2VerifyAcceptsTheSets) {
  test::ScratchFolder scratch;
  // No empty file here: par2cmdline 0.8.1 reports an empty file of a set as damaged.
  const std::vector<creator::InputFile> files = {
      {"first.bin", test::randomBytes(20000, 3)}, {"second.bin", test::randomBytes(7, 4)}, {"third.bin", {9, 9}}};
  for (const auto& file : files) test::writeBytes(scratch.file(file.name), file.data);
  test::writeSet(scratch.path(), creator::create(files, 4096, 8, 0, std::nullopt, "made"));
  const auto verified = test::runIn(scratch.path(), "par2 verify -t1 made.par2");
  EXPECT_EQ(verified.status, 0) << verified.output;
  // And the recovery data is right: par2 repairs a deleted file from it.
  std::filesystem::remove(scratch.file("first.bin"));
  // Now 5 slices of first.bin and the one of second.bin are bad, within the 8 recovery slices.
  test::damage(scratch.file("second.bin"), 0, 1);
  const auto repaired = test::runIn(scratch.path(), "par2 repair -t1 made.par2");
  EXPECT_EQ(repaired.status, 0) << repaired.output;
  EXPECT_EQ(test::readBytes(scratch.file("first.bin")), files[0].data);
  EXPECT_EQ(test::readBytes(scratch.file("second.bin")), files[1].data);
}

}  // namespace
}  // namespace plimsa
