// List windows from the engine over a library group and over an archived group: the engine
// picks the store, and the window opens, pages, sorts, filters and searches. Search text
// reaches the stores only as a bound value or through their quoting.
#include <algorithm>
#include <cctype>

#include "core/archive/read/ArchiveList.h"
#include "core/archive/read/ArchiveStoreSource.h"
#include "core/base/PlimsaError.h"
#include "core/lists/ReadStore.h"
#include "tests/core/engine/StoredHeadersKit.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string text) {
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char holding a non-ASCII byte can have.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Texts that would change a statement if they ever became part of one.
const char* const kHostileTexts[] = {"'); DROP TABLE sets; --", "\" OR 1=1 OR \"", "name:* NEAR(", "%_\\", "a\"b'c"};

// Drives the engine through window handles: a test opens a window with a query, then counts and
// pages it by its handle. Whether the handle carries a band tells which store answered, so the
// tests look at it to check the engine's choice.
class EngineListWindowsTest : public test::StoredHeadersTest {
 protected:
  std::vector<std::string> names(const std::vector<SetRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.name);
    return out;
  }
  // Runs the open to its end on the test's thread, so a refusal by the engine is thrown out of
  // this call, where tests can catch it.
  RowWindowHandle open(std::int64_t g, SetQuery query = {}) { return run(engine->openSetWindow(g, std::move(query))); }
  // Reads the whole window in one page, up to the count noted in the handle when it was opened;
  // meant for short lists.
  std::vector<SetRow> all(const RowWindowHandle& h) { return run(engine->rows(h, 0, h.count)); }
};

TEST_F(EngineListWindowsTest, ALibraryGroupOpensPagesSortsFiltersAndSearches) {
  start();
  // Six sets of two files each, named with the suffixes 0 to 5, of which 5 is the newest. The
  // counts and names below rest on these numbers.
  const std::int64_t g = libraryGroup("alt.binaries.library", 6, 2);

  const RowWindowHandle h = open(g);
  EXPECT_FALSE(h.band);  // the library's own view
  ASSERT_EQ(h.count, 6);
  EXPECT_EQ(run(engine->count(h)), 6);
  // Pages of three, newest first.
  const auto first = run(engine->rows(h, 0, 3));
  // The second number is an end position, not a length: 3 to 6 gives the three rows at 3, 4 and 5,
  // joining the first page without gap or overlap.
  const auto second = run(engine->rows(h, 3, 6));
  EXPECT_EQ(names(first), (std::vector<std::string>{"alt.binaries.library 5", "alt.binaries.library 4",
                                                    "alt.binaries.library 3"}));
  EXPECT_EQ(names(second), (std::vector<std::string>{"alt.binaries.library 2", "alt.binaries.library 1",
                                                     "alt.binaries.library 0"}));
  EXPECT_EQ(run(engine->setIDs(h, IndexSet::range(0, 2))), (std::vector<std::int64_t>{first[0].id, first[1].id}));
  // Positions count from zero over the whole list: the third row of the second page is 3 + 2 = 5.
  EXPECT_EQ(run(engine->position(h, second[2].id)), 5);
  run(engine->closeSetWindow(h));

  SetQuery bySize;
  bySize.sort = SetSort::size;
  bySize.ascending = true;
  const auto sized = all(open(g, bySize));
  ASSERT_EQ(sized.size(), 6u);
  // The comparison is strict, so neighbours of equal size still count as sorted.
  EXPECT_TRUE(std::is_sorted(sized.begin(), sized.end(), [](const SetRow& a, const SetRow& b) { return a.bytes < b.bytes; }));

  SetQuery complete;
  complete.completeOnly = true;
  EXPECT_EQ(open(g, complete).count, 4);

  SetQuery search;
  search.text = "library";
  EXPECT_EQ(open(g, search).count, 6);
  // The poster is added to the text already in the query and both must hold: the word alone finds
  // six sets, the poster narrows them to three.
  search.poster = "odd";
  const auto odd = all(open(g, search));
  EXPECT_EQ(odd.size(), 3u);
  for (const auto& row : odd) EXPECT_NE(row.poster.find("odd"), std::string::npos);

  for (const char* text : kHostileTexts) {
    SCOPED_TRACE(text);
    SetQuery hostile;
    hostile.text = text;
    // Searched as words (punctuation alone searches nothing); never a statement of its own.
    EXPECT_LE(open(g, hostile).count, 6);
    // As a poster it is words like any other (punctuation alone filters nothing).
    hostile.text = "library";
    // The text goes back to a word that all six sets match, so the poster is the only hostile part
    // of this open.
    hostile.poster = text;
    EXPECT_LE(open(g, hostile).count, 6);
  }
  SetQuery dropping;
  dropping.text = "'); DROP TABLE sets; --";
  // The words in this text match no set, hence zero. The plain open after it shows that zero comes
  // from the search and not from a lost table.
  EXPECT_EQ(open(g, dropping).count, 0);
  EXPECT_EQ(open(g).count, 6);  // every set is still there
}

