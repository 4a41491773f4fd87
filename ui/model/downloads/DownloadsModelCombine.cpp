// Combining downloads into one new folder: the sheet's draft, the name the folder will
// really get, and the move, whose progress comes from the engine's threads.
#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>

#include "core/base/concurrency/OneShot.h"
#include "core/queue/Combiner.h"
#include "core/net/PlimsaMessage.h"
#include "ui/model/downloads/DownloadWords.h"
#include "ui/model/downloads/DownloadsEngine.h"
#include "ui/model/downloads/DownloadsModel.h"

namespace plimsa::ui {
namespace {

// The name as typed without spaces and tabs at its ends (line breaks stay: the folder-name
// rule removes them, and the sheet then says so).
std::string_view trimmed(std::string_view name) {
  const auto first = name.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = name.find_last_not_of(" \t");
  return name.substr(first, last - first + 1);
}

}  // namespace

struct DownloadsModel::CombineRun {
  CancelSource stop;
  // Settled once the move has ended and the lists were read again, however it ended.
  OneShot<void> ended;
};

namespace {

struct CombineEnded {
  OneShot<void> ended;
  ~CombineEnded() { ended.settle(); }
};

}  // namespace

void DownloadsModel::startCombine(std::vector<std::int64_t> ids) {
  if (ids.empty()) return;
  if (const auto& draft = combine_.peek(); draft && draft->runs()) return;
  std::string title;
  std::string destination;
  bool named = false;
  for (const auto& listed : rows_.peek()) {
    if (listed.id == ids.front()) {
      title = listed.title;
      destination = listed.destination;
      named = true;
      break;
    }
  }
  if (!named) {
    for (const auto& listed : saved_.peek()) {
      if (listed.id == ids.front()) {
        title = listed.title;
        destination = listed.destination;
        break;
      }
    }
  }
  CombineDraft draft;
  draft.ids = std::move(ids);
  draft.name = std::move(title);
  if (!destination.empty()) draft.inside = std::move(destination);
  combine_.set(std::move(draft));
}

std::optional<std::string> DownloadsModel::combineCorrection() const {
  const auto& draft = combine_.get();
  if (!draft) return std::nullopt;
  const auto typed = trimmed(draft->name);
  if (typed.empty()) return std::nullopt;
  // The name the engine's combine will give the folder.
  const auto made = Combiner::folderName(draft->name);
  if (made == typed) return std::nullopt;
  return DownloadWords::combineCorrected(made);
}

bool DownloadsModel::canCombine() const {
  const auto& draft = combine_.get();
  return draft && !draft->runs() && draft->inside && !trimmed(draft->name).empty();
}

void DownloadsModel::runCombine() {
  if (!engine_ || !combine_.peek() || !canCombine()) return;
  auto draft = *combine_.peek();
  draft.moved = 0;
  combine_.set(draft);
  combineTask_ = std::make_shared<CombineRun>();
  spawn(combineTask(weak_from_this(), engine_, std::move(draft), combineTask_->stop.token()));
}

Task<void> DownloadsModel::combineTask(std::weak_ptr<DownloadsModel> weak, std::shared_ptr<DownloadsEngine> engine,
                                       CombineDraft draft, CancelToken token) {
  asio::any_io_executor main;
  std::shared_ptr<CombineRun> run;
  if (const auto model = weak.lock()) {
    main = model->executor();
    run = model->combineTask_;
  } else {
    co_return;
  }
  const CombineEnded ends{run->ended};
  // The engine reports from its own threads: each report is posted to the main executor
  // and lands only while this move's record is still open.
  auto progress = [main, weak, run = std::weak_ptr<CombineRun>(run)](std::int64_t moved, std::int64_t total) {
    asio::post(main, [weak, run, moved, total] {
      const auto model = weak.lock();
      const auto current = run.lock();
      if (!model || !current || model->combineTask_ != current) return;
      const auto& open = model->combine_.peek();
      if (!open || !open->runs()) return;
      auto updated = *open;
      updated.moved = moved;
      updated.total = total;
      model->combine_.set(std::move(updated));
    });
  };
  run.reset();
  std::optional<CombineReport> report;
  std::exception_ptr error;
  try {
    report = co_await engine->combine(draft.ids, draft.name, draft.inside.value_or(""), std::move(progress), token);
  } catch (...) {
    error = std::current_exception();
  }
  const auto model = weak.lock();
  if (!model) co_return;
  if (report) {
    if (model->say) model->say(DownloadWords::combineResult(*report));
  } else if (model->warn) {
    model->warn(plimsaMessage(error));
  }
  model->combine_.set(std::nullopt);
  model->combineTask_.reset();
  co_await model->refreshLists();
}

Task<void> DownloadsModel::waitForCombine() {
  if (!combineTask_) co_return;
  const auto ended = combineTask_->ended;
  co_await ended.wait();
}

void DownloadsModel::stopCombine() {
  if (combineTask_) combineTask_->stop.cancel();
}

void DownloadsModel::cancelCombine() {
  if (const auto& draft = combine_.peek(); draft && !draft->runs()) combine_.set(std::nullopt);
}

}  // namespace plimsa::ui
