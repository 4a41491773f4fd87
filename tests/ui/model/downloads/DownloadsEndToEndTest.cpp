// The downloads model over a real engine and the built-in news server on loopback: a
// download paused and resumed through the model's actions, finished, found in Saved and
// moved to a freedesktop Trash; and a combine stopped in the middle of its move.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "core/engine/EngineKit.h"
#include "core/platform/Trash.h"
#include "support/FileText.h"
#include "support/WaitUntil.h"
#include "ui/model/PostedNZB.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/downloads/EngineDownloads.h"

namespace plimsa::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DownloadsEndToEndTest : public plimsa::test::EngineTest {
 protected:
  std::string trashFolder = scratch.file("share/Trash");
  std::shared_ptr<DownloadsModel> model;
  std::vector<std::string> said;
  std::vector<std::string> warned;
  // The combine's first move waits here once it has begun.
  std::atomic<bool> moveBegun{false};
  std::promise<void> letMoveGo;
  std::shared_future<void> moveMayGo = letMoveGo.get_future().share();
  std::atomic<bool> moveWaitedTooLong{false};
  bool released = false;

  void releaseMove() {
    if (!std::exchange(released, true)) letMoveGo.set_value();
  }

  void SetUp() override {
    EngineTest::SetUp();
    fs::create_directories(fs::path(trashFolder).parent_path());
    auto c = config({plimsa::test::newsServer("main", news.port())});
    c.testTrash = Trash(trashFolder).action();
    c.testCombineFault = [this](const CombineFault& fault) {
      if (fault.kind != CombineFault::Kind::beforeMove || fault.value != 0) return;
      moveBegun = true;
      if (moveMayGo.wait_for(plimsa::test::kTaskLimit) != std::future_status::ready) moveWaitedTooLong = true;
    };
    start(std::move(c));
    model = DownloadsModel::make(context.get_executor());
    model->say = [this](const std::string& text) { said.push_back(text); };
    model->warn = [this](const std::string& text) { warned.push_back(text); };
    model->attach(EngineDownloads::of(engine));
  }

  void TearDown() override {
    releaseMove();
    model->attach(nullptr);
    model.reset();
    EngineTest::TearDown();
  }

  // Posts a file of `size` bytes to the news server and imports an NZB of it, started.
  std::int64_t downloadOf(const std::string& name, std::size_t size) {
    const auto path = test::postedNZB(news, scratch.path(), name, size);
    return run(engine->importNZB(path, downloadsFolder, PostOptions{}, false, true)).downloadID;
  }

  // The engine again, with `c` and the test's Trash.
  void restart(EngineConfig c) {
    model->attach(nullptr);
    run(engine->shutdown(true));
    engine.reset();
    c.testTrash = Trash(trashFolder).action();
    start(std::move(c));
    model->attach(EngineDownloads::of(engine));
  }

  // The names under `folder`, relative to it, with the size of each file, in order.
  static std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const auto name = fs::relative(entry.path(), folder).string();
      names.push_back(entry.is_regular_file() ? name + " " + std::to_string(entry.file_size()) : name + "/");
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::optional<DownloadState> stateOf(std::int64_t id) {
    const auto row = model->row(id);
    return row ? std::optional(row->state) : std::nullopt;
  }

  bool until(const std::function<bool()>& done, std::string_view what) {
    return plimsa::test::runUntil(context, done, what);
  }

  void perform(DownloadAction action, std::int64_t id, DownloadsPlace place = DownloadsPlace::downloads) {
    (place == DownloadsPlace::downloads ? model->selection : model->savedSelection).set({id});
    run(model->perform(action, place));
  }
};