TEST_F(EngineListWindowsTest, AnArchivedGroupOpensABandOverItsArchive) {
  start();
  const std::int64_t g = archivedGroup("alt.binaries.archived", 0, 0);
  const fs::path folder = archives / "alt.binaries.archived";
  const std::string library = onLibrary([](Database& d) { return d.libraryID(); });
  // A second list read straight from the archive's folder, without the engine, gives the totals
  // and post numbers that the engine's window is compared with.
  ArchiveList reference(std::make_shared<ArchiveStoreSource>(std::make_shared<ArchiveStore>(folder, library, g, true)),
                        ArchiveListFilter::of({}, 0));

  const RowWindowHandle h = open(g);
  ASSERT_TRUE(h.band);
  EXPECT_EQ(h.band->total, reference.total());
  ASSERT_GT(reference.total(), 100);
  // Pages of the list, its posts named by ids below zero.
  const auto page = run(engine->rows(h, 0, 10));
  ASSERT_EQ(page.size(), 10u);
  for (std::size_t i = 0; i < page.size(); ++i) {
    EXPECT_LT(page[i].id, 0);
    // A list id is made from the group and the post's number in the archive, so equal ids mean the
    // same post at the same place.
    EXPECT_EQ(page[i].id, ArchiveListRow::setID(g, reference.numbers(0, 10)[i]));
  }
  EXPECT_EQ(run(engine->rows(h, 10, 20)).front().id, ArchiveListRow::setID(g, reference.numbers(10, 11)[0]));

  SetQuery bySize;
  bySize.sort = SetSort::size;
  const RowWindowHandle sized = open(g, bySize);
  const auto sizedRows = run(engine->rows(sized, 0, std::min<std::int64_t>(sized.count, 500)));
  ASSERT_GT(sizedRows.size(), 1u);
  const bool ascending =
      std::is_sorted(sizedRows.begin(), sizedRows.end(), [](const SetRow& a, const SetRow& b) { return a.bytes < b.bytes; });
  const bool descending =
      std::is_sorted(sizedRows.begin(), sizedRows.end(), [](const SetRow& a, const SetRow& b) { return a.bytes > b.bytes; });
  // The query leaves the direction at its default, so either order passes; what matters is that
  // the rows are ordered by size.
  EXPECT_TRUE(ascending || descending);

  SetQuery complete;
  complete.completeOnly = true;
  const RowWindowHandle filtered = open(g, complete);
  // Strictly fewer, so the archive must hold at least one incomplete post for this to pass.
  EXPECT_LT(filtered.band->total, h.band->total);
  for (const auto& row : run(engine->rows(filtered, 0, filtered.count))) EXPECT_GE(row.partsSeen, row.partsTotal);

  // A word of the first post's name finds it, and only posts that hold the word.
  std::string word = page[0].name.substr(0, page[0].name.find_first_of(" ._-\"("));
  // A name that begins with one of the separators would give an empty word, and the search below
  // would then prove nothing.
  ASSERT_FALSE(word.empty());
  SetQuery search;
  search.text = word;
  const RowWindowHandle found = open(g, search);
  ASSERT_GT(found.band->total, 0);
  for (const auto& row : run(engine->rows(found, 0, found.count))) {
    EXPECT_NE(lower(row.name).find(lower(word)), std::string::npos) << row.name;
  }
  for (const char* text : kHostileTexts) {
    SCOPED_TRACE(text);
    SetQuery hostile;
    hostile.text = text;
    EXPECT_NO_THROW(open(g, hostile));
  }
}

