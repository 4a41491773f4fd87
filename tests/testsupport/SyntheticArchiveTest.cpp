#include "testsupport/SyntheticArchive.h"

#include <gtest/gtest.h>

#include <map>

namespace plimsa::testsupport {
namespace {

TEST(SyntheticArchiveTest, AStretchHoldsItsFixedMixOfKinds) {
  const auto rows = SyntheticArchive::stretch(0);
  EXPECT_EQ(rows.size(), 8187u);
  std::map<ArchiveKind, int> kinds;
  for (const auto& r : rows) ++kinds[static_cast<ArchiveKind>(r.kind)];
  EXPECT_EQ(kinds[ArchiveKind::part], 1024);
  EXPECT_EQ(kinds[ArchiveKind::file], 6910);
  EXPECT_EQ(kinds[ArchiveKind::text], 159);
  EXPECT_EQ(kinds[ArchiveKind::description], 94);
  EXPECT_EQ(SyntheticArchiveSource(16'373).stretches(), 1);
  EXPECT_EQ(SyntheticArchiveSource(16'374).stretches(), 2);
}

TEST(SyntheticArchiveTest, RowsArePureFunctionsOfTheirNumber) {
  for (std::int64_t n : {0, 7, 8, 63, 64, 8191, 8192, 123'456}) {
    EXPECT_EQ(SyntheticArchive::row(n), SyntheticArchive::row(n)) << n;
    EXPECT_EQ(SyntheticArchive::wordyRow(n), SyntheticArchive::wordyRow(n)) << n;
  }
  for (std::int64_t p = 0; p < SyntheticArchive::stretchSpan; ++p) {
    const auto a = SyntheticArchive::row(p), b = SyntheticArchive::row(p + 8192);
    ASSERT_EQ(a.has_value(), b.has_value()) << p;
    if (p % 64 < 8) {
      EXPECT_TRUE(a.has_value()) << p;
    }
    if (!a) continue;
    EXPECT_EQ(a->kind, b->kind);
    EXPECT_EQ(a->flags, b->flags);
    EXPECT_EQ(a->part, b->part);
    if (a->flags.contains(ArchiveFlags::unknownDate)) {
      EXPECT_EQ(a->date, 0);
    } else {
      EXPECT_EQ(b->date - a->date, 2457);
    }
  }
}

TEST(SyntheticArchiveTest, TheEightPartsOfAFileShareItsName) {
  const std::int64_t a = 5 * 65'536 + 128;
  for (std::int64_t p = 0; p < 8; ++p) {
    const auto r = SyntheticArchive::row(a + p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->setRef, p);
    EXPECT_EQ(r->subject.find("\"img00050080."), 0u) << r->subject;
    EXPECT_TRUE(r->subject.ends_with(" yEnc (" + std::to_string(p + 1) + "/8)")) << r->subject;
  }
}

TEST(SyntheticArchiveTest, CountsOfEveryStretchMatchItsRows) {
  for (std::int64_t s : {0, 8192, 3 * 65'536 + 5 * 8192}) {
    const auto rows = SyntheticArchive::stretch(s);
    EXPECT_EQ(SyntheticArchive::counts(s), ArchiveUnitCounts::of(std::span<const ArchiveRow>(rows))) << s;
  }
}

TEST(SyntheticArchiveTest, SetsOfABlockSumTheirParts) {
  const auto sets = SyntheticArchive::sets(2);
  ASSERT_EQ(sets.size(), 1024u);
  const auto& set = sets[3];
  EXPECT_EQ(set.lead, 2 * 65'536 + 192);
  EXPECT_EQ(set.lastNumber, set.lead + 7);
  std::int64_t bytes = 0;
  for (int p = 0; p < 8; ++p) bytes += SyntheticArchive::row(set.lead + p)->bytes;
  EXPECT_EQ(set.bytes, bytes);
  EXPECT_EQ(set.complete, SyntheticArchive::row(set.lead)->flags.contains(ArchiveFlags::complete));
}

TEST(SyntheticArchiveTest, SourceServesStretchesAndCoversItsWholeSpan) {
  SyntheticArchiveSource source(5 * 8187, 70'000);
  EXPECT_EQ(source.first(), 65'536);
  EXPECT_EQ(source.mark(), std::vector<std::int64_t>{5});
  const auto units = source.units();
  ASSERT_EQ(units.size(), 5u);
  EXPECT_EQ(units[4].base, 65'536 + 4 * 8192);
  EXPECT_EQ(units[4].sub, 4);
  EXPECT_EQ(source.rows(units[1]).rows.count(), 8187u);
  const ArchiveStore::Range whole{65'536, 65'536 + 5 * 8192 - 1};
  EXPECT_EQ(source.covered(0, 10), std::vector<ArchiveStore::Range>{});
  EXPECT_EQ(source.covered(200'000, 300'000), std::vector<ArchiveStore::Range>{});
  EXPECT_EQ(source.covered(70'000, 70'001), std::vector<ArchiveStore::Range>{whole});
}

TEST(SyntheticArchiveTest, WordyRowsAddWordsBeforeThePlainSubject) {
  int changed = 0;
  for (std::int64_t n = 8; n < 2000; ++n) {
    const auto plain = SyntheticArchive::row(n), wordy = SyntheticArchive::wordyRow(n);
    if (!plain) continue;
    EXPECT_TRUE(wordy->subject.ends_with(plain->subject));
    if (wordy->subject != plain->subject) ++changed;
  }
  EXPECT_GT(changed, 500);
}

}  // namespace
}  // namespace plimsa::testsupport
