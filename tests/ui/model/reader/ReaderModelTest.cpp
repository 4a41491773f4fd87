// The article reader: what it asks before fetching, which phase and sentence each outcome
// gives, the three text modes, the short headers and the title, and that only the last open
// or close is ever seen.
#include <gtest/gtest.h>

#include "core/article/ArticleWords.h"
#include "core/base/Error.h"
#include "core/net/PlimsaMessage.h"
#include "ui/model/MainLoop.h"
#include "ui/model/reader/ArticleStandIn.h"
#include "ui/model/reader/ReaderModel.h"

namespace plimsa::ui::test {
namespace {

using Phase = ReaderModel::Phase;
using Source = ReaderModel::Source;

SetRow setOf(std::int64_t id, std::string name = "A set") {
  SetRow set;
  set.id = id;
  set.name = std::move(name);
  set.poster = "Robin <robin@example.com>";
  set.dateMax = 1'700'000'000;
  set.bytes = 2'500'000;
  return set;
}

class ReaderModelTest : public ::testing::Test {
 protected:
  MainLoop loop;
  std::shared_ptr<ArticleStandIn> engine = std::make_shared<ArticleStandIn>();
  std::shared_ptr<ReaderModel> model = ReaderModel::make(loop.runtime());

  void SetUp() override {
    for (const std::int64_t id : {1, 2, 3, 42}) {
      engine->articles["s" + std::to_string(id) + "@test"] =
          article({"From: Robin <robin@example.com>", "Subject: Set " + std::to_string(id), "Date: today",
                   "Newsgroups: alt.test"},
                  "Hello from set " + std::to_string(id) + ".\r\n");
    }
  }

