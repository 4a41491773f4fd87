// A caching news server files an article again under a newer number once it holds the body,
// with its real size and line count (until then it listed the size of the headers it held).
// Through the application model over a real engine and the built-in server, on either road,
// the same script gives the same outcome: "Nothing new.", every list row at the newer sizes (a
// file in no set as well as one in a set), the text post's newer facts, the files each post
// shows, and downloads whose files and totals count the newer sizes, the post downloaded
// before the server filed it again among them.
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "support/FileText.h"
#include "ui/model/app/fetch/BeachFixture.h"
#include "ui/model/downloads/DownloadsModel.h"

namespace plimsa::ui::test {
namespace {

using Bytes = testsupport::Bytes;
using plimsa::test::BeachGroup;

// The group's posts by number: a picture posted alone in one part, without a file counter;
// a picture in two parts of a post of one file; a text post.
struct RefiledGroup {
  static constexpr std::int64_t postedAt = 1790000000;
  Bytes shell = testsupport::Synthetic::png(40, 30, 3);
  Bytes shellPart = testsupport::YEncEncoder::encode(shell, "shell.png", 1 << 20, 128).at(0);
  Bytes beach = testsupport::Synthetic::png(160, 120, 7);
  std::vector<Bytes> beachParts = testsupport::YEncEncoder::encode(beach, "beach.png", 40000, 128);
  static std::string noteID() { return "tide@beach.invalid"; }
  static Bytes note() {
    const std::string text = "From: Writer <writer@beach.invalid>\r\nNewsgroups: " + std::string(BeachGroup::name) +
                             "\r\nSubject: The tide\r\nMessage-ID: <" + noteID() + ">\r\n\r\nIt came in late.\r\n";
    return Bytes(text.begin(), text.end());
  }

  std::int64_t size(const Bytes& b) const { return static_cast<std::int64_t>(b.size()); }

  void serve(testsupport::FakeNNTPServer& news) const {
    ASSERT_EQ(beachParts.size(), 2u);
    news.addArticle("shell@beach.invalid", shellPart);
    news.addArticle("beach.1@beach.invalid", beachParts[0]);
    news.addArticle("beach.2@beach.invalid", beachParts[1]);
    news.addArticleSource(noteID(), note(), std::string(BeachGroup::name), 4);
    struct Line {
      std::string subject, messageID;
      std::int64_t bytes;
    };
    const std::vector<Line> lines{
        {"\"shell.png\" yEnc (1/1)", "shell@beach.invalid", size(shellPart)},
        {"Beach [1/1] - \"beach.png\" yEnc (1/2)", "beach.1@beach.invalid", size(beachParts[0])},
        {"Beach [1/1] - \"beach.png\" yEnc (2/2)", "beach.2@beach.invalid", size(beachParts[1])},
        {"The tide", noteID(), size(note())},
    };
    testsupport::FakeNNTPServer::Group group;
    group.name = BeachGroup::name;
    group.low = 1;
    group.high = 4;
    group.overview = [lines](std::int64_t n) -> std::optional<Bytes> {
      if (n < 1 || n > 4) return std::nullopt;
      const Line& line = lines.at(static_cast<std::size_t>(n - 1));
      const std::string poster = "Poster <poster@beach.invalid>";
      return testsupport::Synthetic::overviewLine(n, Bytes(line.subject.begin(), line.subject.end()),
                                                  Bytes(poster.begin(), poster.end()), postedAt + n, line.messageID,
                                                  line.bytes, "");
    };
    news.addGroup(std::move(group));
  }
};

class AppRefiledTest : public AppBeachTest {
 protected:
  RefiledGroup posts;

