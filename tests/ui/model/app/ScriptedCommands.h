// ScriptedCommands: the commands' engine operations with answers a test writes, for what a
// real engine cannot easily give (100,000 sets, a failure at the third chunk, a set of
// 2,500 files). Every operation not scripted goes to the real engine's own source, and every
// call is counted.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/model/app/CommandSource.h"

namespace plimsa::ui::test {

// Puts a thin layer between the model and its real command source: each operation first adds one
// to its named count, then runs the script's function if one is set, and otherwise forwards its
// arguments to the real source. The script is held by shared pointer, by the test and by the
// sources made over the model's engines, so the test can change answers and read counts while the
// model runs. An empty function means "use the real engine". A function must not be replaced while
// a call of it is suspended, because a coroutine lambda reads its captures from the closure stored
// here.
struct CommandScript {
  std::function<Task<std::optional<SetRow>>(std::int64_t)> set;
  std::function<Task<std::vector<FileRow>>(std::int64_t, std::int64_t, std::int64_t)> files;
  std::function<Task<GoneCount>(std::vector<std::int64_t>)> goneCount;
  std::function<Task<std::map<std::int64_t, DownloadState>>(std::vector<std::int64_t>)> downloadStates;
  std::function<Task<std::int64_t>(std::vector<std::int64_t>, std::vector<std::int64_t>)> enqueue;
  // Calls of every operation, by name.
  std::map<std::string, int> calls;
};

class ScriptedCommands final : public CommandSource {
 public:
  ScriptedCommands(std::shared_ptr<CommandSource> real, std::shared_ptr<CommandScript> script)
      : real_(std::move(real)), script_(std::move(script)) {}

  Task<std::optional<SetRow>> set(std::int64_t id) override {
    // Counting comes before the answer, so a call that then throws is counted as well.
    ++script_->calls["set"];
    if (script_->set) co_return co_await script_->set(id);
    co_return co_await real_->set(id);
  }
  Task<std::optional<FileRow>> file(std::int64_t id) override {
    ++script_->calls["file"];
    co_return co_await real_->file(id);
  }
  Task<std::vector<FileRow>> files(std::int64_t set, std::int64_t offset, std::int64_t limit) override {
    ++script_->calls["files"];
    if (script_->files) co_return co_await script_->files(set, offset, limit);
    co_return co_await real_->files(set, offset, limit);
  }
  Task<GoneCount> goneCount(std::vector<std::int64_t> sets) override {
    ++script_->calls["goneCount"];
    if (script_->goneCount) co_return co_await script_->goneCount(std::move(sets));
    co_return co_await real_->goneCount(std::move(sets));
  }
  Task<std::map<std::int64_t, DownloadState>> downloadStates(std::vector<std::int64_t> sets) override {
    ++script_->calls["downloadStates"];
    if (script_->downloadStates) co_return co_await script_->downloadStates(std::move(sets));
    co_return co_await real_->downloadStates(std::move(sets));
  }
  Task<std::int64_t> enqueue(std::vector<std::int64_t> sets, std::vector<std::int64_t> files, std::string to,
                             PostOptions options) override {
    ++script_->calls["enqueue"];
    // A scripted enqueue sees only the sets and the files; the folder and the options are dropped,
    // so a script cannot check them.
    if (script_->enqueue) co_return co_await script_->enqueue(std::move(sets), std::move(files));
    co_return co_await real_->enqueue(std::move(sets), std::move(files), std::move(to), options);
  }
  Task<NZBImportResult> importNZB(std::string at, std::string to, PostOptions options, bool allowDuplicate) override {
    ++script_->calls["importNZB"];
    co_return co_await real_->importNZB(std::move(at), std::move(to), options, allowDuplicate);
  }
  Task<void> exportNZB(std::int64_t set, std::string to) override {
    ++script_->calls["exportNZB"];
    co_await real_->exportNZB(set, std::move(to));
  }
  Task<std::string> saveFile(ArticleBinary binary, std::string folder) override {
    ++script_->calls["saveFile"];
    co_return co_await real_->saveFile(std::move(binary), std::move(folder));
  }
  // Answered straight from the real source and not counted: an empty `calls` does not show that
  // this limit was not read.
  std::int64_t previewMaxBytes() const override { return real_->previewMaxBytes(); }

 private:
  std::shared_ptr<CommandSource> real_;
  std::shared_ptr<CommandScript> script_;
};

// Hands the model scripted sources over its engines; the script, for the test to fill.
inline std::shared_ptr<CommandScript> scriptCommands(AppModel& model) {
  auto script = std::make_shared<CommandScript>();
  // The lambda keeps the script by value, so its shared pointer stays valid after this function
  // returns. Another engine gets a new source over the same script, and the counts run on.
  model.commandsOf = [script](std::shared_ptr<Engine> engine) -> std::shared_ptr<CommandSource> {
    return std::make_shared<ScriptedCommands>(CommandSource::of(std::move(engine)), script);
  };
  return script;
}

}  // namespace plimsa::ui::test