  // Returns only when the open has ended, so a read must not be held during it: nothing here would
  // release it.
  void open(const Source& source) { loop.run(model->open(source, engine)); }
};

TEST_F(ReaderModelTest, AnArticleOfOneMebibyteLoadsAndOneByteMoreAsksFirst) {
  // The limit is inclusive at 1024 x 1024 bytes. The reference's figure decides, not the row's:
  // every set from setOf() has 2,500,000 bytes in its row, and set 1 still loads unasked.
  engine->stated["s1@test"] = 1'048'576;
  engine->stated["s2@test"] = 1'048'577;
  engine->stated["s3@test"] = 5'000'000;
  open(Source::ofSet(setOf(1)));
  EXPECT_EQ(model->phase(), Phase::shown());
  open(Source::ofSet(setOf(2)));
  EXPECT_EQ(model->phase(), Phase::ask(1'048'577));
  // The one read is that of set 1.
  EXPECT_EQ(engine->reads, 1) << "nothing fetched before the user agrees";

  loop.run(model->loadAnyway());
  EXPECT_EQ(model->phase(), Phase::shown());
  EXPECT_EQ(model->title(), "Set 2");
  loop.run(model->loadAnyway());
  EXPECT_EQ(engine->reads, 2) << "not asked: nothing to do";

  // Agreed once, an article loads at once later, even after a close; another still asks.
  model->close();
  open(Source::ofSet(setOf(2)));
  EXPECT_EQ(model->phase(), Phase::shown());
  open(Source::ofSet(setOf(3)));
  EXPECT_EQ(model->phase(), Phase::ask(5'000'000));
  // One the engine's cache holds is not asked about.
  engine->cached.insert("s3@test");
  // Nobody has agreed to set 3 and its 5,000,000 stated bytes are unchanged, so the cached copy
  // alone makes the difference.
  open(Source::ofSet(setOf(3)));
  EXPECT_EQ(model->phase(), Phase::shown());
}

TEST_F(ReaderModelTest, OpeningBWhileALoadsShowsOnlyB) {
  engine->held.holding = true;
  // start() does not wait for the open to end; the value it returns turns true when that happens.
  const auto first = loop.start(model->open(Source::ofSet(setOf(1)), engine));
  ASSERT_TRUE(loop.until([&] { return engine->held.waiting() == 1; }, "the first article's read"));
  // Only the first read is to wait. With holding still on, the second open would wait as well, and
  // open() would not return.
  engine->held.holding = false;
  open(Source::ofSet(setOf(2)));
  // Taken once the second article is shown, so any later build, even one of equal text, would show
  // as a change.
  const auto revision = model->textRevision();
  engine->held.releaseAll();
  ASSERT_TRUE(loop.until([&] { return *first; }, "the first open to end"));
  EXPECT_EQ(model->phase(), Phase::shown());
  EXPECT_EQ(model->title(), "Set 2");
  // The line end that closes the body is not part of the shown text.
  EXPECT_EQ(model->text().text, "Hello from set 2.");
  EXPECT_EQ(model->textRevision(), revision) << "the first article's text was dropped";
  EXPECT_EQ(model->source(), Source::ofSet(setOf(2)));

  // Closed while loading: the late answer changes nothing.
  engine->held.holding = true;
  const auto third = loop.start(model->open(Source::ofSet(setOf(3)), engine));
  ASSERT_TRUE(loop.until([&] { return engine->held.waiting() == 1; }, "the third article's read"));
  model->close();
  engine->held.releaseAll();
  // Waits for the late answer to be dealt with; the checks below would prove little while the read
  // was still held.
  ASSERT_TRUE(loop.until([&] { return *third; }, "the third open to end"));
  EXPECT_EQ(model->phase(), Phase::idle());
  EXPECT_FALSE(model->isOpen());
  EXPECT_EQ(model->source(), std::nullopt);
  EXPECT_TRUE(model->text().text.empty());
  EXPECT_EQ(model->title(), "");
}

TEST_F(ReaderModelTest, EachFailureHasItsPhaseAndSentence) {
  // The reference comes back empty, so this ends before any read is made.
  engine->unstored.insert(5);
  open(Source::ofSet(setOf(5)));
  EXPECT_EQ(model->phase(), Phase::failed("This post cannot be read: its first part is not in the stored headers."));
  // A failed open keeps its source, which is what a later retry() works from.
  EXPECT_TRUE(model->isOpen());

  open(Source::ofSet(setOf(6)));  // the server has no such article
  EXPECT_EQ(model->phase(), Phase::gone());
  EXPECT_STREQ(ArticleWords::gone, "This article is no longer on the server.") << "what the pane shows for it";

  engine->readFailure = std::make_exception_ptr(DoorError::timeout("the article"));
  open(Source::ofSet(setOf(1)));
  EXPECT_EQ(model->phase(),
            Phase::failed("This article could not be loaded. Check the connection to the news server, then try again. (" +
                          plimsaMessage(DoorError::timeout("the article"), &engine->server) + ")"));
  // If both texts were equal, the check above could not tell whether the model passes the main
  // server on.
  EXPECT_NE(plimsaMessage(DoorError::timeout("the article"), &engine->server),
            plimsaMessage(DoorError::timeout("the article"), nullptr))
      << "the sentence names the main server";

  engine->readFailure = std::make_exception_ptr(Cancelled());
  open(Source::ofSet(setOf(1)));
  // Loading was set by this open itself, and the cancelled read puts neither a failure nor a text
  // in its place.
  EXPECT_EQ(model->phase(), Phase::loading()) << "a cancelled read changes nothing";

  engine->readFailure = nullptr;
  // This error is thrown while asking for the reference, and its own sentence is shown as it
  // stands, without the advice about the connection that a failed read gets.
  engine->refFailure = std::make_exception_ptr(PlimsaError::invalid("The library could not be read."));
  open(Source::ofFile(FileRow{}));
  EXPECT_EQ(model->phase(), Phase::failed("The library could not be read."));

  // Trying again opens the same source anew.
  engine->refFailure = nullptr;
  // A phase other than the earlier failure shows that the reference was asked for again: this time
  // the reference is made and it is the read that finds nothing.
  loop.run(model->retry());
  EXPECT_EQ(model->phase(), Phase::gone()) << "file 0's article is not on the server";
}

TEST_F(ReaderModelTest, RawSourceAndAllHeadersAreNeverOnTogether) {
  open(Source::ofSet(setOf(1)));
  const auto revision = model->textRevision();
  EXPECT_EQ(model->text().text, "Hello from set 1.");
  loop.run(model->setShowAllHeaders(true));
  EXPECT_EQ(model->textRevision(), revision + 1);
  // rfind with position 0 can match only at the start, so this checks what the text begins with.
  EXPECT_EQ(model->text().text.rfind("From: Robin <robin@example.com>\nSubject: Set 1\n", 0), 0u);
  loop.run(model->setShowRaw(true));
  EXPECT_FALSE(model->showAllHeaders());
  EXPECT_TRUE(model->showRaw());
  // Turning the raw source on also turns all headers off. Both flags change, yet the revision goes
  // up by one.
  EXPECT_EQ(model->textRevision(), revision + 2) << "built once";
  ASSERT_EQ(model->text().runs.size(), 1u);
  EXPECT_EQ(model->text().runs[0].font, StyledText::Font::monospaced);
  EXPECT_EQ(model->text().text.rfind("From: Robin", 0), 0u);
  loop.run(model->setShowRaw(true));
  EXPECT_EQ(model->textRevision(), revision + 2) << "the mode already shown is not built again";
  loop.run(model->setShowAllHeaders(true));
  EXPECT_FALSE(model->showRaw());
  EXPECT_TRUE(model->showAllHeaders());

  // Without an article a toggle only switches; the next article is built in the new mode.
  model->close();
  const auto closed = model->textRevision();
  loop.run(model->setShowRaw(true));
  EXPECT_EQ(model->textRevision(), closed);
  // All headers was still on from the step above, so the two modes exclude each other even with no
  // article open.
  EXPECT_FALSE(model->showAllHeaders());
  open(Source::ofSet(setOf(2)));
  EXPECT_EQ(model->text().runs.at(0).font, StyledText::Font::monospaced);
  EXPECT_TRUE(model->showRaw()) << "the flags belong to the model, not to one article";
}

TEST_F(ReaderModelTest, TheShortHeadersAndTheTitle) {
  engine->articles["s7@test"] = article({"subject: ", "FROM: Ann", "Date: Mon, 1 Jan 2024 10:00:00 +0000"}, "x");
  open(Source::ofSet(setOf(7, "Holiday set")));
  // The headers come in the reader's own order and spelling, not the article's: "subject" stands
  // first in the article and is listed last as "Subject". Newsgroups is absent from the article
  // and gets no entry.
  EXPECT_EQ(model->shortHeaders(), (std::vector<ArticleHeader>{{"From", "Ann"}, {"Date", "Mon, 1 Jan 2024 10:00:00 +0000"},
                                                             {"Subject", ""}}))
      << "looked up without regard to case; an empty value counts";
  EXPECT_EQ(model->title(), "Holiday set") << "an empty subject gives the source's title";
  open(Source::ofSet(setOf(1)));
  EXPECT_EQ(model->shortHeaders().size(), 4u);
  EXPECT_EQ(model->shortHeaders()[3], (ArticleHeader{"Newsgroups", "alt.test"}));
  EXPECT_EQ(model->title(), "Set 1");
}

TEST_F(ReaderModelTest, OnlyATextPostLooksUpItsThread) {
  TextPost post;
  post.artnum = 1001;
  // The post carries its message-id in angle brackets while the article below is laid out without
  // them, so it is found only if the brackets are dropped on the way.
  post.messageID = "<t1001@test>";
  post.subject = "A question";
  post.bytes = 300;
  engine->articles["t1001@test"] = article({"Subject: A question"}, "Why?\r\n");
  ArticleThread thread;
  thread.parentMissing = true;
  engine->threadAnswer = thread;
  loop.run(model->open(Source::ofText(post, 3), engine));
  EXPECT_EQ(model->phase(), Phase::shown());
  EXPECT_EQ(model->thread(), thread);
  EXPECT_EQ(engine->threads, 1);

  engine->threadAnswer.reset();
  loop.run(model->open(Source::ofText(post, 3), engine));
  EXPECT_EQ(model->phase(), Phase::shown()) << "shown without its thread";
  // The thread from the first open must not linger once the second lookup fails.
  EXPECT_EQ(model->thread(), std::nullopt);

  open(Source::ofSet(setOf(1)));
  FileRow file;
  file.id = 1;
  engine->articles["f1@test"] = article({"Subject: f"}, "y");
  open(Source::ofFile(file));
  EXPECT_EQ(engine->threads, 2) << "a set or a file has no thread";
}

TEST(ReaderSources, IdentitiesTitlesAndDetails) {
  TextPost post;
  post.artnum = 1001;
  post.subject = "A question";
  post.bytes = 2048;
  FileRow file;
  file.id = 7;
  file.name = "beach.png";
  file.bytes = 1500;
  const Source set = Source::ofSet(setOf(42));
  EXPECT_EQ(set.identity(), "s42");
  EXPECT_EQ(Source::ofFile(file).identity(), "f7");
  // An article number means something only within its group, so the identity of a text post
  // carries both: group 3, article 1001.
  EXPECT_EQ(Source::ofText(post, 3).identity(), "t3:1001");
  EXPECT_EQ(set.title(), "A set");
  EXPECT_EQ(Source::ofFile(file).title(), "beach.png");
  EXPECT_EQ(Source::ofText(post, 3).title(), "A question");
  EXPECT_EQ(set.wholeBytes(), 2'500'000);
  EXPECT_EQ(Source::ofText(post, 3).wholeBytes(), 2048);
  EXPECT_NE(Source::ofText(post, 3), Source::ofText(post, 4));
  EXPECT_NE(set, Source::ofFile(file));

  // No poster and no date: only the size.
  EXPECT_EQ(Source::ofFile(file).details(), (std::vector<ArticleHeader>{{"Size", "2 KB"}}));
  // The calendar, time zone and locale are given so that the result does not depend on the
  // machine. 1,700,000,000 seconds is 22:13:20 UTC on 14 November 2023, which this locale writes
  // as 10:13 in the evening.
  const auto details = set.details(DateCalendar{"gregorian", "UTC"}, "en_US");
  ASSERT_EQ(details.size(), 3u);
  EXPECT_EQ(details[0], (ArticleHeader{"From", "Robin <robin@example.com>"}));
  EXPECT_EQ(details[1].name, "Date");
  EXPECT_NE(details[1].value.find("Nov 14, 2023"), std::string::npos) << details[1].value;
  EXPECT_NE(details[1].value.find("10:13"), std::string::npos) << details[1].value;
  // Sizes here count in thousands: 2,500,000 bytes are 2.5 MB, and the file's 1500 bytes round up
  // to 2 KB.
  EXPECT_EQ(details[2], (ArticleHeader{"Size", "2.5 MB"}));
}

}  // namespace
}  // namespace plimsa::ui::test
