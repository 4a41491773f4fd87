// The whole road through the engine: a fresh data folder, a news server (the built-in one,
// and a private INN on loopback) holding one posted set (a RAR, a 7z and a ZIP archive with PAR2 volumes, one part
// damaged on the server), the group's headers refreshed into its archive, the set found in
// the group's list, downloaded, repaired and unpacked; the unpacked files equal the
// originals byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "RefreshEngineKit.h"
#include "core/download/EngineFixture.h"
#include "core/par2/Par2Field.h"
#include "core/post/PostFiles.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/InnServer.h"
#include "testsupport/Par2Creator.h"
#include "testsupport/Synthetic.h"
#include "testsupport/ZipFixtures.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;

constexpr char kRoadGroup[] = "alt.binaries.whole.road";
constexpr std::int64_t kRoadPostedAt = 1790000000;

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes data(size);
  std::uint32_t x = 2463534242u + seed;
  for (auto& byte : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<std::uint8_t>(x);
  }
  return data;
}

// Every regular file below `folder` by its name, as its SHA-256.
std::map<std::string, std::string> digestsBelow(const fs::path& folder) {
  std::map<std::string, std::string> digests;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file() && !item.is_symlink()) {
      digests[item.path().filename().string()] = test::sha256(test::readBytes(item.path().string()));
    }
  }
  return digests;
}

// The bool says whether the posts are on a private INN rather than the built-in server.
class WholeRoadTest : public test::RefreshEngineTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    test::RefreshEngineTest::SetUp();
    if (!GetParam()) return;
    std::string whyNot;
    inn = test::InnServer::start({kRoadGroup}, whyNot);
    if (!inn) GTEST_SKIP() << "INN could not be started: " << whyNot;
  }

  std::unique_ptr<test::InnServer> inn;
  // Parts whose article carries one wrong byte on the server.
  std::vector<std::string> damaged;

  struct Article {
    std::string subject;
    std::string messageID;
    std::size_t bytes;
  };
  std::vector<test::PostedFile> files;
  std::vector<Article> articles;

  // Posts a file as yEnc parts, with subjects that name the set, the file's place in it,
  // the part, and when given, the file's size as posters write it ("45.3 KB").
  void post(const std::string& name, Bytes data, std::size_t partSize, int index, int fileCount,
            const std::string& size = {}) {
    files.push_back(test::postFile(name, std::move(data), partSize, "road." + std::to_string(index)));
    const auto& file = files.back();
    for (std::size_t i = 0; i < file.ids.size(); ++i) {
      news.addArticle(file.ids[i], file.bodies[i]);
      articles.push_back({"Holiday Pictures [" + std::to_string(index) + "/" + std::to_string(fileCount) + "] - \"" +
                              name + "\"" + (size.empty() ? "" : " - " + size) + " yEnc (" + std::to_string(i + 1) + "/" +
                              std::to_string(file.ids.size()) + ")",
                          file.ids[i], file.bodies[i].size()});
    }
  }

  // The group on the server: one article per posted part, numbered from 1 in posting order.
  void serveGroup() {
    const std::string poster = "Poster <poster@example.invalid>";
    if (inn) {
      for (const auto& a : articles) {
        Bytes body = bodyOf(a.messageID);
        if (std::find(damaged.begin(), damaged.end(), a.messageID) != damaged.end()) body = oneByteWrong(std::move(body));
        inn->post({"<" + a.messageID + ">", kRoadGroup, a.subject, poster, std::string(body.begin(), body.end())});
      }
      return;
    }
    for (const auto& id : damaged) news.setFault(testsupport::FakeNNTPServer::Fault::corrupt(1000), id);
    testsupport::FakeNNTPServer::Group group;
    group.name = kRoadGroup;
    group.low = 1;
    group.high = static_cast<std::int64_t>(articles.size());
    group.overview = [articles = articles](std::int64_t n) -> std::optional<Bytes> {
      if (n < 1 || n > static_cast<std::int64_t>(articles.size())) return std::nullopt;
      const auto& a = articles[static_cast<std::size_t>(n - 1)];
      const std::string poster = "Poster <poster@example.invalid>";
      return testsupport::Synthetic::overviewLine(
          n, Bytes(a.subject.begin(), a.subject.end()), Bytes(poster.begin(), poster.end()), kRoadPostedAt + n,
          a.messageID, static_cast<std::int64_t>(a.bytes), "");
    };
    news.addGroup(std::move(group));
  }

  Bytes bodyOf(const std::string& id) const {
    for (const auto& file : files) {
      for (std::size_t i = 0; i < file.ids.size(); ++i) {
        if (file.ids[i] == id) return file.bodies[i];
      }
    }
    throw std::logic_error("no such part: " + id);
  }

  // One byte changed from the middle on, away from line ends, escapes and dots, so the
  // article keeps its framing and only its check sum tells.
  static Bytes oneByteWrong(Bytes body) {
    for (std::size_t i = body.size() / 2; i + 2 <= body.size(); ++i) {
      const std::uint8_t b = body[i];
      if (b == '\n' || b == '\r' || b == '=' || b == '.' || body[i - 1] == '\n' || body[i - 1] == '=') continue;
      body[i] = b == 'A' ? 'B' : 'A';
      break;
    }
    return body;
  }

  // The engine's settings with the server that holds the posts.
  EngineConfig roadConfig() {
    auto c = refreshConfig(true);
    if (inn) c.servers = {test::newsServer("main", inn->port())};
    return c;
  }
};

