// Article references, reading through the cache and the servers, text-post pages and
// threads, and saving attachments.
#include "core/article/ArticleOperations.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>

#include "core/article/ArticleSamples.h"
#include "core/article/ServerKit.h"
#include "core/base/PlimsaError.h"
#include "core/db/Database.h"
#include "core/headers/References.h"
#include "support/LibraryFixture.h"
#include "support/ScratchFolder.h"
#include "testsupport/YEncEncoder.h"

namespace plimsa {
namespace {

using test::bytesOf;
using test::textOf;
using Bytes = std::vector<std::uint8_t>;

// Archives held in memory: lead rows and post files by (group, number).
class MemoryArchives final : public ArchivedPosts {
 public:
  // The body uses co_return, so this is a coroutine: the throw travels inside the task and reaches
  // the test when the task is waited on. A row that is merely unknown gives nullopt instead, and
  // the tests below keep these two outcomes apart.
  Task<std::optional<Row>> row(std::int64_t group, std::int64_t number) override {
    if (!ready) throw PlimsaError::invalid("This group's headers are not stored as an archive.");
    const auto it = rows.find({group, number});
    if (it == rows.end()) co_return std::nullopt;
    co_return it->second;
  }
  // Unlike row(), this does not look at ready. An unknown post gives nullopt, while a known post
  // may still hold files without segments.
  Task<std::optional<std::vector<File>>> postFiles(std::int64_t group, std::int64_t lead) override {
    const auto it = posts.find({group, lead});
    if (it == posts.end()) co_return std::nullopt;
    co_return it->second;
  }
  // Set to false to make row() fail as for a group without an archive.
  bool ready = true;
  std::map<std::pair<std::int64_t, std::int64_t>, Row> rows;
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<File>> posts;
};

// Group and reference are packed into one number, then all bits are flipped, so an archived set
// has a negative id and cannot collide with a positive library id. For group 1 and reference 500
// the sum is 2199023256052 and the id is -2199023256053. The reference must stay below 2^41, or it
// would spill into the group.
std::int64_t archivedSetID(std::int64_t group, std::int64_t setRef) { return ~((group << 41) + setRef); }

class ArticleOperationsTest : public ::testing::Test {
 protected:
  // Each call builds a new object over the same database, cache and archives, so what one call
  // caches is there for the next. Servers are taken from the kit as it stands, so tests add them
  // first. The object is a temporary that dies at the end of the full expression, so its task has
  // to be waited on within that same expression.
  ArticleOperations operations() {
    return ArticleOperations({db, kit.runtimes, cache, archives});
  }
  Bytes read(const ArticleRef& ref) { return kit.wait(operations().readArticle(ref)); }
  template <class T>
  DoorError doorErrorOf(Task<T> task) {
    try {
      kit.wait(std::move(task));
    } catch (const DoorError& e) {
      return e;
    }
    return DoorError::protocolError("nothing was thrown");
  }
  // The id appears in the header and in the body, so articles from different servers can never be
  // mistaken for each other.
  static Bytes source(const std::string& id) { return bytesOf("Message-ID: <" + id + ">\r\n\r\nbody of " + id + "\r\n"); }

