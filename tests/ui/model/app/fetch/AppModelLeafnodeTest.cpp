// The model over a real engine against Debian's leafnode, a caching news server for small
// sites that nobody on the project wrote: it serves what its fetchnews took from an
// upstream server (INN here), numbers its own articles, and drops a reader left idle
// without a word. leafnode runs from its Debian package unpacked into the build folder, in
// a mount namespace of its own over the test's folders; where that cannot be, the test is
// skipped and says why. Add group, Update, reading a text post, a picture's preview, a
// download equal to the posted file byte for byte, and reading again after leafnode dropped
// every idle connection.
#include <gtest/gtest.h>

#include <regex>

#include "support/InnServer.h"
#include "support/LeafnodeServer.h"
#include "ui/model/app/fetch/BeachFixture.h"
#include "ui/model/downloads/DownloadsModel.h"

namespace plimsa::ui::test {
namespace {

// leafnode drops a reader that sent nothing for this long.
constexpr int kLeafnodeIdle = 2;

class AppLeafnodeTest : public AppBeachTest {
 protected:
  std::unique_ptr<plimsa::test::InnServer> upstream;
  std::unique_ptr<plimsa::test::LeafnodeServer> leafnode;

  virtual bool delayBody() const { return false; }

  void SetUp() override {
    AppModelTest::SetUp();
    std::string whyNot;
    upstream = plimsa::test::InnServer::start({BeachGroup::name}, whyNot, plimsa::test::InnServer::Readers::direct);
    if (!upstream) GTEST_SKIP() << "INN, leafnode's upstream, could not be started: " << whyNot;
    leafnode = plimsa::test::LeafnodeServer::start(
        {BeachGroup::name}, {.upstreamPort = upstream->port(), .idleSeconds = kLeafnodeIdle, .delayBody = delayBody()},
        whyNot);
    if (!leafnode) GTEST_SKIP() << "leafnode cannot run here: " << whyNot;
    for (const auto& post : beach.posts()) {
      std::string body(post.bytes.begin(), post.bytes.end());
      // A text post's bytes are its whole article: the upstream is given its body.
      if (post.text) body = body.substr(body.find("\r\n\r\n") + 4);
      upstream->post({"<" + post.messageID + ">", BeachGroup::name, post.subject, "Poster <poster@beach.invalid>",
                      body});
    }
    leafnode->fetch();
    settings->servers.set({loopbackServer("leafnode", leafnode->port())});
  }
};

// leafnode numbers the articles it fetched from 2, and closes every connection the program
// keeps idle past its time, silently.
TEST_F(AppLeafnodeTest, EveryWayThroughAGroupAndBackAfterAnIdleDrop) {
  everyWayThroughTheGroupAndBackAfterAnIdleDrop(*leafnode, {2, 6});
}

// leafnode with delaybody = 1 fetches only the headers of new articles; it answers BODY
// and ARTICLE at once with its notice and marks the article, whose body the next fetchnews
// brings under a new number with its Message-ID kept. The download whose parts all came as
// the notice fails with the server's words; the Update after the fetch says "Nothing new.",
// keeps one row per Message-ID and shows the post at the size of its whole articles, and the
// text post read as the notice reads whole; Retry Failed then gets the picture whole,
// downloading the set again asks first, and the download made then counts the whole articles.
class AppLeafnodeDelayTest : public AppLeafnodeTest {
 protected:
  bool delayBody() const override { return true; }

  // A list row with its size changed to `bytes`, every other field as it is.
  static std::string withSize(std::string row, std::int64_t bytes) {
    return std::regex_replace(row, std::regex(", [0-9]+ bytes,"), ", " + std::to_string(bytes) + " bytes,");
  }