TEST_P(WholeRoadTest, FromAFreshFolderToUnpackedFilesEqualToTheOriginals) {
  // The originals: a RAR from the fixtures (its contents read by bsdtar), a 7z that 7zz
  // writes here and a ZIP of two files.
  const fs::path originals = scratch.file("originals");
  fs::create_directories(originals / "rar");
  fs::create_directories(originals / "7z");
  const std::string rar = test::fixture("rar4-compress-best.rar");
  ASSERT_EQ(test::runProcess({"/usr/bin/bsdtar", "-xf", rar, "-C", (originals / "rar").string()},
                             {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"}, scratch.file("bsdtar.log")),
            0);
  const Bytes notes = pattern(20000, 7);
  test::putFile((originals / "7z" / "notes.bin").string(), std::string(notes.begin(), notes.end()));
  const std::string sevenZip = scratch.file("Extras.7z");
  ASSERT_EQ(test::runProcess({"/usr/bin/7zz", "a", "-bd", "-y", sevenZip, (originals / "7z" / "notes.bin").string()},
                             {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"}, scratch.file("7zz.log")),
            0);
  const Bytes beach = pattern(15000, 1);
  const Bytes hills = pattern(9000, 2);
  const Bytes zip = testsupport::ZipFixtures::stored({{"beach.jpg", beach}, {"hills.jpg", hills}});

  std::map<std::string, std::string> expected = digestsBelow(originals);
  expected["beach.jpg"] = test::sha256(beach);
  expected["hills.jpg"] = test::sha256(hills);

  const Bytes rarBytes = test::readBytes(rar);
  const Bytes sevenBytes = test::readBytes(sevenZip);
  const auto par2 = testsupport::Par2Creator::create(
      {{"Holiday.rar", rarBytes}, {"Extras.7z", sevenBytes}, {"Photos.zip", zip}}, 1024, 16, 0, std::nullopt,
      "Holiday", Par2Field::mulAdd);
  const int fileCount = 3 + static_cast<int>(par2.size());
  post("Holiday.rar", rarBytes, 4096, 1, fileCount);
  ASSERT_GE(files[0].ids.size(), 3u);
  post("Extras.7z", sevenBytes, 4096, 2, fileCount);
  post("Photos.zip", zip, 4096, 3, fileCount);
  for (std::size_t i = 0; i < par2.size(); ++i) post(par2[i].name, par2[i].data, 1 << 20, 4 + static_cast<int>(i), fileCount);
  // One part of the RAR answers with a wrong byte every time.
  damaged.push_back(files[0].ids[1]);
  serveGroup();

  // A fresh engine; the group is subscribed and its headers go into its archive.
  start(roadConfig());
  const auto group = run(engine->addGroup(kRoadGroup, false)).id;
  run(engine->setSubscribed(group, true));
  const auto refreshed = run(engine->refreshHeadersAndWait(group, RefreshMode::fetch(FetchAmount::everything())));
  ASSERT_EQ(refreshed.phase, HeaderProgress::Phase::finished());
  EXPECT_EQ(archivedRows(group), static_cast<std::int64_t>(articles.size()));

  // The set in the group's list, found by its name.
  SetQuery query;
  query.text = "Holiday";
  const auto window = run(engine->openSetWindow(group, query));
  ASSERT_EQ(window.count, 1);
  const auto rows = run(engine->rows(window, 0, 1));
  ASSERT_EQ(rows.size(), 1u);
  run(engine->closeSetWindow(window));
  const auto made = run(engine->materializeSets({rows[0].id}, true, false, true));
  ASSERT_EQ(made.size(), 1u);
  const std::int64_t set = made.begin()->second;

  // Downloaded, checked, repaired and unpacked.
  const auto download = run(engine->enqueue({set}, {}, downloadsFolder, true, PostOptions::verify() | PostOptions::unpack()));
  const auto row = run(engine->waitForPostProcessing(download));
  EXPECT_EQ(row.stage, PostStage::finished) << row.stageMessage.value_or("");
  EXPECT_EQ(row.stageMessage, "Repaired 1 file. Unpacked 3 archives.");

  // Every original is there, unpacked, equal byte for byte.
  const auto unpacked = digestsBelow(downloadsFolder);
  for (const auto& [name, digest] : expected) {
    const auto found = unpacked.find(name);
    ASSERT_NE(found, unpacked.end()) << name;
    EXPECT_EQ(found->second, digest) << name;
  }
}

// Pictures posted as one set, each subject naming its own file and size (the commonest form
// of all): the list shows one complete set of five files, and its download puts each file in
// the folder once, under its own name, with nothing else beside them.
TEST_P(WholeRoadTest, ASetOfPicturesDownloadsEachFileOnce) {
  const std::vector<std::pair<std::string, std::size_t>> pictures = {
      {"beach_01.jpg", 46387}, {"beach_02.jpg", 51210}, {"mountain_01.jpg", 38999}, {"mountain_02.jpg", 61000},
      {"sunset.jpg", 12345}};
  std::map<std::string, std::string> expected;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const auto& [name, size] = pictures[i];
    Bytes data = pattern(size, static_cast<std::uint8_t>(40 + i));
    expected[name] = test::sha256(data);
    char sizeText[32];
    std::snprintf(sizeText, sizeof sizeText, "%.1f KB", static_cast<double>(size) / 1024);
    // The largest picture comes in two parts, the others in one.
    post(name, std::move(data), 60000, static_cast<int>(i) + 1, static_cast<int>(pictures.size()), sizeText);
  }
  serveGroup();

  start(roadConfig());
  const auto group = run(engine->addGroup(kRoadGroup, false)).id;
  run(engine->setSubscribed(group, true));
  const auto refreshed = run(engine->refreshHeadersAndWait(group, RefreshMode::fetch(FetchAmount::everything())));
  ASSERT_EQ(refreshed.phase, HeaderProgress::Phase::finished());

  const auto window = run(engine->openSetWindow(group, SetQuery{}));
  ASSERT_EQ(window.count, 1);
  const auto rows = run(engine->rows(window, 0, 1));
  run(engine->closeSetWindow(window));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].fileTotal, 5);
  EXPECT_EQ(rows[0].filesSeen, 5);
  EXPECT_EQ(rows[0].filesComplete, 5);
  EXPECT_EQ(rows[0].partsSeen, 6);
  const auto made = run(engine->materializeSets({rows[0].id}, true, false, true));
  ASSERT_EQ(made.size(), 1u);

  const auto download = run(engine->enqueue({made.begin()->second}, {}, downloadsFolder, true, PostOptions()));
  const auto row = run(engine->waitForPostProcessing(download));
  EXPECT_EQ(row.state, DownloadState::done);
  std::map<std::string, std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(downloadsFolder)) {
    if (!item.is_regular_file()) continue;
    found[fs::relative(item.path(), downloadsFolder).string()] = test::sha256(test::readBytes(item.path().string()));
  }
  std::map<std::string, std::string> placed;
  for (const auto& [name, digest] : expected) placed["Holiday Pictures/" + name] = digest;
  EXPECT_EQ(found, placed);
}


