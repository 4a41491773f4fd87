// The rows stored far from a fetch's windows, found by the message-id of a line that carries
// their article under a new number: a staged row at once, a sealed one by reading only the
// blocks dated like the line, and nothing read for a line newer than every far block.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/archive/store/ArchiveStore.h"
#include "core/refresh/archive/FarStoredIDs.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace fartest {

constexpr const char* kLibrary = "0123456789abcdef0123456789abcdef";
constexpr auto kAccepted = ArchiveStore::WindowState::accepted;

ArchiveRow stored(std::int64_t number, std::string id, std::int64_t date, std::int64_t bytes) {
  ArchiveRow row;
  row.number = number;
  row.date = date;
  row.bytes = bytes;
  row.lines = bytes / 100;
  row.subject = "post " + std::to_string(number);
  row.from = "p@example.invalid";
  row.messageID = std::move(id);
  row.kind = static_cast<std::uint8_t>(ArchiveKind::text);
  return row;
}

TEST(FarStoredIDsTest, FindsTheStoredRowOfAnArticleFiledAgainAnywhereBeyondTheNearRanges) {
  test::ScratchFolder folder;
  ArchiveStore store(folder.path(), kLibrary, 1, false);
  // Block 0 staged; block 1 sealed (two posts of one day), block 2 sealed (a later day).
  store.stage(1, 100, {stored(10, "<a@x>", 1000, 500), stored(20, "<b@x>", 1001, 600)}, kAccepted);
  store.stage(65536, 73727, {stored(70000, "<c@x>", 2000, 700), stored(70001, "<d@x>", 2100, 800)}, kAccepted);
  store.seal(1);
  store.stage(131072, 139263, {stored(131080, "<e@x>", 3000, 900)}, kAccepted);
  store.seal(2);

  // Near the windows of a fetch far above, nothing stored lies.
  auto far = FarStoredIDs::open(store, std::vector<ArchiveStore::Range>{{400000, 600000}});
  ASSERT_TRUE(far.has_value());
  struct Case {
    std::string what;
    std::int64_t number;
    std::string id;
    std::optional<std::int64_t> date;  // none: undated
    std::optional<StoredArticleIDs::Stored> found;
    std::size_t blocksRead;  // after the case
  };
  const std::vector<Case> cases{
      {"newer than every far block", 500000, "<c@x>", 9000, std::nullopt, 0},
      {"undated", 500001, "<c@x>", std::nullopt, std::nullopt, 0},
      {"staged", 500002, "<a@x>", 9000, StoredArticleIDs::Stored{10, 500, 5, 10}, 0},
      {"sealed, dated inside its block", 500003, "<d@x>", 2050, StoredArticleIDs::Stored{70001, 800, 8, 70001}, 1},
      {"the same block again", 500004, "<c@x>", 2000, StoredArticleIDs::Stored{70000, 700, 7, 70000}, 1},
      {"another article of those dates", 500005, "<z@x>", 2000, std::nullopt, 1},
      {"at its own number", 70000, "<c@x>", 2000, std::nullopt, 1},
      {"the later block", 500006, "<e@x>", 3000, StoredArticleIDs::Stored{131080, 900, 9, 131080}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveRow line = stored(c.number, c.id, c.date.value_or(0), 1);
    if (!c.date) line.flags.insert(ArchiveFlags::unknownDate);
    const auto* found = far->elsewhere(store, line, StoredArticleIDs::keyOf(line));
    const auto got = found ? std::optional(*found) : std::nullopt;
    EXPECT_EQ(got.has_value(), c.found.has_value());
    if (got && c.found) {
      EXPECT_EQ(std::tuple(got->number, got->bytes, got->lines, got->lead),
                std::tuple(c.found->number, c.found->bytes, c.found->lines, c.found->lead));
    }
    EXPECT_EQ(far->blocksRead(), c.blocksRead);
  }

  // What lies wholly near is left to the near checks.
  EXPECT_FALSE(FarStoredIDs::open(store, std::vector<ArchiveStore::Range>{{0, 200000}}).has_value());
  EXPECT_FALSE(FarStoredIDs::open(store, std::vector<ArchiveStore::Range>{{0, 65535}, {65536, 196607}}).has_value());
  const auto partly = FarStoredIDs::open(store, std::vector<ArchiveStore::Range>{{0, 131071}});
  ASSERT_TRUE(partly.has_value());
  auto rest = *partly;
  const auto farFrom = [&](const ArchiveRow& line) { return rest.elsewhere(store, line, StoredArticleIDs::keyOf(line)); };
  EXPECT_EQ(farFrom(stored(500000, "<a@x>", 1000, 1)), nullptr);
  const auto* later = farFrom(stored(500000, "<e@x>", 3000, 1));
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->number, 131080);
}

}  // namespace fartest
}  // namespace plimsa
