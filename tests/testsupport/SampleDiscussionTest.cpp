/*
 * Checks the discussion group's text posts at three levels: the overview fields, the article
 * source line by line, and the raw bytes on the wire. The fixture's `article` fetches sources with
 * line ends already reduced to "\n", which suits comparing text; the last test reads through the
 * client directly because it is about the CR LF pairs themselves. Poster names are taken from the
 * overview instead of being written out here.
 */
#include "tests/testsupport/SampleKit.h"

#include "testsupport/Synthetic.h"

#include <gtest/gtest.h>

namespace plimsa::testsupport::test {
namespace {

namespace SC = SampleContent;

// Posts are numbered from 1, so the post at overview index i has `id(i + 1)`. The angle brackets
// belong to the ID, as ARTICLE and References need them.
std::string id(int n) { return "<text-" + std::to_string(n) + "@" + SC::sampleDomain + ">"; }

class SampleDiscussionTest : public ::testing::Test {
 protected:
  SampleServer sample;

  // The whole source of an article as sent (lines joined by "\n").
  std::string article(const std::string& command, const std::string& groupFirst = "") {
    // Every call opens a new connection, so no group is selected at first. A request by message ID
    // works like that; a request by number needs `groupFirst`.
    auto client = sample.connect();
    if (!groupFirst.empty()) sample.ask(*client, "GROUP " + groupFirst);
    const auto reply = sample.ask(*client, command);
    // A refusal is recorded without stopping, as a function that returns a value cannot use
    // ASSERT. The caller then gets an empty string.
    EXPECT_EQ(reply.substr(0, 3), "220") << command << ": " << reply;
    return client->block().value_or("");
  }
};

TEST_F(SampleDiscussionTest, EightPostsInTwoThreadsAndThreeSinglePosts) {
  const auto overs = sample.overs(SC::discussionGroup());
  ASSERT_EQ(overs.size(), 8u);
  const std::vector<std::string> subjects = {"Welcome to the sample server",
                                             "Re: Welcome to the sample server",
                                             "Re: Welcome to the sample server",
                                             "How repair files work",
                                             "Re: How repair files work",
                                             "Searching a group",
                                             "Fetching every header of a group",
                                             "Opening an NZB file"};
  EXPECT_EQ(sample.catalogue.textSubjects, subjects);
  // References name the whole chain from the oldest post down: the third post lists the first and
  // then the second, its direct parent.
  const std::vector<std::string> references = {"", id(1), id(1) + " " + id(2), "", id(4), "", "", ""};
  for (std::size_t i = 0; i < overs.size(); ++i) {
    const auto& over = overs[i];
    EXPECT_EQ(over.number, 3000001 + static_cast<std::int64_t>(i));
    EXPECT_EQ(over.subject, subjects[i]);
    EXPECT_EQ(over.messageID, id(static_cast<int>(i + 1)));
    EXPECT_EQ(over.references, references[i]) << i;
    EXPECT_EQ(over.date, Synthetic::rfcDate(kNow - 21600 + 900 * static_cast<std::int64_t>(i)));
    // The byte count is the source's length; the line field follows from it.
    const auto source = article("ARTICLE " + over.messageID);
    // The source arrives with "\n" for each CR LF, so one byte per line is added back to get the
    // size that was sent.
    EXPECT_EQ(over.bytes, static_cast<std::int64_t>(source.size() + std::count(source.begin(), source.end(), '\n')))
        << "CR LF lines";
    // Whole-number division by 130, but never 0: a post of 100 bytes still counts as one line.
    EXPECT_EQ(over.lines, over.bytes < 130 ? 1 : over.bytes / 130);
  }
  // The eighth post is 7 * 900 = 6300 seconds after the first: -21600 + 6300 = -15300.
  EXPECT_EQ(overs.back().date, Synthetic::rfcDate(kNow - 15300));
  // The posters of one thread: host, first reader, host.
  EXPECT_EQ(overs[0].from, overs[2].from);
  EXPECT_NE(overs[0].from, overs[1].from);
  EXPECT_EQ(overs[1].from, overs[4].from);
  EXPECT_EQ(overs[5].from, overs[6].from);
  EXPECT_EQ(overs[3].from, overs[7].from);
  for (const auto& over : overs) {
    EXPECT_NE(over.from.find(std::string("@") + SC::sampleDomain + ">"), std::string::npos) << over.from;
  }
}

TEST_F(SampleDiscussionTest, TheWelcomePostIsAWholeArticleSource) {
  const auto source = article("ARTICLE " + id(1));
  const auto overs = sample.overs(SC::discussionGroup());
  // "Lines: 7" counts the body below the headers, with its two empty lines, the "-- " line and the
  // signature. That signature is the From field up to " <".
  const std::string expected =
      "Path: sample.veldrian.invalid!not-for-mail\n"
      "From: " + overs[0].from + "\n"
      "Newsgroups: veldrian.sample.discussion\n"
      "Subject: Welcome to the sample server\n"
      "Date: " + Synthetic::rfcDate(kNow - 21600) + "\n"
      "Message-ID: " + id(1) + "\n"
      "Content-Type: text/plain; charset=utf-8\n"
      "Lines: 7\n"
      "Organization: Veldrian sample server\n"
      "\n"
      "Hello and welcome.\n"
      "\n"
      "Everything in these groups was made up for trying Veldrian without a news server account.\n"
      "Nothing here comes from the internet, and nothing you do here changes your own settings.\n"
      "\n"
      "-- \n" +
      overs[0].from.substr(0, overs[0].from.find(" <")) + "\n";
  EXPECT_EQ(source, expected);
  // By number in the group, the same source.
  EXPECT_EQ(article("ARTICLE 3000001", SC::discussionGroup()), expected);
}

TEST_F(SampleDiscussionTest, AnswersCarryReferencesAndQuoteTheirParent) {
  const auto overs = sample.overs(SC::discussionGroup());
  const std::string host = overs[0].from.substr(0, overs[0].from.find(" <"));
  const std::string reader = overs[1].from.substr(0, overs[1].from.find(" <"));
  const auto third = linesOf(article("ARTICLE " + id(3)));
  // In an answer References comes right after Message-ID and moves the later headers down by one.
  // Lines is therefore at index 8, the empty line at 10 and the body starts at 11.
  EXPECT_EQ(third[6], "References: " + id(1) + " " + id(2));
  EXPECT_EQ(third[8], "Lines: 5");
  // The quote names the author of the direct parent: the third post answers the second, which the
  // reader wrote.
  EXPECT_EQ(third[11], reader + " wrote:");
  EXPECT_EQ(third.back(),
            "Agreed. Then try \"Garden plans\" in the files group: one part is missing and gets repaired.");
  const auto second = linesOf(article("ARTICLE " + id(2)));
  EXPECT_EQ(second[6], "References: " + id(1));
  EXPECT_EQ(second[11], host + " wrote:");
  // A post that answers none has no References header.
  for (int n : {1, 4, 6, 7, 8}) {
    EXPECT_EQ(article("ARTICLE " + id(n)).find("References:"), std::string::npos) << n;
  }
  const auto seventh = article("ARTICLE " + id(7));
  EXPECT_NE(seventh.find("The archive group holds 20,000 headers over the last 20 days.\n"), std::string::npos);
}

TEST_F(SampleDiscussionTest, EveryLineEndsWithCarriageReturnAndLineFeed) {
  auto client = sample.connect();
  // Sent by hand because `block()` strips the CR LF pairs that this test has to see.
  client->send("ARTICLE " + id(8) + "\r\n");
  EXPECT_EQ(client->line().value_or("").substr(0, 4), "220 ");
  std::string raw;
  // Reading one byte at a time stops exactly at the end marker. The size test comes first, as
  // `substr` needs at least five bytes.
  while (raw.size() < 5 || raw.substr(raw.size() - 5) != "\r\n.\r\n") {
    const auto more = client->bytes(1);
    // No byte means the stream ended or the time ran out, and the assertion ends the loop then.
    ASSERT_EQ(more.size(), 1u) << raw;
    raw += more;
  }
  const auto blank = raw.find("\r\n\r\n");
  ASSERT_NE(blank, std::string::npos);
  // The end marker does not count as a second empty line, because its dot stands between the two
  // CR LF pairs.
  EXPECT_EQ(raw.find("\r\n\r\n", blank + 1), std::string::npos) << "one empty line only";
  EXPECT_EQ(raw.substr(blank + 4),
            "An NZB file lists the parts of a post. Open the sample NZB to see it download.\r\n.\r\n");
  for (std::size_t at = raw.find('\n'); at != std::string::npos; at = raw.find('\n', at + 1)) {
    EXPECT_EQ(raw[at - 1], '\r') << at;
  }
}

}  // namespace
}  // namespace plimsa::testsupport::test
