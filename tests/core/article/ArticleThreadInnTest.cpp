// Threads over a discussion posted to a real news server (a private INN on loopback): the
// overview's References become the thread hashes the library keeps, and the article
// operations find parents and replies from them and read the articles back.
#include <gtest/gtest.h>

#include "core/article/ArticleDecoder.h"
#include "core/article/ArticleOperations.h"
#include "core/article/ServerKit.h"
#include "core/db/Database.h"
#include "core/headers/OverviewParser.h"
#include "core/headers/References.h"
#include "support/ClientKit.h"
#include "support/InnServer.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using test::InnServer;

// The articles, the server's group list and the database row must all carry this same name.
constexpr const char* kGroup = "veldrian.talk";

// The root has two direct replies, r1 and r3, and r2 answers r1. The last article refers to one
// that is not in the list, for the missing parent. The tests rely on the count of five and on r1
// coming before r3.
std::vector<InnServer::Article> discussion() {
  return {
      {"<root@talk.invalid>", kGroup, "Which lens for birds?", "Ada <ada@talk.invalid>", "Any advice?\r\n"},
      {"<r1@talk.invalid>", kGroup, "Re: Which lens for birds?", "Bo <bo@talk.invalid>",
       "Ada wrote:\r\n> Any advice?\r\nA long one.\r\n-- \r\nBo\r\n", "References: <root@talk.invalid>\r\n"},
      {"<r2@talk.invalid>", kGroup, "Re: Which lens for birds?", "Ada <ada@talk.invalid>",
       ">> Any advice?\r\n> A long one.\r\nThanks!\r\n", "References: <root@talk.invalid> <r1@talk.invalid>\r\n"},
      {"<r3@talk.invalid>", kGroup, "Re: Which lens for birds?", "Cy <cy@talk.invalid>", "Or a short one.\r\n",
       "References: <root@talk.invalid>\r\n"},
      {"<lost@talk.invalid>", kGroup, "Re: Old thread", "Cy <cy@talk.invalid>", "Late answer.\r\n",
       "References: <gone@talk.invalid>\r\n"},
  };
}

// Each test gets its own server, scratch folder and database. The posts travel from the server's
// overview into text_posts, and the operations then work from those rows and from the server.
class ArticleThreadInn : public ::testing::Test {
 protected:
  // The order matters: the articles must be posted before the overview is read, and the group must
  // have its id before rows are stored under it.
  void SetUp() override {
    std::string whyNot;
    inn_ = InnServer::start({kGroup}, whyNot);
    // Skipping returns from SetUp and keeps the test body from running, so the null inn_ is never
    // used.
    if (!inn_) GTEST_SKIP() << "INN could not be started: " << whyNot;
    for (const auto& a : discussion()) inn_->post(a);
    kit.addServerAt(inn_->port(), true);
    group = db->addGroup(kGroup).id;
    // A failed ASSERT inside storeOverview returns from that function alone. The wrapper makes
    // SetUp stop as well, and the test body is then not run.
    ASSERT_NO_FATAL_FAILURE(storeOverview());
  }

  // Reads the group's overview from INN and keeps its posts as the header ingest keeps text
  // posts: with the hashes of their own message-id, their parent and their root.
  void storeOverview() {
    // This client has its own io_context and is separate from the connections of the kit.
    asio::io_context context;
    NNTPOptions options;
    options.sendModeReader = true;
    auto client = NNTPClient::make(context.get_executor(), test::loopbackServer(inn_->port()), false, options);
    test::runTask(context, client->connect());
    const auto info = test::runTask(context, client->group(kGroup));
    const auto lines = test::runTask(context, test::readOverview(client, info.low, info.high, false));
    // An article the server did not list would otherwise show up later as a confusing thread
    // failure.
    ASSERT_EQ(lines.size(), discussion().size());
    for (const auto& line : lines) {
      const auto parsed = OverviewParser::parse(line);
      ASSERT_TRUE(parsed);
      const auto hashes = References::hashes(parsed->messageID, parsed->references);
      Statement& s = db->prepared(
          "INSERT INTO text_posts(group_id, artnum, date, bytes, message_id, subject, poster, msg_h, parent_h, root_h, "
          "lines, flags) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)");
      // The values follow the column order of the INSERT. A line without a readable date is stored
      // with 0.
      s.bind({group, parsed->artnum, parsed->date.value_or(0), parsed->bytes, parsed->messageID, parsed->subject,
              parsed->from, hashes.msg, hashes.parent, hashes.root, parsed->lines, hashes.flags});
      s.run();
      // The same prepared statement serves every line, so it is reset before the next values are
      // bound.
      s.reset();
    }
    test::runTask(context, client->quit());
  }