TEST_F(EngineListWindowsTest, AnArchivedPostBecomesALibrarySetThatKeepsItsListID) {
  start();
  const std::int64_t g = archivedGroup("alt.binaries.archived", 0, 0);
  const RowWindowHandle h = open(g);
  // The first eight-part post of the list.
  std::optional<SetRow> post;
  for (const auto& row : run(engine->rows(h, 0, 200))) {
    if (row.fileTotal >= 1 && row.partsTotal >= 8) {
      post = row;
      break;
    }
  }
  ASSERT_TRUE(post);
  // Asking for one set by its list id is what makes the library's entry for the post; the count of
  // one below depends on this call.
  const auto set = run(engine->set(post->id));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->id, post->id);
  EXPECT_EQ(count("SELECT count(*) FROM arch_items WHERE group_id=?", g), 1);
  const auto files = run(engine->files(post->id, 0, 1000));
  ASSERT_FALSE(files.empty());
  EXPECT_LE(files.size(), 500u);
  // The files carry the list's negative id, so a caller can go on using the id it got from the
  // window.
  for (const auto& file : files) EXPECT_EQ(file.setID, post->id);
  // A later page reads what the first made; nothing is made twice.
  EXPECT_LE(run(engine->files(post->id, 1, 0)).size(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM arch_items WHERE group_id=?", g), 1);
}

TEST_F(EngineListWindowsTest, HeadersBeingCopiedIntoTheArchiveAreListedFromTheLibrary) {
  start();
  const std::int64_t g = archivedGroup("alt.binaries.archived", 0, 0);
  onLibrary([g](Database& d) {
    // This row marks the group's headers as still being copied. While it is there the window has
    // no band, although the group has an archive.
    Statement& s = d.prepared("INSERT INTO meta(key, value) VALUES(?, 'copy')");
    s.bindText(1, "headers_move." + std::to_string(g));
    s.run();
    s.reset();
  });
  EXPECT_FALSE(open(g).band);
}

TEST_F(EngineListWindowsTest, AnArchiveOnADiskThatIsNotConnectedSaysSo) {
  start();
  const std::int64_t g = archivedGroup("alt.binaries.archived", 0, 0);
  onLibrary([g](Database& d) {
    auto row = *d.archiveGroup(g);
    // The message names the disk by the folder below the user's in /media: here "Disk", without
    // the group's folder.
    row.path = "/media/nobody-here/Disk/alt.binaries.archived";
    d.transaction([&] { d.saveArchiveGroup(row); });
  });
  try {
    open(g);
    // Without this line an open that succeeded would let the test pass unnoticed.
    ADD_FAILURE() << "opened";
  } catch (const PlimsaError& e) {
    EXPECT_STREQ(e.what(), "Its headers are on Disk, which is not connected.");
  }
}

TEST_F(EngineListWindowsTest, FilePagesAreClampedToOneToFiveHundredRows) {
  start();
  const std::int64_t g = libraryGroup("alt.binaries.library", 1, 3);
  const auto set = run(engine->rows(open(g), 0, 1)).front().id;
  // Here the numbers are an offset and a limit, unlike those of rows: -5 becomes 0, and a limit of
  // 0 becomes 1.
  EXPECT_EQ(run(engine->files(set, -5, 0)).size(), 1u);
  EXPECT_EQ(run(engine->files(set, 0, 1000)).size(), 3u);
  // Starting at offset 2 of three files leaves one, however many are asked for.
  EXPECT_EQ(run(engine->files(set, 2, 10)).size(), 1u);
}

TEST_F(EngineListWindowsTest, APreviewIsRefusedForWhatCannotBeShownAndNothingIsCached) {
  start();
  const std::int64_t g = libraryGroup("alt.binaries.library", 1, 1);
  const auto [plain, partial, huge] = onLibrary([g](Database& d) {
    test::LibraryFixture lib(d);
    const std::int64_t set = d.intValue("SELECT id FROM sets WHERE group_id=?", {g});
    // Read before the two pictures are added, while the group still has a single file; afterwards
    // the query would match three.
    const std::int64_t plain = d.intValue("SELECT id FROM files WHERE group_id=?", {g});
    test::FileToMake picture;
    picture.group = g;
    picture.set = set;
    picture.kind = 1;
    picture.name = "half.jpg";
    picture.totalParts = 4;
    picture.partsSeen = 2;
    const std::int64_t partial = lib.file(picture);
    picture.name = "huge.jpg";
    picture.totalParts = 300;  // small bytes, too many parts
    picture.partsSeen = 300;
    // Complete with 300 of 300 parts, so it gets past the check that refuses the half picture and
    // meets the limit on size.
    const std::int64_t huge = lib.file(picture);
    lib.segments(huge, 300);
    return std::tuple{plain, partial, huge};
  });
  // Turns a refusal into its kind so that each case is one comparison. Only PlimsaError is caught;
  // anything else fails the test.
  const auto kindOf = [&](std::int64_t file) {
    try {
      run(engine->preview(file));
    } catch (const PlimsaError& e) {
      return e.kind();
    }
    return PlimsaError::Kind::undecodable;  // stands for "no refusal"
  };
  EXPECT_EQ(kindOf(987654), PlimsaError::Kind::notFound);
  EXPECT_EQ(kindOf(plain), PlimsaError::Kind::notAPicture);
  EXPECT_EQ(kindOf(partial), PlimsaError::Kind::incomplete);
  EXPECT_EQ(kindOf(huge), PlimsaError::Kind::tooLarge);
  EXPECT_EQ(run(engine->previewCacheUse()), (std::pair<std::int64_t, std::int64_t>{0, 0}));
}

TEST_F(EngineListWindowsTest, AnOpenAbandonedWhileItBuildsFailsAndTheNextOneOpens) {
  start();
  const std::int64_t g = libraryGroup("alt.binaries.library", 6, 2);
  // A plain pointer, because the hook is kept by the engine's own reader: a shared one held there
  // would keep the engine alive through itself.
  Engine* e = engine.get();
  ReadStore& reader = engine->db()->reader();
  run(reader.inspect([e](ReadStore& s) {
    // The hook runs as the open starts its work and abandons it from there, so the test needs no
    // timing to hit that moment.
    s.startHook = [e]() -> Task<void> {
      e->abandonListOpens();
      co_return;
    };
  }));
  SetQuery q;
  q.text = "library";
  EXPECT_THROW(open(g, q), Cancelled);
  // Left in place, the hook would abandon the next open too. The same query then finds all six
  // sets, so the abandoned open left nothing in its way.
  run(reader.inspect([](ReadStore& s) { s.startHook.reset(); }));
  EXPECT_EQ(open(g, q).count, 6);
}

}  // namespace
}  // namespace plimsa