TEST_F(DownloadsEndToEndTest, DownloadPauseResumeFinishSavedAndTrash) {
  news.setBodyDelay(60);
  const auto id = downloadOf("movie.bin", 40000);
  ASSERT_TRUE(until([&] { return stateOf(id) == DownloadState::running; }, "the download to run in the list"));
  EXPECT_TRUE(model->isEnabled(DownloadAction::pause, DownloadsPlace::downloads, DownloadsModel::Ids{id}));

  perform(DownloadAction::pause, id);
  EXPECT_EQ(stateOf(id), DownloadState::paused) << "the action refreshed the list";
  EXPECT_TRUE(model->speeds().empty());

  news.setBodyDelay(0);
  newsClock->advance(61s);  // lets the held answers go, to connections that are closed
  perform(DownloadAction::resume, id);
  ASSERT_TRUE(until([&] { return stateOf(id) == DownloadState::done; }, "the download to finish in the list"));

  run(model->refreshSaved());
  const auto saved = model->savedRow(id);
  ASSERT_TRUE(saved);
  ASSERT_TRUE(saved->place);
  EXPECT_TRUE(model->missing().empty());
  const auto files = run(model->files(id));
  ASSERT_EQ(files.size(), 1u);
  ASSERT_TRUE(files[0].finalPath);
  EXPECT_EQ(plimsa::test::fileText(*files[0].finalPath).size(), 40000u);

  perform(DownloadAction::moveToTrash, id, DownloadsPlace::saved);
  ASSERT_TRUE(model->pendingTrash.get());
  EXPECT_EQ(model->pendingTrash.get()->title, "Move the files of \u201Cmovie.bin\u201D to the Trash?");
  const auto report = run(model->confirmTrash(*model->pendingTrash.get()));
  EXPECT_GE(report.trashed, 1);
  EXPECT_TRUE(warned.empty()) << warned.front();
  EXPECT_FALSE(fs::exists(*files[0].finalPath));
  std::size_t infos = 0;
  for (const auto& entry : fs::directory_iterator(trashFolder + "/info")) {
    EXPECT_EQ(entry.path().extension(), ".trashinfo");
    EXPECT_EQ(plimsa::test::fileText(entry.path()).rfind("[Trash Info]\nPath=", 0), 0u);
    ++infos;
  }
  EXPECT_GE(infos, 1u);
  EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(trashFolder + "/files"),
                                                   fs::directory_iterator())),
            infos);
  EXPECT_FALSE(model->savedRow(id)) << "gone from Saved";
  EXPECT_FALSE(model->row(id)) << "and from Downloads";
}

// A user name whose password the keyring does not hold (it could not be stored): a server
// that lets readers in without a login is tried without one, and one that asks for a login
// leaves the row waiting with the sentence that the password is missing from the keyring.
TEST_F(DownloadsEndToEndTest, AUserNameWithoutAPasswordIsTriedWithoutALogin) {
  restart(config({plimsa::test::newsServer("main", news.port(), "reader")}));

  const auto id = downloadOf("movie.bin", 30000);
  ASSERT_TRUE(until([&] { return stateOf(id) == DownloadState::done; }, "the download to finish in the list"));
  EXPECT_EQ(model->row(id)->message, std::nullopt);
  EXPECT_EQ(news.authAttempts(), 0);

  news.setAuth("reader", "secret");
  const auto other = downloadOf("other.bin", 30000);
  ASSERT_TRUE(until([&] { return stateOf(other) == DownloadState::waitingForDoor; }, "the download to wait"));
  EXPECT_EQ(model->row(other)->message,
            "The password for the news server Server main is missing from the keyring. Enter it in Settings, under "
            "Servers.");
  EXPECT_EQ(news.authAttempts(), 0);
}

