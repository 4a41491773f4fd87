// Files of one set whose subjects differ only in what belongs to each file (counter, name,
// size) form one set, and the two ways of keeping headers agree on which posts form a set:
// the library (sets in the database) and the archive (set runs of the archive ingest).
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "core/archive/store/ArchiveStore.h"
#include "core/db/Database.h"
#include "core/ingest/LibraryIngest.h"
#include "core/net/nntp/NNTPClient.h"
#include "core/net/nntp/LineBuffer.h"
#include "core/refresh/archive/ArchiveIngest.h"
#include "core/refresh/archive/ArchiveLine.h"
#include "support/ClientKit.h"
#include "support/RunTask.h"
#include "support/InnServer.h"
#include "support/ScratchFolder.h"
#include "testsupport/Synthetic.h"
#include "testsupport/YEncEncoder.h"

namespace plimsa {
namespace commonsubjects {
namespace {

constexpr std::int64_t kStart = 1700000000;
constexpr std::int64_t kFirst = 8192;
constexpr const char* kPoster = "Ann <ann@example.com>";

struct Post {
  std::string subject;
  std::string from = kPoster;
};

std::string overview(std::int64_t number, const Post& post) {
  return std::to_string(number) + "\t" + post.subject + "\t" + post.from + "\t" +
         testsupport::Synthetic::rfcDate(kStart + 60 * (number - kFirst)) + "\t<" + std::to_string(number) +
         "@test>\t\t400000\t3000";
}

// Which set each post is in, as the number of the set in order of first appearance.
std::vector<int> labels(const std::vector<std::int64_t>& setOfPost) {
  std::map<std::int64_t, int> seen;
  std::vector<int> out;
  for (const std::int64_t set : setOfPost) out.push_back(seen.try_emplace(set, static_cast<int>(seen.size())).first->second);
  return out;
}

std::int64_t numberOf(ByteView line) {
  std::int64_t number = 0;
  for (const std::uint8_t c : line) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
  }
  return number;
}

// The set of each overview line (in the order of the lines) as the library stores them.
std::vector<int> libraryRoad(const LineBatch& batch, std::int64_t lo, std::int64_t hi) {
  test::ScratchFolder folder;
  Database db{folder.file("plimsa.sqlite")};
  const std::int64_t group = db.addGroup("alt.binaries.test").id;
  const std::vector<LineBatch> batches = {batch};
  LibraryIngest::of(db).ingestBatch(group, batches, lo, hi, false, std::nullopt, true);
  std::vector<std::int64_t> sets;
  for (std::size_t i = 0; i < batch.count(); ++i) {
    sets.push_back(db.intValue("SELECT f.set_id FROM segments s JOIN files f ON f.id = s.file_id WHERE s.artnum = ?",
                               {numberOf(batch.line(i))}));
  }
  return labels(sets);
}

// The same as the archive ingest links them.
std::vector<int> archiveRoad(const LineBatch& batch) {
  test::ScratchFolder folder;
  ArchiveStore store(folder.path(), "0123456789abcdef0123456789abcdef", 1, false);
  ArchiveIngest ingest(store, "alt.binaries.test", 1, 1'000'000);
  std::vector<std::int64_t> sets;
  for (std::size_t i = 0; i < batch.count(); ++i) {
    const ByteView line = batch.line(i);
    ArchiveLine read = ArchiveLine::read(std::string_view(reinterpret_cast<const char*>(line.data()), line.size()));
    EXPECT_TRUE(read.row);
    if (!read.row) continue;
    ingest.link(*read.row, ingest.lane(0), read.facts);
    sets.push_back(read.row->number - read.row->setRef);
  }
  return labels(sets);
}

LineBatch batchOf(const std::vector<Post>& posts) {
  LineBatch batch;
  for (std::size_t i = 0; i < posts.size(); ++i) batch.appendLine(asBytes(overview(kFirst + std::int64_t(i), posts[i])));
  return batch;
}

// The files k = 1 ... 3 of a set posted with `form`, where {k} stands for the file's number
// and {size} for a size written the way `sizes` gives it for that file.
std::vector<Post> set(const std::string& form, const std::vector<std::string>& sizes) {
  std::vector<Post> posts;
  for (std::size_t k = 1; k <= sizes.size(); ++k) {
    std::string subject = form;
    for (std::string::size_type at; (at = subject.find("{k}")) != std::string::npos;) subject.replace(at, 3, std::to_string(k));
    if (const auto at = subject.find("{size}"); at != std::string::npos) subject.replace(at, 6, sizes[k - 1]);
    posts.push_back({subject});
  }
  return posts;
}

struct Case {
  std::string label;
  std::vector<Post> posts;
  std::vector<int> sets;  // the set of each post, numbered in order of first appearance
};

std::vector<Post> joined(std::vector<Post> a, const std::vector<Post>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SetsOfCommonSubjectsTest, BothRoadsFormTheSameSetsWhateverSizesTheSubjectsCarry) {
  const std::vector<int> one = {0, 0, 0};
  const std::vector<Case> cases = {
      {"quoted name, dash, KB with decimals",
       set("Holiday pictures 2024 [{k}/3] - \"beach_0{k}.jpg\" - {size} yEnc (1/1)", {"45.3 KB", "51.8 KB", "39.0 KB"}),
       one},
      {"KB without decimals",
       set("Holiday pictures 2024 [{k}/3] - \"beach_0{k}.jpg\" - {size} yEnc (1/1)", {"453 KB", "518 KB", "390 KB"}), one},
      {"MB with decimals, no dash", set("Scans 1998 [{k}/3] \"page_0{k}.pdf\" {size} yEnc (1/1)", {"1.2 MB", "12.75 MB", "3.1 MB"}),
       one},
      {"GB", set("Backup 2023 [{k}/3] - \"disk{k}.iso\" - {size} yEnc (1/1)", {"4.7 GB", "4 GB", "1.25 GB"}), one},
      {"bytes written B", set("Notes [{k}/3] - \"notes_0{k}.txt\" - {size} yEnc (1/1)", {"812 B", "1024 B", "77 B"}), one},
      {"bytes written out", set("Sounds [{k}/3] - \"bird{k}.wav\" {size} yEnc (1/1)", {"123456 bytes", "98 bytes", "7 Bytes"}),
       one},
      {"unit without a space", set("Holiday [{k}/3] - \"beach_0{k}.jpg\" {size} yEnc (1/1)", {"45KB", "51KB", "390KB"}), one},
      {"decimal comma", set("Music [{k}/3] \"track0{k}.mp3\" {size} yEnc (1/1)", {"7,4 MB", "6,9 MB", "10,0 MB"}), one},
      {"size in brackets", set("[Holiday 2024] [{k}/3] - \"beach_0{k}.jpg\" [{size}] yEnc (1/1)", {"45.30 KB", "51 KB", "9.9 KB"}),
       one},
      {"size in parentheses", set("Holiday [{k}/3] - \"beach_0{k}.jpg\" ({size}) yEnc (1/1)", {"45.3 KB", "1.1 MB", "700 KB"}),
       one},
      {"yEnc after the part counter", set("Holiday [{k}/3] - \"beach_0{k}.jpg\" {size} (1/1) yEnc", {"45.3 KB", "51.8 KB", "39 KB"}),
       one},
      {"yEnc first", set("yEnc [{k}/3] Holiday - \"beach_0{k}.jpg\" {size} (1/1)", {"45 KB", "51 KB", "39 KB"}), one},
      {"File x of y", set("Family Album - File {k} of 3 - \"img_00{k}.jpg\" {size} yEnc (1/1)", {"2.1 MB", "2.4 MB", "1.9 MB"}),
       one},
      {"NZB style", set("[0{k}/03] - \"Some.Show.S01E0{k}.mkv\" yEnc (1/1) {size}", {"367001600", "367001", "36700"}), one},
      {"NZB style with a size", set("[0{k}/03] - \"Show.S01E0{k}.mkv\" - {size} yEnc (1/1)", {"350 MB", "349.9 MB", "1 GB"}),
       one},
      {"archive volumes with sizes",
       set("Concert [{k}/3] - \"Concert.Live.part{k}.rar\" - {size} yEnc (1/1)", {"95.37 MB", "95.37 MB", "12.1 MB"}), one},
      {"name in parentheses first",
       set("(Garden Photos) [{k}/3] - \"garden_0{k}.jpg\" - {size} yEnc (1/1)", {"1.2 MB", "845.1 KB", "2 MB"}), one},
      {"name in parentheses first, no part counter",
       set("(Garden Photos) [{k}/3] - \"garden_0{k}.jpg\" - {size} yEnc", {"1.2 MB", "845.1 KB", "2 MB"}), one},
      {"dotted name with a year in parentheses",
       set("(Collection.Vol.1995) [{k}/3] - \"Collection.Vol.1995.0{k}.jpg\" - {size} yEnc (1/1)",
           {"1.2 MB", "845.1 KB", "2 MB"}),
       one},
      {"dotted name with a year in parentheses, no part counter",
       set("(Collection.Linux.2019) [{k}/3] - \"linux-0{k}.iso\" - {size} yEnc", {"1.2 MB", "845.1 KB", "2 MB"}), one},
      {"name in parentheses first, no dash before the size",
       set("(Garden Photos) [{k}/3] \"garden_0{k}.jpg\" {size} yEnc (1/1)", {"1.2 MB", "845.1 KB", "2 MB"}), one},
      {"files of several parts", joined(set("Holiday [{k}/2] - \"beach_0{k}.jpg\" - {size} yEnc (1/2)", {"1.2 MB", "2.4 MB"}),
                                        set("Holiday [{k}/2] - \"beach_0{k}.jpg\" - {size} yEnc (2/2)", {"1.2 MB", "2.4 MB"})),
       {0, 0, 0, 0}},
      // Stay apart: other words, another poster.
      {"other words apart",
       joined(set("Holiday 2024 [{k}/2] - \"beach_0{k}.jpg\" - {size} yEnc (1/1)", {"45 KB"}),
              set("Holiday 2023 [2/2] - \"sea_0{k}.jpg\" - {size} yEnc (1/1)", {"45 KB"})),
       {0, 1}},
      {"another poster apart",
       [] {
         auto posts = set("Holiday [{k}/2] - \"beach_0{k}.jpg\" - {size} yEnc (1/1)", {"45 KB", "46 KB"});
         posts[1].from = "Bob <bob@example.com>";
         return posts;
       }(),
       {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string subjects;
    for (const Post& post : c.posts) subjects += post.subject + "\n";
    SCOPED_TRACE(subjects);
    const LineBatch batch = batchOf(c.posts);
    EXPECT_EQ(archiveRoad(batch), c.sets);
    EXPECT_EQ(libraryRoad(batch, kFirst, kFirst + 1000), c.sets);
  }
}

// A group fetched by an older version whose set key told the files of such a set apart
// holds each file in a set of its own, and stored rows keep the set they point at. The
// next fetch links the stored rows near its windows again: new parts of a stored file go
// on in that file's stored set, a new file joins the set of its kind recalled last, and no
// stored row nor the totals of a set it does not lead change. A set stored by this version
// goes on as one set.
TEST(SetsOfCommonSubjectsTest, NewPostsOfAStoredSetGoOnInTheSetsTheStoredRowsPointAt) {
  constexpr auto kAccepted = ArchiveStore::WindowState::accepted;
  const std::vector<Post> posts = {
      {"Holiday pictures 2024 [1/3] - \"beach_01.jpg\" - 45.3 KB yEnc (1/1)"},
      {"Holiday pictures 2024 [2/3] - \"beach_02.jpg\" - 1.2 MB yEnc (1/2)"},
      {"Holiday pictures 2024 [2/3] - \"beach_02.jpg\" - 1.2 MB yEnc (2/2)"},
      {"Holiday pictures 2024 [3/3] - \"beach_03.jpg\" - 39 KB yEnc (1/1)"},
  };
  const auto linesOf = [&](std::int64_t lo, std::int64_t hi) {
    LineBatch batch;
    for (std::int64_t n = lo; n <= hi; ++n) batch.appendLine(asBytes(overview(n, posts[std::size_t(n - kFirst)])));
    return batch;
  };
  // Rows 8192 and 8193 are stored first, the newer two fetched after them.
  const auto fetchRest = [&](ArchiveStore& store) {
    ArchiveIngest later(store, "alt.binaries.test", 1, 1'000'000);
    const std::vector<ArchiveStore::Range> around = {{kFirst + 2, kFirst + 3}};
    later.recall(around, 0, 1000);
    later.ingest(kFirst + 2, kFirst + 3, linesOf(kFirst + 2, kFirst + 3), kAccepted, 0);
    later.flushSets();
    EXPECT_EQ(later.recalledRows(), 2);
    std::vector<std::int64_t> leads;
    for (const ArchiveRow& row : store.stagedRowsOfStretch(kFirst)) leads.push_back(row.number - row.setRef);
    return leads;
  };
  const auto totals = [](ArchiveStore& store, std::int64_t lead) {
    const auto set = store.set(lead);
    EXPECT_TRUE(set) << lead;
    return set ? std::make_tuple(set->files, set->partsSeen, set->partsTotal, set->complete) : std::make_tuple(0L, 0L, 0L, false);
  };
  {
    SCOPED_TRACE("stored a set per file");
    test::ScratchFolder folder;
    ArchiveStore store(folder.path(), "0123456789abcdef0123456789abcdef", 1, false);
    for (std::int64_t n = kFirst; n <= kFirst + 1; ++n) {
      // An ingest that sees one row alone stores it in a set of its own, as the older key did.
      ArchiveIngest alone(store, "alt.binaries.test", 1, 1'000'000);
      alone.ingest(n, n, linesOf(n, n), kAccepted, 0);
      alone.flushSets();
    }
    EXPECT_EQ(fetchRest(store), (std::vector<std::int64_t>{kFirst, kFirst + 1, kFirst + 1, kFirst + 1}));
    EXPECT_EQ(totals(store, kFirst), std::make_tuple(1L, 1L, 1L, false));
    EXPECT_EQ(totals(store, kFirst + 1), std::make_tuple(2L, 3L, 3L, false));
  }
  {
    SCOPED_TRACE("stored as one set");
    test::ScratchFolder folder;
    ArchiveStore store(folder.path(), "0123456789abcdef0123456789abcdef", 1, false);
    ArchiveIngest first(store, "alt.binaries.test", 1, 1'000'000);
    first.ingest(kFirst, kFirst + 1, linesOf(kFirst, kFirst + 1), kAccepted, 0);
    first.flushSets();
    EXPECT_EQ(fetchRest(store), (std::vector<std::int64_t>{kFirst, kFirst, kFirst, kFirst}));
    EXPECT_EQ(totals(store, kFirst), std::make_tuple(3L, 4L, 4L, true));
  }
}

// The same subject forms posted as real yEnc articles (two parts a file, with their CRCs) to
// a private INN and read back with XOVER: each form's posts make one set on both roads.
TEST(SetsOfCommonSubjectsTest, PostsReadBackFromInnFormTheSameSetsOnBothRoads) {
  constexpr const char* kGroup = "alt.binaries.veldrian";
  std::string whyNot;
  auto inn = test::InnServer::start({kGroup}, whyNot);
  if (!inn) GTEST_SKIP() << "INN could not be started: " << whyNot;

  struct Form {
    std::string subject;  // {k}: the file's number, {size}: its size text, {p}/{n}: the part counter
    std::vector<std::string> sizes;
  };
  const std::vector<Form> forms = {
      {"Holiday pictures 2024 [{k}/3] - \"beach_0{k}.jpg\" - {size} yEnc ({p}/{n})", {"45.3 KB", "51.8 KB", "39.0 KB"}},
      {"Scans 1998 [{k}/3] \"page_0{k}.pdf\" {size} yEnc ({p}/{n})", {"1.2 MB", "12.75 MB", "3 MB"}},
      {"Family Album - File {k} of 3 - \"img_00{k}.jpg\" {size} yEnc ({p}/{n})", {"2.1 MB", "2.4 MB", "1,9 MB"}},
      {"[0{k}/03] - \"Show.S01E0{k}.mkv\" - {size} yEnc ({p}/{n})", {"350 MB", "349.9 MB", "1 GB"}},
      {"Sounds [{k}/3] - \"bird{k}.wav\" {size} yEnc ({p}/{n})", {"123456 bytes", "98 bytes", "7 Bytes"}},
      {"Notes [{k}/3] - \"notes_0{k}.txt\" {size} ({p}/{n}) yEnc", {"812 B", "1024 B", "77 B"}},
      {"(Garden Photos) [{k}/3] - \"garden_0{k}.jpg\" - {size} yEnc ({p}/{n})", {"1.2 MB", "845.1 KB", "2 MB"}},
  };
  std::vector<int> expected;
  int posted = 0;
  for (std::size_t f = 0; f < forms.size(); ++f) {
    for (std::size_t k = 1; k <= 3; ++k) {
      std::string subject = forms[f].subject;
      const auto put = [&subject](const std::string& mark, const std::string& text) {
        for (std::string::size_type at; (at = subject.find(mark)) != std::string::npos;) subject.replace(at, mark.size(), text);
      };
      put("{k}", std::to_string(k));
      put("{size}", forms[f].sizes[k - 1]);
      std::vector<std::uint8_t> data(2000 + 300 * k);
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 131 + f * 7 + k) & 0xff);
      const auto name = "file" + std::to_string(f) + "_" + std::to_string(k) + ".bin";
      const auto bodies = testsupport::YEncEncoder::encode(data, name, 1600, 128);
      EXPECT_EQ(bodies.size(), 2u);
      for (std::size_t p = 0; p < bodies.size(); ++p) {
        std::string part = subject;
        for (const auto& [mark, text] : {std::pair<std::string, std::string>{"{p}", std::to_string(p + 1)},
                                         std::pair<std::string, std::string>{"{n}", std::to_string(bodies.size())}}) {
          for (std::string::size_type at; (at = part.find(mark)) != std::string::npos;) part.replace(at, mark.size(), text);
        }
        inn->post({"<" + std::to_string(++posted) + "@sets.invalid>", kGroup, part, "Poster <poster@sets.invalid>",
                   std::string(bodies[p].begin(), bodies[p].end())});
        expected.push_back(static_cast<int>(f));
      }
    }
  }

  asio::io_context context;
  NNTPOptions options;
  options.sendModeReader = true;
  auto client = NNTPClient::make(context.get_executor(), test::loopbackServer(inn->port()), false, options, {},
                                 NNTPClient::Shared{.traits = std::make_shared<ServerTraits>()});
  test::runTask(context, client->connect());
  test::runTask(context, client->group(kGroup));
  ASSERT_TRUE(test::runTask(context, client->startOverview(1, posted, false)));
  LineBatch lines;
  while (auto batch = test::runTask(context, client->nextBatch(64, 1 << 20))) lines.append(*batch);
  test::runTask(context, client->quit());
  ASSERT_EQ(lines.count(), std::size_t(posted));

  EXPECT_EQ(archiveRoad(lines), expected);
  EXPECT_EQ(libraryRoad(lines, 1, posted), expected);
}

}  // namespace
}  // namespace commonsubjects
}  // namespace plimsa