  // Every field of a list row but its id, which each road makes its own way.
  std::vector<std::string> rowsWithoutIDs() {
    std::vector<std::string> out;
    for (SetRow row : listed()) {
      row.id = 0;
      out.push_back(plimsa::test::setRowText(row));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // What a download left: its totals and every field of every file but the ids and the
  // folder it lies in.
  std::vector<std::string> downloaded(AppModel& m, std::int64_t id) {
    const auto n = [](std::int64_t v) { return std::to_string(v); };
    std::vector<std::string> out;
    const auto row = m.downloads()->row(id);
    if (!row) return {"no download " + n(id)};
    out.push_back("download: " + n(row->filesTotal) + " files, " + n(row->bytesDone) + " of " + n(row->bytesTotal) +
                  " bytes");
    for (const DownloadFileRow& f : run(engine().downloadFiles(id))) {
      const std::string name = f.finalPath ? std::filesystem::path(*f.finalPath).filename().string() : "(none)";
      const std::string text = f.finalPath ? plimsa::test::fileText(*f.finalPath) : "";
      out.push_back("file " + f.name + " as " + name + ": " + n(f.totalParts) + " parts, " + n(f.bytesDone) + " of " +
                    n(f.bytesTotal) + " bytes, state " + n(static_cast<std::int64_t>(f.state)) + ", missing " +
                    n(f.missingParts) + ", bad " + n(f.crcBadParts) + ", failed " + n(f.failedParts) + ", error \"" +
                    f.error.value_or("") + "\", role " + n(static_cast<std::int64_t>(f.role)) + ", held " +
                    n(f.held) + ", recovery " + n(f.recoveryBlocks) + ", " + n(static_cast<std::int64_t>(text.size())) +
                    " bytes on disk");
    }
    return out;
  }

  // The script, the same on both roads, and its one outcome.
  void theNewerSizesHoldEverywhere() {
    posts.serve(news);
    auto& m = started();
    addBeach(m);
    EXPECT_EQ(update(m), "4 new headers, 2 new sets.") << "the text post is a new header too";
    const auto before = rowsWithoutIDs();
    ASSERT_EQ(before.size(), 2u);
    const std::int64_t shellSize = posts.size(posts.shellPart);
    const std::int64_t beachSize = posts.size(posts.beachParts[0]) + posts.size(posts.beachParts[1]);
    // The two-part picture is downloaded once at the sizes first listed.
    const auto beachRow = [&] {
      for (const SetRow& row : listed())
        if (row.name == "Beach") return row.id;
      return std::int64_t{0};
    };
    const auto first = run(m.download({beachRow()}, {}, true));
    ASSERT_TRUE(first) << m.alert.peek().value_or("");
    ASSERT_TRUE(downloadEndsDone(loop, m, *first));

    // The bodies come: the lone picture, the first part of the other and the text post are
    // filed again with their sizes.
    news.renumber(BeachGroup::name, 1, 5, testsupport::FakeNNTPServer::Refiled{shellSize + 700, 33});
    news.renumber(BeachGroup::name, 2, 6,
                  testsupport::FakeNNTPServer::Refiled{posts.size(posts.beachParts[0]) + 1000, 77});
    news.renumber(BeachGroup::name, 4, 7, testsupport::FakeNNTPServer::Refiled{4321, 9});
    auto after = before;
    for (auto& row : after) {
      for (const auto& [was, is] : {std::pair(shellSize, shellSize + 700), std::pair(beachSize, beachSize + 1000)}) {
        const std::string from = ", " + std::to_string(was) + " bytes,";
        if (const auto at = row.find(from); at != std::string::npos) {
          row.replace(at, from.size(), ", " + std::to_string(is) + " bytes,");
          break;
        }
      }
    }
    ASSERT_NE(after, before);
    for (int update = 1; update <= 2; ++update) {
      SCOPED_TRACE("Update " + std::to_string(update));
      EXPECT_EQ(this->update(m), "Nothing new.");
      EXPECT_EQ(rowsWithoutIDs(), after);
      std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> texts;
      for (const auto& post : run(engine().textPosts(group, 100)))
        texts.emplace_back(post.messageID, post.bytes, post.lines);
      EXPECT_EQ(texts, (std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>{
                           {"<" + RefiledGroup::noteID() + ">", 4321, 9}}));
      // The files each post shows beside the list.
      std::vector<std::string> shown;
      for (const SetRow& row : listed()) {
        for (const FileRow& f : run(engine().files(row.id, 0, 10))) {
          shown.push_back(f.name + ": parts " + std::to_string(f.partsSeen) + "/" + std::to_string(f.totalParts) +
                          ", " + std::to_string(f.bytes) + " bytes, bad " + std::to_string(f.partsBad) +
                          ", copies " + std::to_string(f.dupParts) + ", gone " + std::to_string(f.goneParts));
        }
      }
      std::sort(shown.begin(), shown.end());
      const auto fileLine = [](const std::string& name, int parts, std::int64_t bytes) {
        return name + ": parts " + std::to_string(parts) + "/" + std::to_string(parts) + ", " + std::to_string(bytes) +
               " bytes, bad 0, copies 0, gone 0";
      };
      EXPECT_EQ(shown, (std::vector<std::string>{fileLine("beach.png", 2, beachSize + 1000),
                                                 fileLine("shell.png", 1, shellSize + 700)}));
    }

    // Each post downloaded, the picture downloaded before once asked: its file and its totals
    // count the newer sizes.
    std::vector<std::vector<std::string>> downloads;
    for (const SetRow& row : listed()) {
      auto id = run(m.download({row.id}, {}, true));
      if (row.name == "Beach") {
        EXPECT_EQ(id, std::nullopt);
        EXPECT_EQ(m.pendingRedownload.peek(), (std::optional<PendingDownload>(PendingDownload{"Beach", {row.id}, {}})));
        id = run(m.confirmRedownload());
      }
      ASSERT_TRUE(id) << m.alert.peek().value_or("");
      ASSERT_TRUE(downloadEndsDone(loop, m, *id));
      downloads.push_back(downloaded(m, *id));
      for (const DownloadFileRow& f : run(engine().downloadFiles(*id))) {
        const Bytes& picture = f.name == "shell.png" ? posts.shell : posts.beach;
        EXPECT_EQ(plimsa::test::fileText(f.finalPath.value_or("")), std::string(picture.begin(), picture.end()))
            << f.name;
      }
    }
    // By their files' lines: each road lists the posts in an order of its own.
    std::sort(downloads.begin(), downloads.end(), [](const auto& a, const auto& b) { return a.back() < b.back(); });
    const auto n = [](std::int64_t v) { return std::to_string(v); };
    const auto file = [&](const std::string& name, const std::string& savedAs, std::int64_t parts,
                          std::int64_t listedBytes, const Bytes& picture) {
      return "file " + name + " as " + savedAs + ": " + n(parts) + " parts, " + n(listedBytes) + " of " +
             n(listedBytes) + " bytes, state " + n(static_cast<std::int64_t>(DownloadFileState::done)) +
             ", missing 0, bad 0, failed 0, error \"\", role " + n(static_cast<std::int64_t>(DownloadFileRole::data)) +
             ", held 0, recovery 0, " + n(static_cast<std::int64_t>(picture.size())) + " bytes on disk";
    };
    EXPECT_EQ(downloads, (std::vector<std::vector<std::string>>{
                             {"download: 1 files, " + n(beachSize + 1000) + " of " + n(beachSize + 1000) + " bytes",
                              file("beach.png", "beach (2).png", 2, beachSize + 1000, posts.beach)},
                             {"download: 1 files, " + n(shellSize + 700) + " of " + n(shellSize + 700) + " bytes",
                              file("shell.png", "shell.png", 1, shellSize + 700, posts.shell)},
                         }));
  }
};

TEST_F(AppRefiledTest, OnTheArchiveRoad) {
  theNewerSizesHoldEverywhere();
  EXPECT_TRUE(run(engine().archiveLocation(group)).has_value());
}

TEST_F(AppRefiledTest, OnTheLibraryRoad) {
  const LibraryRoad road;
  theNewerSizesHoldEverywhere();
  EXPECT_FALSE(run(engine().archiveLocation(group)).has_value());
}

}  // namespace
}  // namespace plimsa::ui::test