// Move Files to Trash on a download with parts in flight takes effect the moment it is
// confirmed: the row says it is being removed and allows nothing more, the connections that
// wait for bodies close at once (with the drain a stop of a session otherwise allows), no
// further body is asked or written, and only then does the unfinished piece go to the
// Trash; the download's folder is left empty.
TEST_F(DownloadsEndToEndTest, MoveFilesToTrashStopsTheDownloadAtOnce) {
  auto c = config({plimsa::test::newsServer("main", news.port())});
  c.stopDrainSeconds = 600;
  c.nntp.readTimeout = 600;
  restart(std::move(c));
  news.holdBodies(2);
  const auto id = downloadOf("movie.bin", 60000);
  ASSERT_TRUE(until([&] { return news.bodiesHeld() >= 1 && model->row(id) && model->row(id)->bytesDone == 20000; },
                    "two parts to be written and the next ones to wait at the server"));
  const int asked = news.bodyRequestsArrived();

  model->askRemove(std::vector<std::int64_t>{id});
  ASSERT_TRUE(model->pendingRemove.get());
  ASSERT_TRUE(model->pendingRemove.get()->canTrash);
  bool removed = false;
  RemoveReport report;
  asio::co_spawn(
      context,
      [&, question = *model->pendingRemove.get()]() -> Task<void> {
        report = co_await model->confirmRemove(question, RemoveFiles::trash);
        removed = true;
      },
      asio::detached);
  ASSERT_TRUE(until([&] { return model->removing().count(id) == 1; }, "the row to say it is being removed"));
  EXPECT_EQ(model->removing(), DownloadsModel::Ids{id});
  for (const auto action : {DownloadAction::pause, DownloadAction::remove}) {
    EXPECT_FALSE(model->isEnabled(action, DownloadsPlace::downloads, DownloadsModel::Ids{id}));
  }
  const bool stoppedAtOnce = until([&] { return removed; }, "the removal to end while the bodies are held");
  news.releaseBodies();
  ASSERT_TRUE(stoppedAtOnce);
  ASSERT_TRUE(until([&] { return news.bodiesHeld() == 0; }, "the held requests to end"));

  EXPECT_EQ(report, (RemoveReport{1, 1, 0, 0, 0}));
  EXPECT_EQ(news.bodyRequestsArrived(), asked) << "no body was asked after the removal was confirmed";
  EXPECT_TRUE(model->removing().empty());
  EXPECT_FALSE(model->row(id));
  EXPECT_TRUE(warned.empty()) << warned.front();
  EXPECT_EQ(listing(downloadsFolder), (std::vector<std::string>{}));
  EXPECT_EQ(listing(trashFolder + "/files"), (std::vector<std::string>{"movie.bin.plimsa-part 60000"}));
  // The piece holds the two parts that came before the removal, whichever two they were, and
  // nothing of the others: each part's place is either that part or still empty.
  const auto piece = plimsa::test::fileText(trashFolder + "/files/movie.bin.plimsa-part");
  ASSERT_EQ(piece.size(), 60000u);
  std::vector<std::string> places;
  for (std::size_t part = 0; part < 6; ++part) {
    std::string whole(10000, '\0');
    for (std::size_t i = 0; i < whole.size(); ++i) {
      whole[i] = static_cast<char>((part * 10000 + i) * 13 + std::string("movie.bin").size());
    }
    const auto at = piece.substr(part * 10000, 10000);
    places.push_back(at == whole ? "part" : at == std::string(10000, '\0') ? "empty" : "mixed");
  }
  EXPECT_EQ(std::count(places.begin(), places.end(), "part"), 2);
  EXPECT_EQ(std::count(places.begin(), places.end(), "empty"), 4);
}

TEST_F(DownloadsEndToEndTest, ACombineStoppedMidMoveClosesItsRecordAndLeavesEachDownloadWhole) {
  const auto first = downloadOf("first.bin", 15000);
  const auto second = downloadOf("second.bin", 15000);
  ASSERT_TRUE(until([&] { return stateOf(first) == DownloadState::done && stateOf(second) == DownloadState::done; },
                    "both downloads to finish"));
  const auto inside = scratch.file("films");
  fs::create_directories(inside);

  model->startCombine({first, second});
  model->setCombineName("Both");
  model->setCombineInside(inside);
  ASSERT_TRUE(model->canCombine());
  model->runCombine();
  ASSERT_TRUE(until([&] { return moveBegun.load(); }, "the first move to begin"));
  EXPECT_TRUE(model->combine()->runs());
  model->stopCombine();
  releaseMove();
  ASSERT_TRUE(until([&] { return !model->combine(); }, "the stopped combine to close its record"));
  EXPECT_FALSE(moveWaitedTooLong);

  EXPECT_EQ(said, std::vector<std::string>{"Moved 1 of 2 downloads into \u201CBoth\u201D. The other one stays where it was."});
  // Each download's record names files that are there, whole: the first in the new folder,
  // the second where it was.
  for (const auto& [id, folder] : {std::pair{first, inside + "/Both"}, std::pair{second, downloadsFolder}}) {
    const auto files = run(model->files(id));
    ASSERT_EQ(files.size(), 1u);
    ASSERT_TRUE(files[0].finalPath);
    EXPECT_EQ(plimsa::test::fileText(*files[0].finalPath).size(), 15000u) << *files[0].finalPath;
    EXPECT_EQ(files[0].finalPath->rfind(folder, 0), 0u) << *files[0].finalPath;
  }
}

}  // namespace
}  // namespace plimsa::ui