  // Declaration order matters here: the database file lies in this folder and the library fixture
  // refers to the database. Members are destroyed in reverse, so the folder outlives the fixture's
  // hold on the database.
  test::ScratchFolder folder;
  std::shared_ptr<Database> db = std::make_shared<Database>(folder.file("plimsa.sqlite"));
  test::LibraryFixture lib{*db};
  test::ServerKit kit;
  std::shared_ptr<ArticleCache> cache = std::make_shared<ArticleCache>(ArticleCache::engineCapacity);
  std::shared_ptr<MemoryArchives> archives = std::make_shared<MemoryArchives>();
};

TEST(ArticleRef, NormalisesAndNamesItsCacheKey) {
  // The arguments are group id, group name, article number, message id, size and label. Blanks and
  // angle brackets around the id are removed, and the cache key is then made of id, number and
  // size.
  const ArticleRef byID(7, "g", 12, " <a@b> ", 10, "label");
  EXPECT_EQ(byID.messageID, "a@b");
  EXPECT_EQ(byID.cacheKey(), "a@b 12 10");
  // The same article listed under another number or size is asked for again.
  EXPECT_NE(ArticleRef(7, "g", 13, "<a@b>", 10, "label").cacheKey(), byID.cacheKey());
  EXPECT_NE(ArticleRef(7, "g", 12, "<a@b>", 11, "label").cacheKey(), byID.cacheKey());
  // Text that is not accepted as a message id leaves the id empty. The key then falls back to
  // group id and number, "7#12", and the size of 10 plays no part in it.
  const ArticleRef byNumber(7, "g", 12, "no id", 10, "");
  EXPECT_EQ(byNumber.messageID, "");
  EXPECT_EQ(byNumber.cacheKey(), "7#12");
  EXPECT_NE(ArticleRef(8, "g", 12, "", 0, "").cacheKey(), byNumber.cacheKey());
  EXPECT_NE(std::hash<ArticleRef>{}(byID), std::hash<ArticleRef>{}(byNumber));
}

TEST(ArticleCache, LeastRecentlyUsedGoesFirst) {
  constexpr std::int64_t kib = 1024;
  ArticleCache cache(64 * kib);
  // Two articles take 60 of the 64 KiB. The third would make 90, so "a", the oldest, is dropped
  // and the use is back at 60.
  cache.put("a", Bytes(30 * kib));
  cache.put("b", Bytes(30 * kib));
  cache.put("c", Bytes(30 * kib));
  EXPECT_FALSE(cache.get("a"));
  EXPECT_TRUE(cache.get("b") && cache.get("c"));
  EXPECT_EQ(cache.use(), (ArticleCache::Use{2, 60 * kib}));

  ArticleCache touched(64 * kib);
  touched.put("a", Bytes(30 * kib));
  touched.put("b", Bytes(30 * kib));
  // This read is the point of the second cache: it makes "a" newer than "b", so the next put drops
  // "b" although "a" was stored first.
  ASSERT_TRUE(touched.get("a"));
  touched.put("c", Bytes(30 * kib));
  EXPECT_TRUE(touched.get("a"));
  EXPECT_FALSE(touched.get("b"));

  // One article over the limit stays alone until the next put; a put replaces its key.
  cache.put("huge", Bytes(100 * kib));
  EXPECT_EQ(cache.use(), (ArticleCache::Use{1, 100 * kib}));
  // Together with the huge article this would be 101 KiB, so the older one goes and only the new 1
  // KiB remains.
  cache.put("small", Bytes(1 * kib));
  EXPECT_EQ(cache.use(), (ArticleCache::Use{1, 1 * kib}));
  // The old size must be taken off when a key is replaced, otherwise the use would read 3 KiB
  // instead of 2.
  cache.put("small", Bytes(2 * kib));
  EXPECT_EQ(cache.use(), (ArticleCache::Use{1, 2 * kib}));
}

TEST_F(ArticleOperationsTest, AMissingArticleIsAskedOfTheNextServer) {
  for (int i = 0; i < 3; ++i) kit.addServer();
  kit.servers[2]->addArticleSource("three@x", source("three@x"));
  // The reference claims 50 bytes while the stored source has 42, so this read also shows that a
  // differing size does not get an article rejected.
  const ArticleRef ref(1, "g", 0, "three@x", 50, "");
  EXPECT_EQ(read(ref), source("three@x"));
  EXPECT_EQ(kit.servers[0]->bodyRequests("three@x"), 1);
  EXPECT_EQ(kit.servers[1]->bodyRequests("three@x"), 1);
  // The second read comes from the cache.
  EXPECT_EQ(read(ref), source("three@x"));
  EXPECT_EQ(kit.servers[2]->bodyRequests("three@x"), 1);
  // This asks a newly built object, which can only know the article through the shared cache.
  EXPECT_TRUE(operations().cachedArticle(ref));
  EXPECT_EQ(operations().articleCacheUse().count, 1);

  const auto missing = doorErrorOf(operations().readArticle(ArticleRef(1, "g", 0, "none@x", 0, "")));
  EXPECT_EQ(missing, DoorError::noSuchArticle());
  EXPECT_STREQ(missing.what(), "The article is no longer on the news server.");
  // A failed read leaves nothing in the cache, so a later attempt goes to the servers again.
  EXPECT_FALSE(operations().cachedArticle(ArticleRef(1, "g", 0, "none@x", 0, "")));
}

TEST_F(ArticleOperationsTest, ByNumberOnlyTheFirstServerIsAsked) {
  for (int i = 0; i < 2; ++i) {
    // Both servers carry the group with the same range, so the second one is passed over because
    // of the rule and not because the group is unknown there.
    auto& server = kit.addServer();
    server.addGroup({"alt.test", 1, 20, {}});
  }
  kit.servers[0]->addArticleSource("n@x", source("n@x"), "alt.test", 12);
  kit.servers[1]->addArticleSource("m@x", source("m@x"), "alt.test", 13);
  // Article numbers are assigned by each server for itself, so without a message id the same
  // number on another server may be a different article.
  EXPECT_EQ(read(ArticleRef(4, "alt.test", 12, "", 0, "")), source("n@x"));
  EXPECT_TRUE(cache->get("4#12"));
  // Number 13 does exist on the second server, yet the answer is that there is no such article.
  // The connection count of zero below proves the second server was not even contacted.
  EXPECT_EQ(doorErrorOf(operations().readArticle(ArticleRef(4, "alt.test", 13, "", 0, ""))), DoorError::noSuchArticle());
  EXPECT_EQ(kit.servers[1]->connectionCount(), 0);
}

TEST_F(ArticleOperationsTest, TroubleOnTheFirstServerIsFinalButNotOnLaterOnes) {
  kit.addDeadServer();
  kit.addServer().addArticleSource("a@x", source("a@x"));
  const auto first = doorErrorOf(operations().readArticle(ArticleRef(1, "g", 0, "a@x", 0, "")));
  // The error must stay distinct from a missing article, since the second server added above does
  // hold it and was simply not tried.
  EXPECT_NE(first.kind(), DoorError::Kind::noSuchArticle);
  EXPECT_EQ(kit.servers[0]->connectionCount(), 0);

  // The new kit shares the fixture's cache. The failed read above stored nothing under this id, so
  // this read really has to pass from the first server, which lacks the article, over the dead one
  // to the third.
  test::ServerKit later;
  later.addServer();
  later.addDeadServer();
  later.addServer().addArticleSource("a@x", source("a@x"));
  EXPECT_EQ(later.wait(ArticleOperations({db, later.runtimes, cache, archives}).readArticle(ArticleRef(1, "g", 0, "a@x", 0, ""))),
            source("a@x"));

  // Servers used up without anyone saying the article is missing: the connection closed.
  test::ServerKit dead;
  dead.addServer();
  dead.addDeadServer();
  try {
    // A fresh id is needed here, because "a@x" is in the shared cache by now and would be answered
    // without any server.
    dead.wait(ArticleOperations({db, dead.runtimes, cache, archives}).readArticle(ArticleRef(1, "g", 0, "b@x", 0, "")));
    FAIL();
  } catch (const DoorError& e) {
    EXPECT_EQ(e, DoorError::noSuchArticle());  // the first server said it is missing
  }
  // With no servers at all nobody has said the article is missing, so the error is that of a
  // closed connection.
  EXPECT_EQ(doorErrorOf(ArticleOperations({db, {}, cache, archives}).readArticle(ArticleRef(1, "g", 0, "c@x", 0, ""))),
            DoorError::closed());
}

TEST_F(ArticleOperationsTest, ALoginRefusalOnTheFirstServerIsThrownUnchanged) {
  kit.addServer().setAuth("user", "secret");
  kit.addServer().addArticleSource("a@x", source("a@x"));
  // The second server holds the article, so its zero connections show that a refused login ends
  // the read instead of moving on, and the caller sees loginRequired rather than a missing
  // article.
  const auto refused = doorErrorOf(operations().readArticle(ArticleRef(1, "g", 0, "a@x", 0, "")));
  EXPECT_EQ(refused.kind(), DoorError::Kind::loginRequired);
  EXPECT_EQ(kit.servers[1]->connectionCount(), 0);
}

TEST_F(ArticleOperationsTest, ReferencesOfLibrarySetsAndFiles) {
  const auto g = lib.group("alt.binaries.test");
  const auto set = lib.set({.group = g, .name = "Set"});
  const auto file = lib.file({.group = g, .set = set, .name = "first.jpg", .fileNo = 1});
  lib.file({.group = g, .set = set, .name = "second.jpg", .fileNo = 2});
  lib.segments(file, 2);
  auto ref = kit.wait(operations().articleRef(set));
  ASSERT_TRUE(ref);
  // A set resolves to the first segment of its first file and takes that file's name as label. The
  // number is 0, so such a reference depends on its message id.
  EXPECT_EQ(*ref, ArticleRef(g, "alt.binaries.test", 0, test::LibraryFixture::messageID(file, 1), 100, "first.jpg"));

  EXPECT_EQ(kit.wait(operations().articleRef(lib.set({.group = g}))), std::nullopt);  // no files
  EXPECT_EQ(kit.wait(operations().articleRef(std::int64_t{0})), std::nullopt);
  // Read with the layout of archivedSetID, -5 means group 0 and reference 4, for which no row is
  // stored. The result is therefore empty and not an error.
  EXPECT_EQ(kit.wait(operations().articleRef(std::int64_t{-5})), std::nullopt);

  // A file whose set is gone still gives a reference, without a group.
  FileRow orphan = *db->fileRow(file);
  orphan.setID = 999;
  EXPECT_EQ(kit.wait(operations().articleRef(orphan)),
            ArticleRef(0, "", 0, test::LibraryFixture::messageID(file, 1), 100, "first.jpg"));
  FileRow empty = orphan;
  // No segments belong to this id, and without a first segment there is no message id to refer to.
  empty.id = 4242;
  EXPECT_EQ(kit.wait(operations().articleRef(empty)), std::nullopt);
  empty.id = 0;
  EXPECT_EQ(kit.wait(operations().articleRef(empty)), std::nullopt);
}

TEST_F(ArticleOperationsTest, ReferencesOfArchivedSetsAndFiles) {
  const auto g = lib.group("alt.binaries.archived");
  // The row holds size, raw subject and raw message id. The reference must come out with the
  // encoded word decoded to "Café", the trailing control byte gone and the brackets removed.
  archives->rows[{g, 500}] = {1234, bytesOf("=?UTF-8?Q?Caf=C3=A9?= pictures\x01"), bytesOf("<lead@x>")};
  auto ref = kit.wait(operations().articleRef(archivedSetID(g, 500)));
  ASSERT_TRUE(ref);
  // The set reference doubles as the article number of the lead post, hence 500.
  EXPECT_EQ(*ref, ArticleRef(g, "alt.binaries.archived", 500, "lead@x", 1234, "Café pictures"));
  EXPECT_EQ(kit.wait(operations().articleRef(archivedSetID(g, 501))), std::nullopt);

  // A library set made from an archived post reads its lead row.
  const auto set = lib.set({.group = g});
  // The set has no files of its own, which alone would give no reference. This row links it to
  // archived post 500, so the result equals the one obtained through the archived id.
  db->execute("INSERT INTO arch_items(group_id, set_ref, set_id) VALUES(" + std::to_string(g) + ", 500, " +
              std::to_string(set) + ")");
  EXPECT_EQ(kit.wait(operations().articleRef(set)), ref);

  archives->posts[{g, 500}] = {{"a.jpg", {{501, "<a1@x>", 77}}}, {"b.jpg", {}}};
  FileRow archivedFile;
  // Archived files are numbered by their flipped position in the post: ~0 is -1 for "a.jpg", ~1 is
  // -2 for "b.jpg", and ~2 is -3, past the end of the two files.
  archivedFile.id = ~std::int64_t{0};
  archivedFile.setID = archivedSetID(g, 500);
  EXPECT_EQ(kit.wait(operations().articleRef(archivedFile)), ArticleRef(g, "alt.binaries.archived", 501, "a1@x", 77, "a.jpg"));
  archivedFile.id = ~std::int64_t{1};  // no segments
  EXPECT_EQ(kit.wait(operations().articleRef(archivedFile)), std::nullopt);
  archivedFile.id = ~std::int64_t{2};  // no such file
  EXPECT_EQ(kit.wait(operations().articleRef(archivedFile)), std::nullopt);

  // The archive's own error must come through articleRef unchanged; an empty result would look
  // like a post that does not exist.
  archives->ready = false;
  try {
    kit.wait(operations().articleRef(archivedSetID(g, 500)));
    FAIL();
  } catch (const PlimsaError& e) {
    EXPECT_STREQ(e.what(), "This group's headers are not stored as an archive.");
  }
}

TEST_F(ArticleOperationsTest, ReferencesOfTextPosts) {
  const auto g = lib.group("alt.talk");
  TextPost post;
  post.artnum = 9;
  post.messageID = "<t@x>";
  post.bytes = 400;
  post.subject = "Re: hello";
  EXPECT_EQ(kit.wait(operations().articleRef(post, g)), ArticleRef(g, "alt.talk", 9, "t@x", 400, "Re: hello"));
  // Group 77 is not in the library. Its id is kept and only the name stays empty, unlike the file
  // with a lost set, whose group id becomes 0.
  EXPECT_EQ(kit.wait(operations().articleRef(post, 77)), ArticleRef(77, "", 9, "t@x", 400, "Re: hello"));
}

class TextPostsTest : public ArticleOperationsTest {
 protected:
  void add(std::int64_t group, std::int64_t artnum, std::int64_t date, std::int64_t msgH, std::int64_t parentH) {
    // The nine bound values fill the columns up to parent_h; root_h, lines and flags are fixed at
    // 0, 3 and 0.
    Statement& s = db->prepared(
        "INSERT INTO text_posts(group_id, artnum, date, bytes, message_id, subject, poster, msg_h, parent_h, root_h, "
        "lines, flags) VALUES(?,?,?,?,?,?,?,?,?,0,3,0)");
    s.bind({group, artnum, date, std::int64_t{100}, "<" + std::to_string(artnum) + "@x>", "subject " + std::to_string(artnum),
            std::string("poster"), msgH, parentH});
    s.run();
    // The prepared statement is used again by the next call, so it is reset after each run.
    s.reset();
  }
  // The order is kept, so comparing the result also checks the sorting.
  std::vector<std::int64_t> numbers(const std::vector<TextPost>& posts) {
    std::vector<std::int64_t> out;
    for (const auto& p : posts) out.push_back(p.artnum);
    return out;
  }
  static constexpr std::int64_t day = 86'400;
};

TEST_F(TextPostsTest, PagesNewestFirst) {
  // Posts 3 and 4 both get the date 1040, and the first page of two ends exactly between them.
  // Paging by date alone would repeat or lose one of them, so the article number has to break the
  // tie.
  for (std::int64_t n = 1; n <= 5; ++n) add(1, n, 1000 + (n == 3 ? 4 : n) * 10, n, 0);
  // This post is newer than all the others and would lead the first page if the group were not
  // respected.
  add(2, 1, 5000, 9, 0);
  auto page = kit.wait(operations().textPostPage(1, std::nullopt, 2));
  EXPECT_EQ(numbers(page), (std::vector<std::int64_t>{5, 4}));
  page = kit.wait(operations().textPostPage(1, page.back(), 2));
  EXPECT_EQ(numbers(page), (std::vector<std::int64_t>{3, 2}));
  // A limit of 0 still yields a post. Only post 1 is left at this point, so the test does not
  // settle how many a longer list would give.
  EXPECT_EQ(numbers(kit.wait(operations().textPostPage(1, page.back(), 0))), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(kit.wait(operations().textPostCount(1)), 5);
  EXPECT_EQ(kit.wait(operations().textPostCount(3)), 0);
  EXPECT_EQ(page[0].messageID, "<3@x>");
  EXPECT_EQ(page[0].subject, "subject 3");
  EXPECT_EQ(page[0].lines, 3);
}

TEST_F(TextPostsTest, ThreadsFindTheParentAndRepliesInTheirWindow) {
  const std::int64_t t = 100 * day;
  // The parent is five days older than the post, outside the window that applies to replies, and
  // must be found all the same.
  add(1, 1, t - 5 * day, 11, 0);                // the parent
  add(1, 2, t, 22, 11);                         // the post
  add(1, 3, t - day, 33, 22);                   // a reply a day before: listed
  add(1, 4, t - day - 1, 44, 22);               // earlier: not listed
  add(1, 5, t + 90 * day, 55, 22);              // 90 days after: listed
  add(1, 6, t + 90 * day + 1, 66, 22);          // later: not listed
  add(1, 7, t + 10, 77, 22);
  add(2, 8, t + 10, 88, 22);                    // another group
  const auto post = kit.wait(operations().textPostPage(1, std::nullopt, 100));
  const auto it = std::find_if(post.begin(), post.end(), [](const TextPost& p) { return p.artnum == 2; });
  ASSERT_NE(it, post.end());
  const auto thread = kit.wait(operations().thread(*it, 1));
  ASSERT_TRUE(thread.parent);
  EXPECT_EQ(thread.parent->artnum, 1);
  EXPECT_FALSE(thread.parentMissing);
  // Replies are sorted by date and not by number: post 7 comes ten seconds after the post, post 5
  // ninety days after. Both ends of the window are included.
  EXPECT_EQ(numbers(thread.replies), (std::vector<std::int64_t>{3, 7, 5}));

  TextPost orphan = *it;
  // No post has this hash, so the parent is reported as missing. A msgH of 0 means the post cannot
  // have replies looked up.
  orphan.parentH = 999;
  orphan.msgH = 0;
  const auto lonely = kit.wait(operations().thread(orphan, 1));
  EXPECT_FALSE(lonely.parent);
  EXPECT_TRUE(lonely.parentMissing);
  EXPECT_TRUE(lonely.replies.empty());
  // A parent hash of 0 marks a post that starts a thread, so there is no parent and none is
  // missing either.
  orphan.parentH = 0;
  EXPECT_EQ(kit.wait(operations().thread(orphan, 1)), ArticleThread{});

  // All 250 replies lie within about four minutes of the post, so the window excludes none of them
  // and only the cap of 200 shortens the list.
  for (std::int64_t n = 0; n < 250; ++n) add(3, 100 + n, t + n, 1000 + n, 22);
  TextPost busy = *it;
  EXPECT_EQ(kit.wait(operations().thread(busy, 3)).replies.size(), 200u);
}

TEST_F(ArticleOperationsTest, SavingAttachments) {
  const std::string data = "file content";
  ArticleBinary binary;
  binary.name = "photo.jpg";
  binary.form = ArticleBinary::Form::yEnc;
  // The 12 bytes of content fit into one part of at most 1000, so the first encoded part is the
  // whole file.
  binary.bytes = testsupport::YEncEncoder::encode(asBytes(data), "photo.jpg", 1000, 128).front();
  const std::string target = folder.file("saved/deeper");
  std::filesystem::create_directories(target);
  // Both the plain name and the first numbered one are taken, so saving has to count on to "(3)"
  // rather than overwrite either.
  std::ofstream(target + "/photo.jpg") << "taken";
  std::ofstream(target + "/photo (2).jpg") << "taken too";
  const std::string path = kit.wait(operations().saveFile(binary, target));
  EXPECT_EQ(path, target + "/photo (3).jpg");
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), data);
  char origin[64] = {};
  const auto length = ::getxattr(path.c_str(), "user.xdg.origin.url", origin, sizeof origin);
  // A file system without user attributes makes getxattr return -1, and the check is then skipped.
  // The value has no terminating zero, so the string is built from the returned length.
  if (length >= 0) EXPECT_EQ(std::string(origin, static_cast<std::size_t>(length)), "news:*");
  // A folder that is missing is made.
  EXPECT_EQ(kit.wait(operations().saveFile(binary, folder.file("new"))), folder.file("new") + "/photo.jpg");
  // No whole file: nothing is written.
  binary.bytes.resize(binary.bytes.size() / 2);
  try {
    kit.wait(operations().saveFile(binary, folder.file("never")));
    FAIL();
  } catch (const PlimsaError& e) {
    EXPECT_STREQ(e.what(), "Could not decode: the file in the article is damaged or only one part of a larger file");
  }
  // Decoding has to come before the folder is made, or a failed save would leave an empty folder
  // behind.
  EXPECT_FALSE(std::filesystem::exists(folder.file("never")));
}

}  // namespace
}  // namespace plimsa
