// The downloads model's state, its engine and the live feed of download lists.
#include "ui/model/downloads/DownloadsModel.h"

#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/base/PlimsaError.h"
#include "core/base/concurrency/Executors.h"
#include "core/queue/FailureReport.h"
#include "ui/model/downloads/DownloadWords.h"
#include "ui/model/downloads/DownloadsEngine.h"
#include "ui/model/downloads/RowStates.h"

namespace plimsa::ui {
namespace {

using RowStates::isBusy;
using RowStates::isFinished;

// Each list resumes here on the main executor; one that arrives after the task was
// cancelled, or after the model went away, is dropped.
Task<void> follow(std::weak_ptr<DownloadsModel> weak, std::shared_ptr<DownloadsEngine> engine,
                  std::shared_ptr<Clock> clock, CancelToken token) {
  try {
    auto stream = engine->downloads(token);
    while (auto list = co_await stream.pop(token)) {
      if (token.cancelled()) co_return;
      const auto model = weak.lock();
      if (!model) co_return;
      model->apply(std::move(*list), clock->now());
    }
  } catch (const Cancelled&) {
  } catch (const PlimsaError&) {
    // The engine had shut down: like a stream that ended, the last rows stay.
  }
}

Task<void> tellStopped(std::function<Task<void>()> told) { co_await told(); }

}  // namespace

struct DownloadsModel::Main {
  asio::any_io_executor executor;
  // Stops the feed task.
  std::optional<CancelSource> feed;
  // Stops the wait for the next speed to fall to nothing, and when it is due.
  std::optional<CancelSource> decay;
  std::optional<Time> decayAt;
  // The owner's pool for the file-system checks; none: the calling thread's offload pool.
  asio::any_io_executor files;
};

std::shared_ptr<DownloadsModel> DownloadsModel::make(const asio::any_io_executor& main, std::shared_ptr<Clock> clock,
                                                     const asio::any_io_executor* files) {
  return std::make_shared<DownloadsModel>(Private{}, main, std::move(clock), files);
}

DownloadsModel::DownloadsModel(Private, const asio::any_io_executor& main, std::shared_ptr<Clock> clock,
                               const asio::any_io_executor* files)
    : main_(new Main{main, std::nullopt, std::nullopt, std::nullopt, files ? *files : asio::any_io_executor()}),
      clock_(clock ? std::move(clock) : Clock::system()) {}

DownloadsModel::~DownloadsModel() {
  if (main_->feed) main_->feed->cancel();
  if (main_->decay) main_->decay->cancel();
}

// Always later, never inside the caller: Asio would start a task at once when the caller
// already runs on the main executor, and a task must not run into the middle of the
// operation that started it.
void DownloadsModel::spawn(Task<void> task) {
  asio::post(main_->executor, [executor = main_->executor, task = std::move(task)]() mutable {
    asio::co_spawn(executor, std::move(task), asio::detached);
  });
}

const asio::any_io_executor& DownloadsModel::executor() const noexcept { return main_->executor; }

asio::any_io_executor DownloadsModel::filesPool() const {
  return main_->files ? main_->files : Executors::current().offload();
}

void DownloadsModel::setSavedSearch(std::string text) {
  savedSearch_.set(std::move(text));
  const auto& chosen = savedSelection.peek();
  if (chosen.empty()) return;
  Ids shown;
  for (const auto& row : savedShown()) shown.insert(row.id);
  Ids kept;
  for (const auto id : chosen) {
    if (shown.count(id)) kept.insert(id);
  }
  if (kept.size() != chosen.size()) savedSelection.set(std::move(kept));
}

void DownloadsModel::setCombineName(std::string name) {
  const auto& draft = combine_.peek();
  if (!draft || draft->runs()) return;
  auto edited = *draft;
  edited.name = std::move(name);
  combine_.set(std::move(edited));
}

void DownloadsModel::setCombineInside(std::optional<std::string> folder) {
  const auto& draft = combine_.peek();
  if (!draft || draft->runs()) return;
  auto edited = *draft;
  edited.inside = std::move(folder);
  combine_.set(std::move(edited));
}

bool DownloadsModel::questionIsUp() const {
  return pendingRemove.get().has_value() || pendingClearFailed.get().has_value() ||
         pendingClearSaved.get().has_value() || pendingTrash.get().has_value() || pendingFind.get().has_value() ||
         pendingUnpack.get().has_value() || combine_.get().has_value() || failuresShown.get().has_value() ||
         passwordAsked.get().has_value();
}

void DownloadsModel::attach(std::shared_ptr<DownloadsEngine> engine) {
  if (auto& feed = main_->feed) {
    feed->cancel();
    feed.reset();
  }
  engine_ = std::move(engine);
  rows_.set({});
  sortedRows_.set({});
  selection.set({});
  waitingPlaces_.set({});
  saved_.set({});
  savedSelection.set({});
  missing_.set({});
  knownCleared_.clear();
  listCommit_ = 0;
  sortKeys_.clear();
  sortedOrder_.clear();
  meters_.clear();
  transferRate_.reset();
  measureSpeeds(clock_->now());
  savedLoaded_ = false;
  sortedBy_.reset();
  if (!engine_) return;
  CancelSource source;
  spawn(follow(weak_from_this(), engine_, clock_, source.token()));
  main_->feed = std::move(source);
}

void DownloadsModel::apply(DownloadList list, Time now) {
  if (list.commit < listCommit_) return;
  listCommit_ = list.commit;
  apply(std::move(list.rows), now);
}

void DownloadsModel::apply(std::vector<DownloadRow> list, Time now) {
  const auto& old = rows_.peek();
  // Where each row of the new list stood in the old one. Mostly the same downloads arrive
  // in the same places with some counts moved on: then no index by id is needed. Otherwise
  // the old rows are indexed by id, the first winning where an id repeats.
  const bool aligned = list.size() == old.size() &&
                       std::equal(list.begin(), list.end(), old.begin(),
                                  [](const DownloadRow& a, const DownloadRow& b) { return a.id == b.id; });
  std::vector<const DownloadRow*> previous(list.size(), nullptr);
  if (aligned) {
    for (std::size_t i = 0; i < list.size(); ++i) previous[i] = &old[i];
  } else {
    std::unordered_map<std::int64_t, const DownloadRow*> byID;
    byID.reserve(old.size());
    for (const auto& row : old) byID.emplace(row.id, &row);
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (const auto it = byID.find(list[i].id); it != byID.end()) previous[i] = it->second;
    }
  }

