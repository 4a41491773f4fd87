// NZB files in and out over the built-in news server and real engines: files that wait for
// the engine, the start problem's note, a file that is no NZB, a duplicate asked once, a
// download folder that went away, files from outside the sample, files from the chooser,
// saving a set of a fetched group as NZB, and a copy's folder after a removed copy.
#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <utility>

#include "core/base/Brand.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "testsupport/NZBFixtures.h"
#include "testsupport/YEncEncoder.h"
#include "ui/model/app/ShownList.h"
#include "ui/model/app/session/AppSession.h"
#include "ui/model/app/session/SampleWords.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/observe/Watch.h"

namespace plimsa::ui::test {
namespace {

class AppNZBTest : public AppListTest {
 protected:
  std::vector<std::string> downloadTitles() {
    std::vector<std::string> titles;
    auto rows = run(engine().downloadList()).rows;
    // In the order they were added.
    std::sort(rows.begin(), rows.end(), [](const DownloadRow& a, const DownloadRow& b) { return a.id < b.id; });
    for (const auto& row : rows) titles.push_back(row.title);
    return titles;
  }
};

TEST_F(AppNZBTest, FilesOpenedBeforeTheEngineExistsAreImportedInOrderAfterStartUp) {
  const auto first = postedNZB("first", 20000);
  const auto second = postedNZB("second", 20000);
  auto& m = make();
  // A web link is no file: it is dropped without a word.
  run(m.openNZBs({"https://example.invalid/x.nzb", first, "file://" + second}));
  EXPECT_EQ(m.pendingNZBs(), (std::vector<std::string>{first, second}));
  EXPECT_FALSE(m.alert.peek()) << "no start problem: the files wait in silence";
  started();
  ASSERT_NE(m.engine(), nullptr) << m.startProblem().value_or("");
  EXPECT_TRUE(m.pendingNZBs().empty());
  const auto titles = downloadTitles();
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_NE(titles[0].find("first"), std::string::npos) << titles[0];
  EXPECT_NE(titles[1].find("second"), std::string::npos) << titles[1];
  EXPECT_EQ(m.sidebar(), SidebarItem::downloads());
  EXPECT_EQ(m.flash(), "Added to Downloads: " + titles[1] + ".");
}

TEST_F(AppNZBTest, WithAStartProblemTheFileWaitsAndTheAlertSaysSo) {
  settings->servers.modify([](std::vector<ServerConfig>& servers) { servers[0].enabled = false; });
  auto& m = started();
  ASSERT_EQ(m.engine(), nullptr);
  ASSERT_TRUE(m.startProblem());
  const auto path = postedNZB("waiting", 1000);
  run(m.openNZBs({path}));
  EXPECT_EQ(m.pendingNZBs(), std::vector<std::string>{path});
  EXPECT_EQ(m.alert.peek(), std::string(Brand::appName) + " adds the NZB as soon as it can start.\n" + *m.startProblem());
  // With the first-run sheet up the file waits in silence.
  m.alert.set(std::nullopt);
  m.showFirstRun.set(true);
  run(m.openNZBs({path}));
  EXPECT_FALSE(m.alert.peek());
  EXPECT_EQ(m.pendingNZBs().size(), 2u);
}

TEST_F(AppNZBTest, AHostileNZBAddsNothingAndSaysWhy) {
  auto& m = started();
  const auto path = scratch.file("x.nzb");
  // Entities that swell into a huge document are refused before the file is read.
  std::ofstream(path, std::ios::binary) << "<?xml version=\"1.0\"?>\n<!DOCTYPE nzb [<!ENTITY a \"aaaaaaaa\">"
                                           "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n<nzb>&b;</nzb>\n";
  EXPECT_EQ(run(m.importNZB(path, false)), std::nullopt);
  EXPECT_EQ(m.alert.peek(), std::string("“x.nzb” was not added.\n") + "This is not an NZB file " + Brand::appName +
                                " can read. Nothing was added.");
  EXPECT_FALSE(m.flash()) << "the reading note is cleared";
  EXPECT_TRUE(downloadTitles().empty());
}

TEST_F(AppNZBTest, TheSameNZBTwiceQueuesOneQuestionAnsweredInTurn) {
  const auto path = postedNZB("twice", 20000);
  auto& m = started();
  const auto first = run(m.importNZB(path, false));
  ASSERT_TRUE(first) << m.alert.peek().value_or("");
  run(m.openNZBs({path, path}));
  ASSERT_EQ(m.duplicateNZBs().size(), 1u) << "a file already waiting is not asked twice";
  EXPECT_EQ(m.duplicateNZBs()[0].url, path);
  EXPECT_FALSE(m.flash());
  EXPECT_TRUE(m.sheetIsUp());
  EXPECT_EQ(AppModel::duplicateNZBQuestion("twice"),
            "“twice” was downloaded before. A second copy would be saved beside the first.");
  const auto again = run(m.confirmDuplicateNZB());
  ASSERT_TRUE(again) << m.alert.peek().value_or("");
  EXPECT_NE(*again, *first);
  EXPECT_TRUE(m.duplicateNZBs().empty());
  EXPECT_EQ(downloadTitles().size(), 2u);
  // Cancelling drops only the front entry; with none waiting it does nothing.
  run(m.openNZBs({path}));
  ASSERT_EQ(m.duplicateNZBs().size(), 1u);
  m.cancelDuplicateNZB();
  m.cancelDuplicateNZB();
  EXPECT_TRUE(m.duplicateNZBs().empty());
  EXPECT_EQ(run(m.confirmDuplicateNZB()), std::nullopt);
}

// An NZB handed over while the program quits: the engine is let go while the download
// folder is looked at. The import then read the engine's command source, gone, and the
// program ended by a fault instead of its quit.
TEST_F(AppNZBTest, AnNZBWhoseEngineIsLetGoWhileItsFolderIsLookedAtWaitsForTheNext) {
  const auto path = postedNZB("late", 1000);
  auto& m = started();
  // Both threads of the work pool held: the folder's look waits behind them, and so does
  // the engine's shut-down.
  std::promise<void> open;
  const std::shared_future<void> gate = open.get_future().share();
  std::latch busy(2);
  for (int i = 0; i < 2; ++i) asio::post(loop.pools.work(), [gate, &busy] {
    busy.count_down();
    gate.wait();
  });
  busy.wait();
  // Opened on every way out, so that a failed step does not leave the pool held.
  bool opened = false;
  const auto letGo = [&] {
    if (!std::exchange(opened, true)) open.set_value();
  };
  struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
  } const openAtEnd{letGo};
  auto imported = std::make_shared<std::optional<std::int64_t>>(-1);
  const auto importEnded = loop.start([](std::shared_ptr<AppModel> model, std::string at,
                                         std::shared_ptr<std::optional<std::int64_t>> out) -> Task<void> {
    *out = co_await model->importNZB(std::move(at), false);
  }(model, path, imported));
  const auto shutDown = loop.start(m.shutdown(true));
  ASSERT_TRUE(loop.until([&] { return !m.engine(); }, "the engine let go"));
  ASSERT_FALSE(*importEnded);
  letGo();
  ASSERT_TRUE(loop.until([&] { return *importEnded && *shutDown; }, "the import and the shut-down"));
  EXPECT_EQ(*imported, std::nullopt);
  EXPECT_EQ(m.pendingNZBs(), std::vector<std::string>{path});
  EXPECT_FALSE(m.alert.peek());
}

TEST_F(AppNZBTest, ARemovedDownloadFolderIsNamedAndNothingIsRead) {
  const auto path = postedNZB("nowhere", 1000);
  auto& m = started();
  std::filesystem::remove_all(downloadsFolder);
  bool noted = false;
  const Watch watch = track([&] { (void)m.flash(); }, [&] { noted = true; });
  EXPECT_EQ(run(m.importNZB(path, false)), std::nullopt);
  EXPECT_EQ(m.alert.peek(), "The download folder is not available:\n" + downloadsFolder +
                                "\nConnect the drive it is on, or choose another folder in Settings.");
  EXPECT_FALSE(noted) << "the reading note never showed";
  EXPECT_TRUE(downloadTitles().empty());
  EXPECT_TRUE(m.pendingNZBs().empty()) << "the file is not queued again";
}

TEST_F(AppNZBTest, ChosenFilesOpenInATaskOfTheirOwnAndCancelOpensNothing) {
  const auto path = postedNZB("chosen", 20000);
  auto& m = started();
  // Without a chooser there is nobody to ask.
  m.chooseNZB();
  loop.poll();
  int asks = 0;
  std::vector<std::string> answer;
  m.asker.chooseNZBFiles = [&]() -> Task<std::vector<std::string>> {
    ++asks;
    co_return answer;
  };
  m.chooseNZB();
  loop.until([&] { return asks == 1; }, "the chooser was never shown");
  loop.poll();
  EXPECT_FALSE(m.flash());
  EXPECT_TRUE(downloadTitles().empty()) << "a cancelled chooser opens nothing";
  answer = {"file://" + path};
  m.chooseNZB();
  loop.until([&] { return m.sidebar() == SidebarItem::downloads(); }, "the chosen file was never imported");
  const auto titles = downloadTitles();
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(m.flash(), "Added to Downloads: " + titles[0] + ".");
}

TEST_F(AppNZBTest, ASetIsSavedAsNZBAndAFailureIsASentence) {
  auto& m = listShown("alt.binaries.saving", 3, true);
  const auto set = setAt(0);
  const auto to = scratch.file("saved set.nzb");
  EXPECT_TRUE(run(m.saveNZB(set, to))) << m.alert.peek().value_or("");
  EXPECT_EQ(m.flash(), "Saved saved set.nzb.");
  EXPECT_FALSE(m.alert.peek());
  std::ifstream written(to);
  const std::string text(std::istreambuf_iterator<char>(written), {});
  EXPECT_NE(text.find("<nzb"), std::string::npos) << text;
  EXPECT_NE(text.find("</nzb>"), std::string::npos) << text;

  struct Case {
    const char* what;
    SetRow set;
    std::string to;
  };
  for (const auto& c : std::vector<Case>{{"a set the library does not hold", SetRow{}, scratch.file("none.nzb")},
                                         {"a folder that is not there", set, scratch.file("nowhere/x.nzb")}}) {
    m.alert.set(std::nullopt);
    EXPECT_FALSE(run(m.saveNZB(c.set, c.to))) << c.what;
    EXPECT_EQ(m.alert.peek().value_or("").rfind("The NZB file could not be saved. ", 0), 0u) << c.what;
    EXPECT_GT(m.alert.peek().value_or("").size(), std::string("The NZB file could not be saved. ").size()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(c.to)) << c.what;
  }
  // Without an engine nothing is written and nothing is said.
  run(m.shutdown(true));
  m.alert.set(std::nullopt);
  EXPECT_FALSE(run(m.saveNZB(set, scratch.file("later.nzb"))));
  EXPECT_FALSE(m.alert.peek());
  EXPECT_FALSE(std::filesystem::exists(scratch.file("later.nzb")));
}

// The NZB of a set downloaded from the headers before, by whichever road it comes (handed
// over by a later launch, opened from the file manager, chosen with Open NZB…), is asked
// about with the one question, and nothing is added before the answer; Download again adds
// the second copy. Return on a set that came by its NZB before asks the same question.
TEST_F(AppNZBTest, WhatWasDownloadedBeforeIsAskedAboutOnEveryRoad) {
  auto& m = listShown("alt.binaries.again", 3, true);
  const auto set = setAt(0);
  const auto byNZB = setAt(1);
  const auto nzb = scratch.file("again.nzb");
  ASSERT_TRUE(run(m.saveNZB(set, nzb))) << m.alert.peek().value_or("");
  const auto first = run(m.downloadSet(set));
  ASSERT_TRUE(first) << m.alert.peek().value_or("");
  const auto title = downloadTitles().at(0);
  const DownloadAgainQuestion asked{"Download it again?",
                                    "\u201C" + title + "\u201D was downloaded before. A second copy would be saved beside "
                                                       "the first."};
  const auto session = AppSession::make(model, scratch.file("Sample Server"), [this] {
    return AppModel::make(loop.runtime(), settings, nullptr, credentials, PartnerList{});
  });
  m.asker.chooseNZBFiles = [nzb]() -> Task<std::vector<std::string>> { co_return std::vector<std::string>{nzb}; };
  struct Road {
    const char* what;
    std::function<void()> open;
  };
  const std::vector<Road> roads{
      {"handed over by a later launch", [&] { run(session->openFromOutside({nzb})); }},
      {"opened from the file manager", [&] { run(m.openNZBs({"file://" + nzb})); }},
      {"chosen with Open NZB\u2026",
       [&] {
         m.chooseNZB();
         loop.until([&] { return !m.duplicateNZBs().empty() || m.sidebar() == SidebarItem::downloads(); },
                    "the chosen file to be read");
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.what);
    run(m.select(SidebarItem::home(), false));
    road.open();
    EXPECT_EQ(m.downloadAgainQuestion(), asked);
    EXPECT_EQ(m.duplicateNZBs(), (std::vector<PendingNZB>{{nzb, title}}));
    EXPECT_FALSE(m.flash());
    EXPECT_EQ(downloadTitles().size(), 1u) << "nothing added before the answer";
    m.cancelDuplicateNZB();
    EXPECT_EQ(m.downloadAgainQuestion(), std::nullopt);
  }
  run(session->openFromOutside({nzb}));
  const auto again = run(m.confirmDuplicateNZB());
  ASSERT_TRUE(again) << m.alert.peek().value_or("");
  EXPECT_EQ(downloadTitles().size(), 2u);

  // The other way round: a set whose NZB was downloaded before, asked for again.
  const auto otherNZB = scratch.file("other.nzb");
  ASSERT_TRUE(run(m.saveNZB(byNZB, otherNZB))) << m.alert.peek().value_or("");
  const auto imported = run(m.importNZB(otherNZB, false));
  ASSERT_TRUE(imported) << m.alert.peek().value_or("");
  const auto finished = run(engine().waitForDownload(*imported));
  EXPECT_EQ(finished.state, DownloadState::doneDamaged) << finished.message.value_or("");
  EXPECT_EQ(run(m.downloadSet(byNZB)), std::nullopt);
  ASSERT_TRUE(m.pendingRedownload.peek());
  EXPECT_EQ(m.pendingRedownload.peek()->sets, std::vector<std::int64_t>{byNZB.id});
  EXPECT_EQ(m.downloadAgainQuestion(),
            (DownloadAgainQuestion{"Download it again?", AppModel::duplicateNZBQuestion(m.pendingRedownload.peek()->title)}));
  EXPECT_EQ(downloadTitles().size(), 3u) << "nothing added before the answer";
}

// A copy's folder takes the number its files carry. The first copy of a split 7z archive
// unpacks into "holiday"; a removed copy left its files whole beside it ("holiday.7z (2).001"
// and ".002", no folder); the next copy's files are all (3), and so is its folder: never
// "holiday (2)", which would stand beside the removed copy's files as if it were theirs.
TEST_F(AppNZBTest, ACopyUnpacksIntoAFolderOfItsOwnFilesNumber) {
  namespace fs = std::filesystem;
  auto& m = started();
  // The archive: one file, stored, in two volumes.
  const fs::path work = scratch.file("archive");
  fs::create_directories(work);
  std::string notes(150'000, '\0');
  for (std::size_t i = 0; i < notes.size(); ++i) notes[i] = static_cast<char>((i * 2654435761u) >> 13);
  plimsa::test::putFile((work / "notes.bin").string(), notes);
  ASSERT_EQ(plimsa::test::runProcess({"/usr/bin/7zz", "a", "-bd", "-y", "-mx0", "-v100k", (work / "holiday.7z").string(),
                                      (work / "notes.bin").string()},
                                     {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"}, scratch.file("7z.log")),
            0)
      << plimsa::test::fileText(scratch.file("7z.log"));
  const std::vector<std::string> volumes{"holiday.7z.001", "holiday.7z.002"};
  std::vector<testsupport::NZBFixtures::File> files;
  for (const auto& name : volumes) {
    const std::string bytes = plimsa::test::fileText((work / name).string());
    ASSERT_FALSE(bytes.empty()) << name;
    const testsupport::Bytes data(bytes.begin(), bytes.end());
    const auto bodies = testsupport::YEncEncoder::encode(data, name, 40'000, 128);
    std::map<std::int64_t, std::string> parts;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      const auto id = name + "." + std::to_string(i + 1) + "@copies.invalid";
      news.addArticle(id, bodies[i]);
      parts[static_cast<std::int64_t>(i + 1)] = id;
    }
    files.push_back(testsupport::NZBFixtures::file(name, parts, std::nullopt, 40'000, "alt.binaries.test"));
  }
  const std::string nzb = scratch.file("holiday.nzb");
  plimsa::test::putFile(nzb, testsupport::NZBFixtures::xml("holiday", std::nullopt, files, true, false));

  // Where a download of the NZB puts its files, and what one copy came to.
  const auto download = [&](bool again) {
    const auto id = run(m.importNZB(nzb, again));
    if (!id) throw std::runtime_error("not added: " + m.alert.peek().value_or(""));
    return run(engine().waitForPostProcessing(*id));
  };
  const DownloadRow first = download(false);
  ASSERT_EQ(first.stage, PostStage::finished) << first.stageMessage.value_or("");
  EXPECT_EQ(first.stageMessage, "Unpacked into \u201Choliday\u201D.");
  const auto firstFiles = run(engine().downloadFiles(first.id));
  ASSERT_EQ(firstFiles.size(), 2u);
  ASSERT_TRUE(firstFiles[0].finalPath);
  const fs::path folder = fs::path(*firstFiles[0].finalPath).parent_path();
  EXPECT_TRUE(plimsa::test::fileText((folder / "holiday" / "notes.bin").string()) == notes) << "holiday/notes.bin";

  // The removed copy's files, whole, and no folder of theirs.
  for (const auto& name : volumes) {
    const std::string copied = name.substr(0, name.size() - 4) + " (2)" + name.substr(name.size() - 4);
    fs::copy_file(work / name, folder / copied);
  }

  const DownloadRow next = download(true);
  ASSERT_EQ(next.stage, PostStage::finished) << next.stageMessage.value_or("");
  std::vector<std::string> names;
  for (const auto& file : run(engine().downloadFiles(next.id))) {
    ASSERT_TRUE(file.finalPath) << file.name;
    names.push_back(fs::path(*file.finalPath).filename().string());
    const std::string posted = plimsa::test::fileText((work / file.name).string());
    EXPECT_TRUE(plimsa::test::fileText(*file.finalPath) == posted) << *file.finalPath;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"holiday.7z (3).001", "holiday.7z (3).002"}));
  EXPECT_EQ(next.stageMessage, "Unpacked into \u201Choliday (3)\u201D.");
  EXPECT_TRUE(plimsa::test::fileText((folder / "holiday (3)" / "notes.bin").string()) == notes) << "holiday (3)/notes.bin";
  EXPECT_FALSE(plimsa::test::present((folder / "holiday (2)").string())) << "no folder beside the removed copy's files";
  for (const auto& name : {"holiday.7z (2).001", "holiday.7z (2).002"}) {
    EXPECT_TRUE(plimsa::test::present((folder / name).string())) << "the removed copy's files stay: " << name;
  }
}

TEST(AppNZBInside, AFileIsInsideTheSampleOnlyAtOrBelowItsFolder) {
  struct Case {
    const char* path;
    bool inside;
  };
  const std::string root = "/cache/veldrian/Sample Server";
  for (const auto& c : std::vector<Case>{{"/cache/veldrian/Sample Server", true},
                                         {"/cache/veldrian/Sample Server/", true},
                                         {"/cache/veldrian/Sample Server/a/b.nzb", true},
                                         {"/cache/veldrian/Sample Server/../x.nzb", false},
                                         {"/cache/veldrian/Sample Server2/x.nzb", false},
                                         {"/cache/veldrian/Sample Serve", false},
                                         {"/cache/veldrian/./Sample Server/x.nzb", true}}) {
    EXPECT_EQ(AppModel::insideFolder(c.path, root), c.inside) << c.path;
  }
}

TEST(AppNZBInside, OnlyLocalPathsAndFileURLsAreOpened) {
  struct Case {
    std::string given;
    std::optional<std::string> path;
  };
  using namespace std::string_literals;
  for (const auto& c : std::vector<Case>{{"/home/me/a.nzb", "/home/me/a.nzb"},
                                         {"/home/me/a\0b.nzb"s, std::nullopt},
                                         {"file:///home/me/My%20Files/b.nzb", "/home/me/My Files/b.nzb"},
                                         {"file://localhost/tmp/c.nzb", "/tmp/c.nzb"},
                                         {"file://otherhost/tmp/c.nzb", std::nullopt},
                                         {"https://example.invalid/d.nzb", std::nullopt},
                                         {"relative/e.nzb", std::nullopt},
                                         {"file:///a%00b.nzb", std::nullopt},
                                         {"file:///a%2", "/a%2"}}) {
    EXPECT_EQ(AppModel::localPathOf(c.given), c.path) << c.given;
  }
}

}  // namespace
}  // namespace plimsa::ui::test
