// The text search read through a real store, against the definition applied row by row: the
// store's scan reads sub-blocks its own way (word filters read or left unread, columns in
// one pass or two), and none of that may change which rows are found.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/read/ArchiveSearch.h"
#include "core/archive/read/ArchiveStoreSource.h"
#include "support/CaseName.h"
#include "support/ScratchFolder.h"
#include "testsupport/SyntheticArchive.h"

namespace plimsa {
namespace {

struct StoredQuery {
  std::string name;
  std::string text;
  std::optional<std::string> poster;
};

// One sealed block of wordy rows, made once for every case here (removed at exit).
struct SealedWordyBlock {
  test::ScratchFolder folder;
  std::shared_ptr<ArchiveStore> store = std::make_shared<ArchiveStore>(
      std::filesystem::path(folder.path()) / "group", "0123456789abcdef0123456789abcdef", 7, false);
  SealedWordyBlock() {
    namespace synthetic = testsupport::SyntheticArchive;
    store->seal(0, synthetic::sets(0), synthetic::wordyBlock(0));
  }
};

std::shared_ptr<ArchiveStore> sealedWordyStore() {
  static SealedWordyBlock made;
  return made.store;
}

// Listed rows of every sealed sub-block whose subject and poster match, row by row.
std::set<std::int64_t> matchingOneByOne(ArchiveStore& store, const ArchiveSearchQuery& query) {
  std::set<std::int64_t> out;
  for (const auto& block : store.blocks()) {
    const auto header = store.readHeader(block);
    for (int i = 0; i < ArchiveBlock::subBlocks; ++i) {
      for (const ArchiveRow& r : store.readSubBlock(block, i, header).rows()) {
        if (ArchiveListed::isListed(r.kind, r.setRef) && query.matchesByDefinition(r.subject, r.from)) {
          out.insert(r.number);
        }
      }
    }
  }
  return out;
}

class ArchiveStoreSearch : public ::testing::TestWithParam<StoredQuery> {};

TEST_P(ArchiveStoreSearch, FindsWhatTheDefinitionFindsRowByRow) {
  const ArchiveSearchQuery query(GetParam().text, GetParam().poster);
  const auto store = sealedWordyStore();
  const auto expected = matchingOneByOne(*store, query);
  auto source = std::make_shared<ArchiveStoreSource>(store);
  ArchiveSearch search(source, query, std::nullopt, 2);
  search.finish();
  ASSERT_TRUE(search.done());
  std::set<std::int64_t> found;
  for (std::size_t u = 0; u < search.units().size(); ++u) {
    const auto& state = search.state(u);
    if (!state.isMatch()) continue;
    for (std::int64_t offset = 0; offset < ArchiveSubBlock::span; ++offset) {
      if (state.found->has(offset)) found.insert(search.units()[u].base + offset);
    }
  }
  EXPECT_EQ(found, expected);
  EXPECT_EQ(search.found(), static_cast<std::int64_t>(expected.size()));
}

// Words as the stored rows hold them: split by a tab or a hyphen, in capitals, accented in
// UTF-8, in Windows-1252 and inside encoded words; quoted words the word filters hash, and
// texts of encoded-word syntax themselves.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveStoreSearch,
    ::testing::Values(StoredQuery{"twoWords", "beach sunset", std::nullopt},
                      StoredQuery{"capitals", "BEACHES", std::nullopt},
                      StoredQuery{"splitByATab", "beach", std::nullopt},
                      StoredQuery{"acrossAHyphen", "sun-set", std::nullopt},
                      StoredQuery{"accentBlind", "cafe", std::nullopt},
                      StoredQuery{"accentInQuery", "CAF\xC3\x89", std::nullopt},
                      StoredQuery{"nonLatinFold", "\xC3\x85ngstr\xC3\xB6m", std::nullopt},
                      StoredQuery{"encodedWordSyntax", "=?UTF-8?Q?", std::nullopt},
                      StoredQuery{"encodedWordEnd", "?=", std::nullopt},
                      StoredQuery{"wholeWord", "\"beach\"", std::nullopt},
                      StoredQuery{"wholeWordCapitals", "\"BEACHES\"", std::nullopt},
                      StoredQuery{"wholeWordShort", "\"be\"", std::nullopt},
                      StoredQuery{"wholeWordInsideAnother", "\"beachbal\"", std::nullopt},
                      StoredQuery{"wholeWordAndWord", "\"sunset\" beach", std::nullopt},
                      StoredQuery{"wholeWordAccented", "\"caf\xC3\xA9\"", std::nullopt},
                      StoredQuery{"wholeWordEncoded", "\"Caf=C3=A9\"", std::nullopt},
                      StoredQuery{"nothing", "nowhere", std::nullopt},
                      StoredQuery{"poster", "", std::string("noel")},
                      StoredQuery{"posterAndWord", "vacation", std::string("NO\xC3\x8BL")}),
    [](const auto& info) { return test::caseName(info.param.name); });

// The asked columns come the same whether the word filters are tested or not; without a test
// no filter is handed on.
TEST(ArchiveStoreScanTest, AScanWithoutAFilterTestGivesTheSameRows) {
  ArchiveStoreSource source(sealedWordyStore());
  const auto units = source.sealedUnits();
  ASSERT_EQ(units.size(), 8u);
  const ArchiveColumns columns{ArchiveColumn::present, ArchiveColumn::kind, ArchiveColumn::setRef,
                               ArchiveColumn::flags, ArchiveColumn::subject};
  const auto filtered = source.scan(units, columns, [](const TokenFilter&) { return true; });
  ArchiveScanScratch scratch;
  // Twice through one scratch: the second time over rows a filtered scan left in it.
  for (const bool first : {true, false}) {
    if (!first) source.scanEach(units, columns, [](const TokenFilter&) { return true; }, scratch, [](auto, auto*, auto) {});
    std::size_t visited = 0;
    source.scanEach(units, columns, ArchiveMayMatch(), scratch, [&](std::size_t k, const SubBlock* rows, std::int64_t) {
      ++visited;
      ASSERT_TRUE(rows);
      ASSERT_TRUE(filtered[k].rows);
      EXPECT_EQ(rows->numbers, filtered[k].rows->numbers);
      EXPECT_EQ(rows->subjects, filtered[k].rows->subjects);
      EXPECT_EQ(rows->kinds, filtered[k].rows->kinds);
      EXPECT_EQ(rows->setRefs, filtered[k].rows->setRefs);
      EXPECT_EQ(rows->flags, filtered[k].rows->flags);
      EXPECT_TRUE(rows->tokens.empty());
      EXPECT_FALSE(filtered[k].rows->tokens.empty());
    });
    EXPECT_EQ(visited, units.size());
  }
}

}  // namespace
}  // namespace plimsa