  // A download that stopped fetching: the owner looks at the gone marks again.
  if (onStoppedFetching) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto state = list[i].state;
      if (state == DownloadState::queued || state == DownloadState::running) continue;
      if (!previous[i] || previous[i]->state != state) {
        spawn(tellStopped(onStoppedFetching));
        break;
      }
    }
  }

  // Speeds: every running download's byte count is a reading of its meter.
  for (const auto& row : list) {
    if (row.state == DownloadState::running) {
      meters_[row.id].add(now, row.bytesDone);
    } else if (!meters_.empty()) {
      meters_.erase(row.id);
    }
  }

  // A cleared download that shows up again is announced once.
  if (!list.empty() && !knownCleared_.empty()) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (previous[i] || !knownCleared_.erase(list[i].id)) continue;
      if (say) say(DownloadWords::backInDownloads(list[i].title));
    }
  }

  // A download finished, or its post-processing moved on: the Saved list may have changed.
  bool finishedChange = false;
  for (std::size_t i = 0; i < list.size() && !finishedChange; ++i) {
    const auto& row = list[i];
    if (!isFinished(row.state)) continue;
    const auto* earlier = previous[i];
    finishedChange = !earlier || earlier->state != row.state || earlier->stage != row.stage ||
                     earlier->unpackFolder != row.unpackFolder ||
                     (!isBusy(row.stage) && earlier->stageMessage != row.stageMessage);
  }

  bool idsChanged = false;
  if (list.empty()) {
    idsChanged = !old.empty();
  } else {
    idsChanged = list.size() != old.size() ||
                 std::any_of(previous.begin(), previous.end(), [](const DownloadRow* row) { return row == nullptr; });
  }

  // In place, the rows that changed are swapped in alone, and the order is told which.
  std::vector<std::size_t> changed;
  if (aligned) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!(list[i] == old[i])) changed.push_back(i);
    }
    previous.clear();
    if (!changed.empty()) {
      rows_.modify([&](std::vector<DownloadRow>& rows) {
        for (const auto i : changed) rows[i] = std::move(list[i]);
      });
    }
  } else {
    previous.clear();
    rows_.set(std::move(list));
  }

  if (idsChanged) {
    std::unordered_set<std::int64_t> ids;
    ids.reserve(rows_.peek().size());
    for (const auto& row : rows_.peek()) ids.insert(row.id);
    const auto& chosen = selection.peek();
    if (std::any_of(chosen.begin(), chosen.end(), [&](std::int64_t id) { return !ids.count(id); })) {
      Ids kept;
      for (const auto id : chosen) {
        if (ids.count(id)) kept.insert(id);
      }
      selection.set(std::move(kept));
    }
    std::erase_if(meters_, [&](const auto& entry) { return !ids.count(entry.first); });
    std::erase_if(failureKeys_, [&](const auto& entry) { return !ids.count(entry.first); });
    auto lines = failureLines_.peek();
    if (std::erase_if(lines, [&](const auto& entry) { return !ids.count(entry.first); }) > 0) {
      failureLines_.set(std::move(lines));
    }
  }
  measureSpeeds(now);

  resortAfter(aligned ? &changed : nullptr);
  refreshWaitingPlaces();
  refreshFailureLines();

  if ((finishedChange || idsChanged) && savedLoaded_) {
    spawn([](std::weak_ptr<DownloadsModel> weak) -> Task<void> {
      if (const auto model = weak.lock()) co_await model->refreshSaved();
    }(weak_from_this()));
  }
}

