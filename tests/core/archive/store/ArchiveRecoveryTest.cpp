#include "core/archive/store/ArchiveStore.h"

#include "tests/core/archive/store/StoreKit.h"

namespace plimsa {
namespace {

class ArchiveRecoveryTest : public test::StoreTest {
 protected:
  // Blocks 0, 1 and 2 sealed from staged windows, one after another in pack 1.
  std::vector<ArchiveStore::BlockInfo> sealThree() {
    auto store = open();
    std::vector<ArchiveStore::BlockInfo> infos;
    for (std::int64_t id = 0; id < 3; ++id) {
      const std::int64_t lo = id * 65536;
      store->stage(lo, lo + 99, {test::row(lo + 1), test::row(lo + 50)}, ArchiveStore::WindowState::accepted);
      infos.push_back(store->seal(id));
    }
    return infos;
  }
};

TEST_F(ArchiveRecoveryTest, APackEndingInsideABlockLosesThatBlock) {
  const auto infos = sealThree();
  std::filesystem::resize_file(folder / "pack-0001.plp", static_cast<std::uintmax_t>(infos[2].offset + 10));
  auto store = open();
  EXPECT_EQ(store->lostBlocks(), std::vector<std::int64_t>{2});
  EXPECT_EQ(store->cutBytes(), 10);
  EXPECT_EQ(fileSize("pack-0001.plp"), infos[1].offset + infos[1].length);
  EXPECT_FALSE(store->block(2));
  EXPECT_FALSE(store->coverage(2 * 65536));  // its numbers are fetched again
  EXPECT_TRUE(store->coverage(65536));
  EXPECT_EQ(store->readRows(infos[1]).size(), 2u);
  EXPECT_EQ(store->takeDropped(), (ArchiveStore::Dropped{2, 100}));
}

TEST_F(ArchiveRecoveryTest, BytesNobodyRefersToAreCutOff) {
  const auto infos = sealThree();
  {
    auto store = open();
    // What a seal leaves when it stops after its pack write: a block without an index row.
    store->appendToPack(ArchiveBlock::encode(5, std::vector{test::row(5 * 65536)}, ColumnCodec::lz4));
  }
  const std::int64_t end = infos[2].offset + infos[2].length;
  EXPECT_GT(fileSize("pack-0001.plp"), end);
  const std::int64_t extra = fileSize("pack-0001.plp") - end;
  auto store = open();
  EXPECT_TRUE(store->lostBlocks().empty());
  EXPECT_EQ(store->cutBytes(), extra);
  EXPECT_EQ(fileSize("pack-0001.plp"), end);
}

TEST_F(ArchiveRecoveryTest, APackWithoutReferencedBlocksIsCutToItsHead) {
  sealThree();
  {
    auto store = open();
    for (std::int64_t id = 0; id < 3; ++id) store->dropBlock(id);
  }
  auto store = open();
  EXPECT_EQ(fileSize("pack-0001.plp"), 16);
}

TEST_F(ArchiveRecoveryTest, ADeletedPackLosesEveryBlockInIt) {
  sealThree();
  std::filesystem::remove(folder / "pack-0001.plp");
  auto store = open();
  EXPECT_EQ(store->lostBlocks(), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_TRUE(store->blocks().empty());
  EXPECT_TRUE(store->covered(false).empty());
}

TEST_F(ArchiveRecoveryTest, OnlyTheOpenThatTakesTheLockRepairs) {
  const auto infos = sealThree();
  auto writer = open();
  // A second writer of this process opens while the first could be in the middle of a
  // seal: the tail bytes must stay.
  writer->appendToPack(ArchiveBlock::encode(5, std::vector{test::row(5 * 65536)}, ColumnCodec::lz4));
  const std::int64_t size = fileSize("pack-0001.plp");
  auto second = open();
  EXPECT_EQ(second->cutBytes(), 0);
  EXPECT_EQ(fileSize("pack-0001.plp"), size);
  // A reader never repairs either.
  auto reader = open(true);
  EXPECT_EQ(fileSize("pack-0001.plp"), size);
}

TEST_F(ArchiveRecoveryTest, IndexRowsPointingNowhereAreLostNotFatal) {
  sealThree();
  indexRun("UPDATE blocks SET offset = 9223372036854775000 WHERE block_id = 1");
  auto store = open();
  EXPECT_EQ(store->lostBlocks(), std::vector<std::int64_t>{1});
  EXPECT_EQ(store->blocks().size(), 2u);
}

}  // namespace
}  // namespace plimsa
