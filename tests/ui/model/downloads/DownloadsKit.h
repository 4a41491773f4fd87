// The downloads model's tests: a stand-in engine that answers from fields the test sets and
// writes down every call, a recording file manager, rows made in one line, and a fixture
// with the test's thread as the main executor and a manual clock for the speeds.
#pragma once

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/Clock.h"
#include "core/base/text/Decimal.h"
#include "core/base/concurrency/OneShot.h"
#include "core/base/PlimsaError.h"
#include "core/queue/Combiner.h"
#include "core/queue/DownloadRemoval.h"
#include "core/download/DownloadUpkeep.h"
#include "core/queue/FailureReport.h"
#include "core/queue/Relocator.h"
#include "core/queue/RepairSearch.h"
#include "support/RunTask.h"
#include "support/WaitUntil.h"
#include "ui/model/downloads/DownloadsEngine.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/downloads/FileManager.h"

namespace plimsa::ui::test {

inline std::string words(std::string_view name, const std::vector<std::int64_t>& ids) {
  std::string text(name);
  for (const auto id : ids) text += " " + decimal(id);
  return text;
}

class FakeEngine final : public DownloadsEngine {
 public:
  // The live feed: the test pushes lists.
  AsyncQueue<DownloadList> feed;
  // downloadList's answer (read after `listCommit` commits), and download(id)'s, which also
  // looks at `elsewhere`.
  std::vector<DownloadRow> list;
  std::uint64_t listCommit = 0;
  // When set, downloadList waits for it before it answers.
  std::optional<OneShot<void>> listGate;
  std::vector<DownloadRow> elsewhere;
  bool listFails = false;
  int listReads = 0;
  std::map<std::int64_t, std::vector<DownloadFileRow>> filesOf;
  std::map<std::int64_t, FailureReport> reports;
  std::vector<SavedRow> savedRows;
  bool savedFails = false;
  // While set, savedList waits for it.
  std::optional<OneShot<void>> savedGate;
  int savedLoads = 0;
  RemoveReport removeReport;
  RemoveReport clearFailedReport;
  // clearFromList clears this many at most (all when none).
  std::optional<std::int64_t> clearable;
  std::int64_t finishedCleared = 0;
  std::int64_t savedCount = 0;
  std::int64_t savedForgotten = 0;
  std::optional<RelocationPreview> plan;  // none: relocatePlan throws
  std::int64_t relocated = 0;
  std::optional<std::string> relocateError;
  // The combine, when set; otherwise a report of every file.
  std::function<Task<CombineReport>(std::vector<std::int64_t>, CombineProgress, CancelToken)> onCombine;
  // Every call but the reads of the lists, in order.
  std::vector<std::string> calls;

  AsyncQueue<DownloadList> downloads(CancelToken) override { return feed; }
  Task<DownloadList> downloadList() override {
    ++listReads;
    if (listGate) co_await listGate->wait();
    if (listFails) throw PlimsaError::invalid("The list could not be read.");
    co_return DownloadList{list, listCommit};
  }
  Task<std::optional<DownloadRow>> download(std::int64_t id) override {
    for (const auto* rows : {&list, &elsewhere}) {
      for (const auto& row : *rows) {
        if (row.id == id) co_return row;
      }
    }
    co_return std::nullopt;
  }
  Task<std::vector<DownloadFileRow>> downloadFiles(std::int64_t id) override { co_return filesOf[id]; }
  Task<FailureReport> failures(std::int64_t id) override {
    calls.push_back(words("failures", {id}));
    co_return reports[id];
  }
  Task<void> pause(std::int64_t id) override { co_return note("pause", {id}); }
  Task<void> cancel(std::int64_t id) override { co_return note("cancel", {id}); }
  Task<void> resume(std::int64_t id) override { co_return note("resume", {id}); }
  Task<void> stopPostProcessing(std::int64_t id) override { co_return note("stop", {id}); }
  Task<void> retryPostProcessing(std::int64_t id, std::optional<PostOptions>) override {
    co_return note("check", {id});
  }
  Task<void> setArchivePassword(std::int64_t id, std::string password) override {
    calls.push_back(words("password", {id}) + " " + password);
    co_return;
  }
  Task<std::int64_t> retryFailed(std::int64_t id) override {
    note("retryFailed", {id});
    co_return 3;
  }
  Task<RepairSearch> findRepairFiles(std::int64_t id) override {
    note("findRepair", {id});
    co_return RepairSearch{.outcome = RepairSearch::Outcome::found, .files = {71, 72}};
  }
  Task<std::int64_t> addRepairFiles(std::int64_t id, std::vector<std::int64_t> files, PostOptions) override {
    calls.push_back(words("addRepair", {id}) + " files" + words("", files));
    co_return static_cast<std::int64_t>(files.size());
  }
  Task<void> moveInQueue(std::vector<std::int64_t> ids, bool toFront) override {
    co_return note(toFront ? "toFront" : "toBack", ids);
  }
  Task<bool> finishWithWhatArrived(std::int64_t id) override {
    note("finishWithWhatArrived", {id});
    co_return true;
  }
  Task<bool> runTool(DownloadTool tool, std::int64_t id) override {
    const char* name = tool == DownloadTool::unpack ? "unpack" : (tool == DownloadTool::join ? "join" : "repair");
    note(name, {id});
    co_return true;
  }
  Task<std::vector<SavedRow>> savedList(std::int64_t) override {
    ++savedLoads;
    if (savedGate) co_await savedGate->wait();
    if (savedFails) throw PlimsaError::invalid("The saved list could not be read.");
    co_return savedRows;
  }
  Task<RemoveReport> removeDownloads(std::vector<std::int64_t> ids, RemoveFiles files) override {
    note(files == RemoveFiles::trash ? "removeTrash" : "removeKeep", ids);
    auto report = removeReport;
    report.removed = static_cast<std::int64_t>(ids.size());
    co_return report;
  }
  Task<std::int64_t> clearFromList(std::vector<std::int64_t> ids) override {
    note("clear", ids);
    const auto all = static_cast<std::int64_t>(ids.size());
    co_return clearable ? std::min(*clearable, all) : all;
  }
  Task<std::int64_t> clearFinished() override {
    note("clearFinished", {});
    co_return finishedCleared;
  }
  Task<RemoveReport> clearFailed() override {
    note("clearFailed", {});
    co_return clearFailedReport;
  }
  Task<std::int64_t> clearSavedCount() override { co_return savedCount; }
  Task<std::int64_t> clearSaved() override {
    note("clearSaved", {});
    co_return savedForgotten;
  }
  Task<RelocationPreview> relocatePlan(std::int64_t id, std::string) override {
    note("relocatePlan", {id});
    if (!plan) throw PlimsaError::invalid("That is not a folder.");
    co_return *plan;
  }
  Task<std::int64_t> relocate(std::int64_t id, std::string) override {
    note("relocate", {id});
    if (relocateError) throw PlimsaError::invalid(*relocateError);
    co_return relocated;
  }
  Task<CombineReport> combine(std::vector<std::int64_t> ids, std::string name, std::string inside,
                              CombineProgress progress, CancelToken token) override {
    note("combine", ids);
    if (onCombine) co_return co_await onCombine(std::move(ids), std::move(progress), token);
    co_return CombineReport{.folder = inside + "/" + name,
                            .moved = 1,
                            .downloads = static_cast<std::int64_t>(ids.size()),
                            .asked = static_cast<std::int64_t>(ids.size())};
  }