  // `noteAt`: where the text post read before the fetch is stored after it.
  void bodiesComeWithTheNextFetch(std::int64_t noteAt) {
    auto& m = started();
    addBeach(m);
    EXPECT_EQ(update(m), "5 new headers, 1 new set.") << "the text posts are new headers too";
    const auto before = listedText();
    // leafnode gives the size of the headers it holds: 879 bytes for the three parts.
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(before[0], withSize(before[0], 879));
    const auto note1 = "<" + BeachGroup::noteID(1) + ">", note2 = "<" + BeachGroup::noteID(2) + ">";
    ASSERT_EQ(textPosts(), (TextPostRows{{4, note1}, {6, note2}}));

    // Reading the first text post shows leafnode's notice in its place, and marks it.
    run(m.readTextPost(textPostOf(1)));
    ASSERT_TRUE(m.reader()->article());
    EXPECT_EQ(m.reader()->article()->subject(), BeachGroup::noteSubject(1));
    EXPECT_EQ(m.reader()->article()->bodyText(),
              "\n\n\t[ Leafnode: ]\n\t[ Message 4 of " + std::string(BeachGroup::name) +
                  " ]\n\t[ has been marked for download. ]");

    const auto id = run(m.download({onlySetOf(group).id}, {}, true));
    ASSERT_TRUE(id) << m.alert.peek().value_or("");
    const auto ended = run(engine().waitForPostProcessing(*id));
    EXPECT_EQ(ended.state, DownloadState::doneDamaged);
    // The parts are asked side by side: the words are those of the part whose answer came
    // first, each naming its own article (the picture's parts are 2, 3 and 5).
    const auto noticeOf = [](int number) {
      return "The server sent a notice instead of the article: \u201C[ Leafnode: ] [ Message " + std::to_string(number) +
             " of " + std::string(BeachGroup::name) + " ] [ has been marked for download. ]\u201D.";
    };
    const std::vector<std::string> sentences = {noticeOf(2), noticeOf(3), noticeOf(5)};
    ASSERT_TRUE(ended.stageMessage);
    EXPECT_NE(std::find(sentences.begin(), sentences.end(), *ended.stageMessage), sentences.end()) << *ended.stageMessage;
    const std::string sentence = *ended.stageMessage;
    auto files = run(engine().downloadFiles(*id));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::tuple(files[0].state, files[0].error, files[0].finalPath),
              std::tuple(DownloadFileState::failed, std::optional(sentence), std::optional<std::string>()));
    const auto report = run(engine().failures(*id));
    EXPECT_EQ(report, (FailureReport{.files = {FailedFile{.id = files[0].id,
                                                          .name = BeachGroup::pictureName,
                                                          .totalParts = 3,
                                                          .failedParts = 3,
                                                          .error = sentence,
                                                          .nothingSaved = true}},
                                     .retryableParts = 3}));
    EXPECT_EQ(report.summary(), "1 file failed: 1 answered with a notice");

    // fetchnews brings the bodies asked for, each article under a new number (7 to 10).
    leafnode->fetch();
    EXPECT_EQ(update(m), "Nothing new.");
    const auto row = std::find_if(m.groups().begin(), m.groups().end(), [&](const GroupRow& r) { return r.id == group; });
    ASSERT_NE(row, m.groups().end());
    EXPECT_EQ(std::tuple(row->low, row->high), std::tuple(2, 10)) << "the Update met the new numbers";
    // The one post now has the size of the whole articles.
    EXPECT_EQ(listedText(), std::vector<std::string>{withSize(before[0], 60992)});
    auto texts = TextPostRows{{noteAt, note1}, {6, note2}};
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(textPosts(), texts);
    EXPECT_EQ(update(m), "Nothing new.");
    EXPECT_EQ(listedText(), std::vector<std::string>{withSize(before[0], 60992)});
    // The text post read while leafnode sent its notice now reads whole.
    readsNote(m, textPostOf(1), 1);

    EXPECT_EQ(run(m.downloads()->retryFailed(*id)), 3);
    ASSERT_TRUE(downloadEndsDone(loop, m, *id));
    expectBeachDownloaded(run(engine().downloadFiles(*id)), beach);
    EXPECT_EQ(run(engine().failures(*id)), FailureReport{});

    // The one post is the one downloaded: downloading it again asks first.
    const auto again = onlySetOf(group).id;
    EXPECT_EQ(run(m.download({again}, {}, true)), std::nullopt);
    EXPECT_EQ(m.pendingRedownload.peek(), (std::optional<PendingDownload>(PendingDownload{"Beach", {again}, {}})));
    // Downloaded again, the post counts the size of its whole articles, as the list does.
    const auto second = run(m.confirmRedownload());
    ASSERT_TRUE(second) << m.alert.peek().value_or("");
    ASSERT_TRUE(downloadEndsDone(loop, m, *second));
    const auto secondRow = m.downloads()->row(*second);
    ASSERT_TRUE(secondRow);
    EXPECT_EQ(std::tuple(secondRow->filesTotal, secondRow->bytesDone, secondRow->bytesTotal),
              std::tuple(std::int64_t{1}, std::int64_t{60992}, std::int64_t{60992}));
    files = run(engine().downloadFiles(*second));
    ASSERT_EQ(files.size(), 1u);
    ASSERT_TRUE(files[0].finalPath);
    // Beside the first copy, under a name of its own.
    EXPECT_EQ(std::filesystem::path(*files[0].finalPath).filename(), "beach (2).png");
    EXPECT_EQ(plimsa::test::fileText(*files[0].finalPath), std::string(beach.picture.begin(), beach.picture.end()));
    EXPECT_EQ(std::tuple(files[0].state, files[0].totalParts, files[0].bytesDone, files[0].bytesTotal, files[0].error),
              std::tuple(DownloadFileState::done, std::int64_t{3}, std::int64_t{60992}, std::int64_t{60992},
                         std::optional<std::string>()));
    EXPECT_EQ(m.alert.peek(), std::nullopt);
  }
};

TEST_F(AppLeafnodeDelayTest, OnTheArchiveRoad) {
  bodiesComeWithTheNextFetch(4);
  EXPECT_TRUE(run(engine().archiveLocation(group)).has_value());
}

TEST_F(AppLeafnodeDelayTest, OnTheLibraryRoad) {
  const LibraryRoad road;
  bodiesComeWithTheNextFetch(7);
  EXPECT_FALSE(run(engine().archiveLocation(group)).has_value());
}

}  // namespace
}  // namespace plimsa::ui::test