// A split ZIP posted as a set whose subjects name each file's own size, its headers in the
// group's archive: the set is one set in the list, and downloaded twice into one folder,
// the second copy (its names numbered " (2)") unpacks as the first did.
TEST_P(WholeRoadTest, ASplitZipWhoseSubjectsNameSizesIsOneSetAndItsSecondCopyUnpacks) {
  const fs::path work = scratch.file("split");
  fs::create_directories(work);
  std::string data;
  for (int i = 0; i < 40000; ++i) data += std::to_string(i * 7919 % 100003) + (i % 13 == 0 ? "\n" : " ");
  test::putFile((work / "data.txt").string(), data);
  ASSERT_EQ(test::runProcess({"/usr/bin/zip", "-q", "-0", "-s", "64k", "-j", (work / "Broken.Set.Two.zip").string(),
                              (work / "data.txt").string()},
                             {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"}, scratch.file("zip.log")),
            0);
  std::vector<std::string> names;
  for (int i = 1; fs::exists(work / ("Broken.Set.Two.z0" + std::to_string(i))); ++i) {
    names.push_back("Broken.Set.Two.z0" + std::to_string(i));
  }
  ASSERT_GE(names.size(), 3u);
  names.push_back("Broken.Set.Two.zip");
  const int fileCount = static_cast<int>(names.size());
  for (int i = 0; i < fileCount; ++i) {
    const Bytes bytes = test::readBytes((work / names[std::size_t(i)]).string());
    char size[32];
    std::snprintf(size, sizeof size, "%.1f KB", static_cast<double>(bytes.size()) / 1024);
    post(names[std::size_t(i)], bytes, 16384, i + 1, fileCount, size);
  }
  serveGroup();

  start(roadConfig());
  const auto group = run(engine->addGroup(kRoadGroup, false)).id;
  run(engine->setSubscribed(group, true));
  const auto refreshed = run(engine->refreshHeadersAndWait(group, RefreshMode::fetch(FetchAmount::everything())));
  ASSERT_EQ(refreshed.phase, HeaderProgress::Phase::finished());

  SetQuery query;
  query.text = "Holiday";
  const auto window = run(engine->openSetWindow(group, query));
  ASSERT_EQ(window.count, 1);
  const auto rows = run(engine->rows(window, 0, 1));
  ASSERT_EQ(rows.size(), 1u);
  run(engine->closeSetWindow(window));
  const auto made = run(engine->materializeSets({rows[0].id}, true, false, true));
  ASSERT_EQ(made.size(), 1u);
  const std::int64_t set = made.begin()->second;

  std::vector<std::string> messages;
  for (int copy = 1; copy <= 2; ++copy) {
    const auto download = run(engine->enqueue({set}, {}, downloadsFolder, true, PostOptions::unpack()));
    const auto row = run(engine->waitForPostProcessing(download));
    EXPECT_EQ(row.stage, PostStage::finished) << row.stageMessage.value_or("");
    messages.push_back(row.stageMessage.value_or(""));
  }
  std::vector<std::string> found;
  bool secondCopy = false;
  for (const auto& item : fs::recursive_directory_iterator(downloadsFolder)) {
    secondCopy = secondCopy || item.path().filename() == "Broken.Set.Two (2).zip";
    if (item.path().filename() == "data.txt") {
      found.push_back(item.path().string());
      EXPECT_EQ(test::readFile(item.path().string()), data) << item.path();
    }
  }
  EXPECT_TRUE(secondCopy);
  EXPECT_EQ(found.size(), 2u);
  EXPECT_EQ(messages,
            (std::vector<std::string>{"Unpacked into \u201CBroken.Set.Two\u201D.", "Unpacked into \u201CBroken.Set.Two (2)\u201D."}));
}

INSTANTIATE_TEST_SUITE_P(BothServers, WholeRoadTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Inn" : "BuiltIn"; });

}  // namespace
}  // namespace plimsa