 private:
  void note(std::string_view name, const std::vector<std::int64_t>& ids) { calls.push_back(words(name, ids)); }
};

class RecordingFileManager final : public FileManager {
 public:
  std::vector<std::vector<std::string>> shown;
  std::vector<std::string> opened;
  void showItems(const std::vector<std::string>& paths, Unshown unshown) override {
    shown.push_back(paths);
    lastUnshown = std::move(unshown);
  }
  void openFolder(const std::string& folder, Unshown unshown) override {
    opened.push_back(folder);
    lastUnshown = std::move(unshown);
  }
  // What the model asked to be told when nothing could show the folder.
  Unshown lastUnshown;
};

// A row of the downloads list with the fields a test names.
inline DownloadRow download(std::int64_t id, DownloadState state, std::string title = "") {
  DownloadRow row;
  row.id = id;
  row.state = state;
  row.title = title.empty() ? "Download " + decimal(id) : std::move(title);
  row.createdAt = 1700000000 + id;
  row.queueKey = id;
  row.destination = "/downloads";
  return row;
}

inline DownloadRow finished(std::int64_t id, PostStage stage = PostStage::finished, std::int64_t damaged = 0) {
  auto row = download(id, damaged > 0 ? DownloadState::doneDamaged : DownloadState::done);
  row.stage = stage;
  row.filesDone = 2;
  row.filesDamaged = damaged;
  return row;
}

inline SavedRow savedRow(std::int64_t id, std::string title, std::optional<std::string> place = std::nullopt) {
  SavedRow row;
  row.id = id;
  row.title = std::move(title);
  row.place = std::move(place);
  row.stage = PostStage::finished;
  row.destination = "/downloads";
  return row;
}

class DownloadsModelTest : public ::testing::Test {
 protected:
  asio::io_context main;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::shared_ptr<DownloadsModel> model = DownloadsModel::make(main.get_executor(), clock);
  std::vector<std::string> said;
  std::vector<std::string> warned;

  void SetUp() override {
    model->say = [this](const std::string& text) { said.push_back(text); };
    model->warn = [this](const std::string& text) { warned.push_back(text); };
  }

  template <class T>
  T run(Task<T> task) {
    return plimsa::test::runTask(main, std::move(task));
  }

  // Runs what the model posted and is ready now.
  void settle() {
    main.restart();
    main.poll();
  }

  // Attached to the stand-in engine, with the feed task waiting for its first list.
  void attach() {
    model->attach(engine);
    settle();
  }

  // The list as if the engine's feed had delivered it now, and the Saved list loads it
  // started, when it started any, run to their end.
  void arrive(std::vector<DownloadRow> rows) {
    model->apply(std::move(rows), clock->now());
    settle();
    loadsEnd();
  }

  void loadsEnd() {
    ASSERT_TRUE(plimsa::test::runUntil(main, [&] { return !model->savedLoading(); }, "the Saved list loads to end"));
  }

  // The Saved list loaded once from the stand-in engine.
  void loadSaved() { run(model->refreshSaved()); }
};

}  // namespace plimsa::ui::test
