/*
 * Checks how sealed blocks are laid out in numbered pack files: where a block lands, when the next
 * pack begins, which files count as packs, what a damaged read reports and when a pack is deleted.
 * The info that seal() returns is the thread through most tests: its pack, offset and length are
 * compared with the file on disk, then handed back to the read calls. Several tests alter the pack
 * files or index rows beneath the open store, so the same store object must notice the change on
 * its next call.
 */
#include "core/archive/store/ArchiveStore.h"

#include "tests/core/archive/store/StoreKit.h"

namespace plimsa {
namespace {

class ArchivePacksTest : public test::StoreTest {};

const Bytes kHead = {'P', 'L', 'P', 'K', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

TEST_F(ArchivePacksTest, TheFirstSealBeginsPackOneBehindItsHead) {
  auto store = open();
  const auto info = store->seal(0, {}, std::vector{test::row(1), test::row(2)});
  EXPECT_EQ(info.pack, 1);
  EXPECT_EQ(info.offset, 16);
  const Bytes pack = fileBytes("pack-0001.plp");
  // This check must be fatal, because the next line takes an iterator sixteen bytes into the pack.
  ASSERT_EQ(static_cast<std::int64_t>(pack.size()), 16 + info.length);
  EXPECT_EQ(Bytes(pack.begin(), pack.begin() + 16), kHead);
  EXPECT_EQ(store->readRows(info), (std::vector{test::row(1), test::row(2)}));
  EXPECT_EQ(store->block(0), info);
}

TEST_F(ArchivePacksTest, ABlockThatWouldPassThePackLimitBeginsTheNextPack) {
  auto store = open();
  const auto first = store->seal(0, {}, std::vector{test::row(1)});
  // The first block leaves ten bytes below the limit, too few for the second, so pack 2 begins and
  // its first block again sits at 16.
  store->setPackLimit(16 + first.length + 10);
  const auto second = store->seal(1, {}, std::vector{test::row(65536)});
  EXPECT_EQ(second.pack, 2);
  EXPECT_EQ(second.offset, 16);
  // A pack that holds only its head takes any block, however large.
  store->setPackLimit(20);
  // If the limit also applied to a pack with only a head, this block would pass 20 and land in
  // pack 4.
  writeBytes("pack-0003.plp", kHead);
  const auto third = store->seal(2, {}, std::vector{test::row(131072)});
  EXPECT_EQ(third.pack, 3);
  EXPECT_EQ(third.offset, 16);
  EXPECT_EQ(store->packNumbers(), (std::vector{1, 2, 3}));
}

TEST_F(ArchivePacksTest, ATornHeadIsWrittenAgain) {
  auto store = open();
  // Seven bytes are less than a head. Appending after them would give another offset than 16.
  writeBytes("pack-0001.plp", Bytes{'P', 'L', 'P', 'K', 9, 9, 9});
  const auto info = store->seal(0, {}, std::vector{test::row(1)});
  EXPECT_EQ(info.offset, 16);
  const Bytes pack = fileBytes("pack-0001.plp");
  EXPECT_EQ(Bytes(pack.begin(), pack.begin() + 16), kHead);
  EXPECT_EQ(store->readRows(info), std::vector{test::row(1)});
}

TEST_F(ArchivePacksTest, PackNames) {
  auto store = open();
  // Four digits are a minimum width, so 12345 is accepted. The double hyphen guards against a
  // number parser that would take -005 as a signed value.
  for (const char* name : {"pack-0001.plp", "pack-12345.plp", "pack-0007.plp", "pack-.plp", "pack-00a1.plp",
                           "pack-0002.plp.tmp", "pack-0003.PLP", "xpack-0004.plp", "pack--005.plp"}) {
    writeBytes(name, {});
  }
  EXPECT_EQ(store->packNumbers(), (std::vector{1, 7, 12345}));
  EXPECT_EQ(store->packPath(12345).filename(), "pack-12345.plp");
  EXPECT_EQ(store->packPath(3).filename(), "pack-0003.plp");
}

TEST_F(ArchivePacksTest, ReadingACutOrChangedBlock) {
  auto store = open();
  const auto info = store->seal(0, {}, test::syntheticRows(test::busyStream(), 1, 300));
  Bytes pack = fileBytes("pack-0001.plp");
  pack[static_cast<std::size_t>(info.offset + info.length / 2)] ^= 0x01;
  writeBytes("pack-0001.plp", pack);
  EXPECT_EQ(test::archiveErrorOf([&] { store->readBytes(info); }), ArchiveError::damaged("block 0: checksum"));
  // The flipped bit is still there, so this also shows that the size is checked before the
  // checksum.
  pack.resize(static_cast<std::size_t>(info.offset + info.length - 1));
  writeBytes("pack-0001.plp", pack);
  EXPECT_EQ(test::archiveErrorOf([&] { store->readBytes(info); }), ArchiveError::damaged("block 0: pack 1 cut short"));
  // A forged length is refused against the pack's size before anything is allocated.
  auto forged = info;
  forged.length = std::int64_t{1} << 50;
  EXPECT_EQ(test::archiveErrorOf([&] { store->readPack(forged, 0, forged.length); }),
            ArchiveError::damaged("block 0: pack 1 cut short"));
  // The impossible length is kept, so the format must be judged before the size.
  forged.format = 2;
  EXPECT_EQ(test::archiveErrorOf([&] { store->readBytes(forged); }), ArchiveError::newerFormat(2));
  std::filesystem::remove(folder / "pack-0001.plp");
  const auto missing = test::archiveErrorOf([&] { store->readBytes(info); });
  EXPECT_EQ(missing.kind(), ArchiveError::Kind::io);
  EXPECT_EQ(missing.code(), ENOENT);
}

TEST_F(ArchivePacksTest, UnusedPacksAreFreedButNeverTheLast) {
  auto store = open();
  const auto first = store->seal(0, {}, std::vector{test::row(1)});
  EXPECT_EQ(store->freeUnusedPacks(), 0);
  store->dropBlock(0);
  EXPECT_EQ(store->freeUnusedPacks(), 0);  // pack 1 is the only one
  // A limit of 1 forces the next block into pack 2, and pack 1 is then no longer the last.
  store->setPackLimit(1);
  store->seal(1, {}, std::vector{test::row(65536)});
  EXPECT_EQ(store->freeUnusedPacks(), 16 + first.length);
  EXPECT_FALSE(std::filesystem::exists(folder / "pack-0001.plp"));
  EXPECT_EQ(store->packNumbers(), std::vector{2});
}

TEST_F(ArchivePacksTest, IndexRowsThatCannotPointIntoAPackAreDamage) {
  auto store = open();
  store->seal(0, {}, std::vector{test::row(1)});
  // This sum passes the largest 64-bit value, 9223372036854775807, so a plain offset + length
  // comparison would overflow.
  indexRun("UPDATE blocks SET offset = 9223372036854775000, length = 5000");
  EXPECT_EQ(test::archiveErrorOf([&] { store->block(0); }), ArchiveError::damaged("block 0: index row out of range"));
  // 4294967297 is 2^32 + 1; cut to 32 bits it would read as pack 1, which exists.
  indexRun("UPDATE blocks SET offset = 16, length = 200, pack = 4294967297");
  EXPECT_EQ(test::archiveErrorOf([&] { store->blocks(); }), ArchiveError::damaged("block 0: index row out of range"));
}

}  // namespace
}  // namespace plimsa
