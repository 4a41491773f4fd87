// The archive ingest's rows: lines read into rows away from the fetch's strand land as the
// same lines read on landing, and a block sealed from windows that came in any order, or
// came twice, holds what a fetch in order would have stored. Lines read into the rows a sealed
// block gave back are the lines read into fresh rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/archive/store/ArchiveStore.h"
#include "core/net/nntp/LineBuffer.h"
#include "core/refresh/archive/ArchiveIngest.h"
#include "core/refresh/archive/ArchiveLine.h"
#include "core/refresh/archive/ArchiveLines.h"
#include "support/ScratchFolder.h"
#include "testsupport/Synthetic.h"

namespace plimsa {
namespace {

constexpr const char* kOwnGroup = "alt.binaries.test";
constexpr const char* kLibrary = "0123456789abcdef0123456789abcdef";
constexpr auto kAccepted = ArchiveStore::WindowState::accepted;

LineBatch batchOf(const std::vector<std::string>& lines) {
  LineBatch batch;
  for (const std::string& line : lines) batch.appendLine(asBytes(line));
  return batch;
}

// What an ingest leaves behind of one window, to set two ways of landing side by side.
struct Landed {
  ArchiveIngestCounts counts;
  std::vector<ArchiveRow> rows;
  std::vector<TextPost> texts;
  std::map<std::string, std::uint32_t> names;
};

Landed land(const LineBatch& batch, bool readBeforehand) {
  test::ScratchFolder folder;
  ArchiveStore store(folder.path(), kLibrary, 1, false);
  ArchiveIngest ingest(store, kOwnGroup, 1, 1'000'000);
  ingest.keepsText = true;
  ArchiveLines read = ArchiveLines::read(batch);
  ingest.ingest(8192, 9191, batch, kAccepted, 0, readBeforehand ? &read : nullptr);
  return {ingest.counts(), store.stagedRowsOfStretch(8192), ingest.takeTexts(), store.groupNames()};
}

// A line of every kind: crossposted, undated, malformed, without a number, with references
// and other headers, outside the window.
LineBatch everyKindOfLine() {
  const std::string date = "Wed, 15 Nov 2023 10:00:00 +0000";
  return batchOf({
      "8192\tHoliday [1/2] - \"a.rar\" yEnc (1/3)\tp@x\t" + date +
          "\t<a1@x>\t\t1000\t10\tXref: news.example alt.binaries.test:8192 alt.other:55",
      "8193\tHoliday [1/2] - \"a.rar\" yEnc (2/3)\tp@x\tnot a date\t<a2@x>\t<r@x>\t1000\t10",
      "8194\ttoo few\tfields",
      "no number\tx\ty\t" + date + "\t<m@x>\t\t1\t1",
      "8195\tA question\tq@x\t" + date + "\t<q@x>\t<a1@x> <a2@x>\t200\t3\tX-Other: 1\txref: news.example alt.third:9 alt.other:56",
      "9999999\toutside the window\tp@x\t" + date + "\t<o@x>\t\t1\t1",
  });
}

TEST(ArchiveIngestTest, LinesReadBeforehandLandAsTheSameRowsCountsAndNames) {
  const LineBatch batch = everyKindOfLine();
  const Landed raw = land(batch, false);
  const Landed early = land(batch, true);
  EXPECT_EQ(raw.counts, early.counts);
  EXPECT_EQ(raw.rows, early.rows);
  EXPECT_EQ(raw.texts, early.texts);
  EXPECT_EQ(raw.names, early.names);
  // Every kind of line was there to compare.
  EXPECT_EQ(raw.counts.lines, 6);
  EXPECT_EQ(raw.counts.unnumbered, 1);
  EXPECT_EQ(raw.counts.outside, 1);
  EXPECT_EQ(raw.counts.malformed, 1);
  EXPECT_EQ(raw.counts.undated, 1);
  EXPECT_EQ(raw.counts.withReferences, 2);
  EXPECT_EQ(raw.counts.crossposted, 2);
  EXPECT_EQ(raw.names, (std::map<std::string, std::uint32_t>{{"alt.other", 1}, {"alt.third", 2}}));
  ASSERT_EQ(raw.rows.size(), 4u);
  EXPECT_EQ(raw.rows[3].crossposts, (std::vector<std::uint32_t>{2, 1}));
}

// Rows as a sealed block leaves them: every field set, some subjects longer than a row keeps.
std::vector<ArchiveRow> spentRows(std::size_t count) {
  std::vector<ArchiveRow> rows(count);
  for (std::size_t i = 0; i < count; ++i) {
    ArchiveRow& row = rows[i];
    row.number = 70'000 + static_cast<std::int64_t>(i);
    row.date = 1;
    row.bytes = 5;
    row.lines = 6;
    row.subject = std::string(i % 2 == 0 ? 40 : 400, 's');
    row.from = "spent.poster@example.invalid";
    row.messageID = "<spent" + std::to_string(i) + "@example.invalid>";
    row.references = "<an.old.reference@example.invalid>";
    row.crossposts = {7, 8};
    row.kind = static_cast<std::uint8_t>(ArchiveKind::description);
    row.part = 3;
    row.partTotal = 4;
    row.setPart = 5;
    row.setTotal = 6;
    row.setRef = 9;
    row.flags = ArchiveFlags::complete | ArchiveFlags::unknownDate | ArchiveFlags::par2;
  }
  return rows;
}

TEST(ArchiveIngestTest, LinesReadIntoSpentRowsAreTheLinesReadIntoFreshOnes) {
  const LineBatch batch = everyKindOfLine();
  const ArchiveLines fresh = ArchiveLines::read(batch);
  ASSERT_EQ(fresh.rows.size(), 5u);
  // Fewer spent rows than rows, as many, more, and none kept.
  for (const std::size_t count : {std::size_t{2}, std::size_t{5}, std::size_t{20}, std::size_t{0}}) {
    SCOPED_TRACE(count);
    SpentRows spent(1);
    if (count != 0) spent.giveBack(spentRows(count));
    const ArchiveLines reused = ArchiveLines::read(batch, &spent);
    EXPECT_EQ(reused.rows, fresh.rows);
    ASSERT_EQ(reused.lines.size(), fresh.lines.size());
    for (std::size_t i = 0; i < fresh.lines.size(); ++i) {
      SCOPED_TRACE(i);
      const ArchiveLines::Line &a = reused.lines[i], &b = fresh.lines[i];
      EXPECT_EQ(a.row, b.row);
      EXPECT_EQ(a.facts, b.facts);
      EXPECT_EQ(std::tie(a.malformed, a.undated, a.withReferences, a.xrefAt, a.xrefLength),
                std::tie(b.malformed, b.undated, b.withReferences, b.xrefAt, b.xrefLength));
    }
    EXPECT_EQ(spent.kept(), 0u);
  }
}

// The same lines landed read together, as the fetch reads an answer on its work pool, with
// the word filter built beside them.
Landed landReadTogether(const LineBatch& batch, std::int64_t lo, std::int64_t hi) {
  test::ScratchFolder folder;
  ArchiveStore store(folder.path(), kLibrary, 1, false);
  ArchiveIngest ingest(store, kOwnGroup, 1, 1'000'000);
  ingest.keepsText = true;
  ArchiveLines read = ArchiveLines::read(batch);
  const auto words = read.words(lo, hi);
  ingest.ingest(lo, hi, batch, kAccepted, 0, &read, words ? &*words : nullptr);
  return {ingest.counts(), store.stagedRowsOfStretch(lo - lo % 8192), ingest.takeTexts(), store.groupNames()};
}

Landed landReadOneByOne(const LineBatch& batch, std::int64_t lo, std::int64_t hi) {
  test::ScratchFolder folder;
  ArchiveStore store(folder.path(), kLibrary, 1, false);
  ArchiveIngest ingest(store, kOwnGroup, 1, 1'000'000);
  ingest.keepsText = true;
  ingest.ingest(lo, hi, batch, kAccepted, 0);
  return {ingest.counts(), store.stagedRowsOfStretch(lo - lo % 8192), ingest.takeTexts(), store.groupNames()};
}

LineBatch window(std::int64_t lo, std::int64_t hi, const std::string& tag);

TEST(ArchiveIngestTest, LinesReadTogetherLandAsLinesReadOneByOne) {
  const std::string date = "Wed, 15 Nov 2023 10:00:00 +0000";
  // Every row inside the window and its one sub-block (handed to staging whole), and rows
  // outside it, lines without a number and malformed lines among them (each row moved).
  LineBatch mixed = window(8192, 9191, " mixed");
  for (const std::string& line : {"no number\tx\ty\t" + date + "\t<m@x>\t\t1\t1", std::string("8194\ttoo few\tfields"),
                                  "9999999\toutside the window\tp@x\t" + date + "\t<o@x>\t\t1\t1",
                                  "8195\tA question\tq@x\t" + date + "\t<q@x>\t<a@x>\t200\t3\txref: h alt.third:9"}) {
    mixed.appendLine(asBytes(line));
  }
  struct Case {
    const char* what;
    LineBatch batch;
  };
  const Case cases[] = {{"one piece", window(8192, 16383, " whole")}, {"mixed", mixed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Landed together = landReadTogether(c.batch, 8192, 16383);
    const Landed oneByOne = landReadOneByOne(c.batch, 8192, 16383);
    EXPECT_EQ(together.counts, oneByOne.counts);
    EXPECT_EQ(together.rows, oneByOne.rows);
    EXPECT_EQ(together.texts, oneByOne.texts);
    EXPECT_EQ(together.names, oneByOne.names);
    EXPECT_GE(together.rows.size(), 10u);
    // The word filter built of the lines read together is the one of their rows read line
    // by line.
    std::vector<ArchiveRow> oneByOneRows;
    for (std::size_t i = 0; i < c.batch.count(); ++i) {
      const ByteView bytes = c.batch.line(i);
      auto line = ArchiveLine::read(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      if (line.row) oneByOneRows.push_back(std::move(*line.row));
    }
    EXPECT_EQ(ArchiveLines::read(c.batch).words(8192, 16383), ArchiveLine::wordsOf(oneByOneRows, 8192, 16383));
  }
}

// A window's rows: every 100th number of lo ... hi, with `tag` in their subjects.
LineBatch window(std::int64_t lo, std::int64_t hi, const std::string& tag) {
  LineBatch batch;
  for (std::int64_t n = lo + (100 - lo % 100) % 100; n <= hi; n += 100) {
    const auto line = testsupport::Synthetic::overviewLine(
        n, asBytes("post " + std::to_string(n) + tag), asBytes("p@example.invalid"), 1'700'000'000 + n,
        "m" + std::to_string(n) + "@x", 1000, "");
    batch.appendLine(ByteView(line.data(), line.size()));
  }
  return batch;
}

struct Window {
  std::int64_t lo, hi;
  const char* tag;
};

// Lands the windows in the order given into a fresh archive of a group whose numbers end
// with block 0, so the block seals once the last of them is staged; gives its sealed rows.
// With spent rows, the ingest reads the lines into those and gives the sealed ones there.
std::vector<ArchiveRow> sealedAfter(const std::vector<Window>& windows, std::shared_ptr<SpentRows> spent = nullptr) {
  test::ScratchFolder folder;
  ArchiveStore store(folder.path(), kLibrary, 1, false);
  ArchiveIngest ingest(store, kOwnGroup, 1, 65535);
  ingest.spentRows = std::move(spent);
  for (const Window& w : windows) ingest.ingest(w.lo, w.hi, window(w.lo, w.hi, w.tag), kAccepted, 0);
  EXPECT_EQ(ingest.counts().sealed, 1);
  const auto block = store.block(0);
  if (!block) return {};
  return store.readRows(*block);
}

TEST(ArchiveIngestTest, ABlockSealsTheSameRowsWhateverOrderItsWindowsCameIn) {
  std::vector<Window> inOrder;
  for (std::int64_t lo = 0; lo < 65536; lo += 8192) inOrder.push_back({std::max<std::int64_t>(lo, 1), lo + 8191, ""});
  const std::vector<ArchiveRow> expected = sealedAfter(inOrder);
  ASSERT_EQ(expected.size(), 655u);
  ASSERT_TRUE(std::is_sorted(expected.begin(), expected.end(),
                             [](const ArchiveRow& a, const ArchiveRow& b) { return a.number < b.number; }));

  // Backwards, and shuffled.
  std::vector<Window> backwards(inOrder.rbegin(), inOrder.rend());
  EXPECT_EQ(sealedAfter(backwards), expected);
  std::vector<Window> shuffled = {inOrder[3], inOrder[0], inOrder[7], inOrder[5], inOrder[1], inOrder[6], inOrder[2], inOrder[4]};
  EXPECT_EQ(sealedAfter(shuffled), expected);

  // Read into spent rows: a whole sub-block's rows go back once staged (its stored bytes
  // are what the seal moves) and the next window is read into them; the rows of the first,
  // which does not fill its sub-block, go back once sealed. So two are left: those and the
  // last window's. Read again into those, from the rows of a block sealed before.
  const auto spent = std::make_shared<SpentRows>(ArchiveBlock::subBlocks);
  EXPECT_EQ(sealedAfter(inOrder, spent), expected);
  EXPECT_EQ(spent->kept(), 2u);
  EXPECT_EQ(sealedAfter(shuffled, spent), expected);
  EXPECT_EQ(spent->kept(), 2u);

  // Part of the block fetched twice more after the windows around it: wherever two answers
  // overlap, the later one's rows are kept.
  struct Case {
    const char* what;
    Window first, second;
  };
  const Case cases[] = {
      {"the same window twice", {16384, 24575, " once"}, {16384, 24575, " again"}},
      {"a wider window after a narrower one", {20000, 24575, " once"}, {16384, 24575, " again"}},
      {"a narrower window after a wider one", {16384, 24575, " once"}, {20000, 24575, " again"}},
      {"a lower part after an upper part", {20000, 24575, " once"}, {16384, 20000, " again"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Window> order = backwards;
    // After their own window, before the last two.
    order.insert(order.begin() + 6, {c.first, c.second});
    std::vector<ArchiveRow> want = expected;
    for (ArchiveRow& row : want) {
      if (row.number >= c.second.lo && row.number <= c.second.hi) {
        row.subject += c.second.tag;
      } else if (row.number >= c.first.lo && row.number <= c.first.hi) {
        row.subject += c.first.tag;
      }
    }
    EXPECT_EQ(sealedAfter(order), want);
  }
}

// One overview line of a made-up post.
std::string postLine(std::int64_t n, const std::string& subject) {
  const auto line = testsupport::Synthetic::overviewLine(n, asBytes(subject), asBytes("p@example.invalid"),
                                                         1'700'000'000 + n, "n" + std::to_string(n) + "@x", 1000, "");
  return std::string(line.begin(), line.end());
}

// The list entries a fetch began: sets it started and whole posts in no set, never text
// posts, descriptions or files joining a set it already began.
TEST(ArchiveIngestTest, NewSetsCountTheListEntriesTheFetchBegan) {
  struct Case {
    const char* what;
    std::vector<std::string> subjects;  // posted from number 100 on
    std::int64_t newSets;
  };
  const Case cases[] = {
      {"one set of two files in two parts",
       {"Trip [1/2] - \"a.rar\" yEnc (1/2)", "Trip [1/2] - \"a.rar\" yEnc (2/2)",
        "Trip [2/2] - \"b.rar\" yEnc (1/2)", "Trip [2/2] - \"b.rar\" yEnc (2/2)"},
       1},
      {"a file in parts, in no set", {"Sea - \"sea.png\" yEnc (1/2)", "Sea - \"sea.png\" yEnc (2/2)"}, 1},
      {"whole posts in no set", {"\"one.jpg\" yEnc (1/1)", "\"two.jpg\" yEnc (1/1)"}, 2},
      {"two sets", {"Trip [1/2] - \"a.rar\" yEnc (1/1)", "Walk [1/3] - \"w.rar\" yEnc (1/1)"}, 2},
      {"a repost of a file starts another set",
       {"Trip [1/2] - \"a.rar\" yEnc (1/1)", "Trip [1/2] - \"a.rar\" yEnc (1/1)"},
       2},
      {"a description and text posts", {"Trip [0/2] - \"trip.nfo\"", "Was it warm?", "Re: Was it warm?"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < c.subjects.size(); ++i) lines.push_back(postLine(100 + static_cast<std::int64_t>(i), c.subjects[i]));
    test::ScratchFolder folder;
    ArchiveStore store(folder.path(), kLibrary, 1, false);
    ArchiveIngest ingest(store, kOwnGroup, 1, 1'000'000);
    ingest.ingest(100, 199, batchOf(lines), kAccepted, 0);
    EXPECT_EQ(ingest.counts().newSets, c.newSets);
  }
}

// A fetch after another (or after a restart) links the stored rows around its windows
// again: files that join a stored set begin no entry, a set of its own still does.
TEST(ArchiveIngestTest, ASetFoundAgainAmongStoredRowsIsNotNew) {
  test::ScratchFolder folder;
  ArchiveStore store(folder.path(), kLibrary, 1, false);
  {
    ArchiveIngest first(store, kOwnGroup, 1, 1'000'000);
    first.ingest(100, 199,
                 batchOf({postLine(100, "Trip [1/3] - \"a.rar\" yEnc (1/2)"),
                          postLine(101, "Trip [1/3] - \"a.rar\" yEnc (2/2)")}),
                 kAccepted, 0);
    first.flushSets();
    EXPECT_EQ(first.counts().newSets, 1);
  }
  ArchiveIngest second(store, kOwnGroup, 1, 1'000'000);
  const std::vector<ArchiveIngest::Range> around = {{200, 299}};
  second.recall(around, 0, 1000);
  EXPECT_EQ(second.counts().newSets, 0) << "recalling begins nothing";
  second.ingest(200, 299,
                batchOf({postLine(200, "Trip [2/3] - \"b.rar\" yEnc (1/2)"),
                         postLine(201, "Trip [2/3] - \"b.rar\" yEnc (2/2)"),
                         postLine(202, "\"lone.jpg\" yEnc (1/1)")}),
                kAccepted, 0);
  EXPECT_EQ(second.counts().newSets, 1) << "only the lone post is new";
  EXPECT_EQ(second.recalledRows(), 2);
  ASSERT_TRUE(second.runningSet(100).has_value()) << "the second file joined the stored set";
  EXPECT_EQ(second.runningSet(100)->files, 2);
}

}  // namespace
}  // namespace plimsa