void DownloadsModel::noteTransferRate(double bytesPerSecond) {
  const double rate = std::isfinite(bytesPerSecond) && bytesPerSecond > 0 ? bytesPerSecond : 0.0;
  if (transferRate_ == rate) return;
  transferRate_ = rate;
  measureSpeeds(clock_->now());
}

void DownloadsModel::measureSpeeds(Time now) {
  std::map<std::int64_t, double> own;
  double sum = 0;
  std::optional<Time> due;
  for (const auto& [id, meter] : meters_) {
    const double rate = meter.rate(now);
    if (!(rate > 0)) continue;
    own[id] = rate;
    sum += rate;
    if (const auto at = meter.decaysAt(); at && (!due || *at < *due)) due = at;
  }
  // The connections see every byte as it comes; the rows only the parts recorded: the total
  // is theirs, the shares the rows'.
  if (transferRate_) {
    for (auto& [id, rate] : own) rate = *transferRate_ * (rate / sum);
    std::erase_if(own, [](const auto& entry) { return !(entry.second > 0); });
  }
  speeds_.set(std::move(own));

  // One wait at a time, for the earliest fall: a later one is looked at when it wakes.
  auto& decay = main_->decay;
  if (!due) {
    if (decay) decay->cancel();
    decay.reset();
    main_->decayAt.reset();
    return;
  }
  if (decay && main_->decayAt && *main_->decayAt <= *due) return;
  if (decay) decay->cancel();
  CancelSource source;
  main_->decayAt = due;
  spawn(decayLater(weak_from_this(), clock_, *due, source.token()));
  decay = std::move(source);
}

Task<void> DownloadsModel::decayLater(std::weak_ptr<DownloadsModel> weak, std::shared_ptr<Clock> clock, Time at,
                                      CancelToken token) {
  try {
    // Just past the moment: a rate lasts through the whole window.
    co_await clock->sleepUntil(at + std::chrono::milliseconds(1), token);
  } catch (const Cancelled&) {
    co_return;
  }
  const auto model = weak.lock();
  if (!model || token.cancelled()) co_return;
  model->main_->decay.reset();
  model->main_->decayAt.reset();
  model->measureSpeeds(clock->now());
}

void DownloadsModel::refreshFailureLines() {
  if (!engine_) return;
  std::vector<std::int64_t> gone;
  for (const auto& row : rows_.peek()) {
    if (isFinished(row.state) && row.filesDamaged + row.filesFailed >= 1) {
      const std::array<std::int64_t, 4> key = {row.filesDamaged, row.filesFailed, row.filesDone,
                                               DownloadStates::rawValue(row.state)};
      const auto it = failureKeys_.find(row.id);
      if (it != failureKeys_.end() && it->second == key) continue;
      failureKeys_[row.id] = key;
      spawn(askFailures(weak_from_this(), engine_, row.id));
    } else if (failureKeys_.erase(row.id) > 0 || failureLines_.peek().count(row.id)) {
      gone.push_back(row.id);
    }
  }
  if (gone.empty()) return;
  auto lines = failureLines_.peek();
  for (const auto id : gone) lines.erase(id);
  failureLines_.set(std::move(lines));
}

// Holds the engine it asked, so an answer may land after the model was rebound: the next
// change of the ids or the next failure-line pass prunes it then.
Task<void> DownloadsModel::askFailures(std::weak_ptr<DownloadsModel> weak, std::shared_ptr<DownloadsEngine> engine,
                                       std::int64_t id) {
  FailureReport report;
  try {
    report = co_await engine->failures(id);
  } catch (const std::exception&) {
    // The line is asked again when the counts change.
    co_return;
  }
  const auto model = weak.lock();
  if (!model) co_return;
  auto lines = model->failureLines_.peek();
  if (report.files.empty()) {
    lines.erase(id);
  } else {
    lines[id] = report.summary();
  }
  model->failureLines_.set(std::move(lines));
}

Task<void> DownloadsModel::refreshNow() {
  const auto keep = shared_from_this();
  const auto engine = engine_;
  if (!engine) co_return;
  DownloadList list;
  try {
    list = co_await engine->downloadList();
  } catch (const std::exception&) {
    co_return;
  }
  // Another engine attached meanwhile: the list is not its own.
  if (engine != engine_) co_return;
  apply(std::move(list), clock_->now());
}

}  // namespace plimsa::ui