  // Every call builds a new object with an empty cache, so an article read through one is not
  // found in the cache of the next.
  ArticleOperations operations() { return ArticleOperations({db, kit.runtimes, std::make_shared<ArticleCache>(1 << 20), {}}); }
  // Searches the first page of up to 100 posts, which holds all five. When nothing matches, the
  // failure is recorded and an empty post returned, so the test runs on.
  TextPost post(const std::string& messageID) {
    for (const auto& p : kit.wait(operations().textPostPage(group, std::nullopt, 100)))
      if (p.messageID == messageID) return p;
    ADD_FAILURE() << messageID << " is not stored";
    return {};
  }
  static std::vector<std::string> ids(const std::vector<TextPost>& posts) {
    std::vector<std::string> out;
    for (const auto& p : posts) out.push_back(p.messageID);
    return out;
  }

  // Declaration order counts here: the folder must exist before the database opens a file in it.
  // Destruction runs backwards, so the kit goes before the server, and the folder last.
  test::ScratchFolder folder;
  std::shared_ptr<Database> db = std::make_shared<Database>(folder.file("plimsa.sqlite"));
  std::unique_ptr<InnServer> inn_;
  test::ServerKit kit;
  std::int64_t group = 0;
};

TEST_F(ArticleThreadInn, ParentsAndRepliesFromReferencesAndTheArticlesBehindThem) {
  EXPECT_EQ(kit.wait(operations().textPostCount(group)), 5);
  // A post without References has no parent, and that is not the same as a missing one.
  const auto root = kit.wait(operations().thread(post("<root@talk.invalid>"), group));
  EXPECT_FALSE(root.parent);
  EXPECT_FALSE(root.parentMissing);
  // Just the direct replies are listed: r2 names the root in its References too, but its parent is
  // r1.
  EXPECT_EQ(ids(root.replies), (std::vector<std::string>{"<r1@talk.invalid>", "<r3@talk.invalid>"}));

  const auto middle = kit.wait(operations().thread(post("<r1@talk.invalid>"), group));
  ASSERT_TRUE(middle.parent);
  EXPECT_EQ(middle.parent->messageID, "<root@talk.invalid>");
  EXPECT_EQ(middle.parent->subject, "Which lens for birds?");
  EXPECT_EQ(ids(middle.replies), (std::vector<std::string>{"<r2@talk.invalid>"}));

  const auto leaf = kit.wait(operations().thread(post("<r2@talk.invalid>"), group));
  ASSERT_TRUE(leaf.parent);
  EXPECT_EQ(leaf.parent->messageID, "<r1@talk.invalid>");
  EXPECT_TRUE(leaf.replies.empty());

  // The parent is named in References but was never stored, so it is reported as missing instead
  // of absent.
  const auto lost = kit.wait(operations().thread(post("<lost@talk.invalid>"), group));
  EXPECT_FALSE(lost.parent);
  EXPECT_TRUE(lost.parentMissing);

  // The reply read back from the server, by message-id and by number, and decoded.
  const TextPost reply = post("<r1@talk.invalid>");
  auto byID = ArticleDecoder::decode(kit.wait(operations().readArticle(kit.wait(operations().articleRef(reply, group)))));
  EXPECT_EQ(byID.references(), "<root@talk.invalid>");
  EXPECT_EQ(byID.subject(), "Re: Which lens for birds?");
  // Every change of quote depth starts a new block, and the signature forms the fourth. CRLF line
  // ends come back as a plain "\n" between lines.
  ASSERT_EQ(byID.blocks.size(), 4u);
  EXPECT_EQ(byID.blocks[0], ArticleBlock::textBlock("Ada wrote:", 0));
  EXPECT_EQ(byID.blocks[1], ArticleBlock::textBlock("> Any advice?", 1));
  EXPECT_EQ(byID.blocks[2], ArticleBlock::textBlock("A long one.", 0));
  EXPECT_EQ(byID.blocks[3], ArticleBlock::signatureBlock("-- \nBo"));

  // Built by hand from the article number kept in the overview row. The body must equal the one
  // fetched by message-id.
  const ArticleRef byNumber(group, kGroup, reply.artnum, "", reply.bytes, "");
  EXPECT_EQ(ArticleDecoder::decode(kit.wait(operations().readArticle(byNumber))).bodyText(), byID.bodyText());
}

}  // namespace
}  // namespace plimsa
