// AppModel: the sample server as the views see it: whether it can be tried and why not, the
// try and leave commands the session carries out, and the start groups a demo or sample
// model subscribes and fetches.
#include <algorithm>

#include "core/engine/Engine.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/app/session/AppSession.h"
#include "ui/model/app/session/SampleWords.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoEnvironment.h"

namespace plimsa::ui {

bool AppModel::canTrySample() const { return !session.expired() && !demo_; }

std::optional<std::string> AppModel::sampleBlockedReason() const {
  if (downloads_->activeCount() + downloads_->postCount() > 0) return std::string(SampleWords::downloadsRunning);
  if (opening_.get()) return std::string(SampleWords::stillOpening);
  return std::nullopt;
}

void AppModel::trySampleServer() {
  const auto owner = session.lock();
  if (!owner) return;
  switchTask_ = ModelTask::start(runtime_.main, [owner](CancelToken) -> Task<void> { co_await owner->trySampleServer(); });
}

std::optional<std::string> AppModel::leaveSampleQuestion() const {
  if (!demo_ || !demo_->isSample()) return std::nullopt;
  if (downloads_->activeCount() + downloads_->postCount() > 0) return std::string(SampleWords::leaveQuestion);
  return std::nullopt;
}

void AppModel::leaveSampleServer() {
  const auto owner = session.lock();
  if (!owner) return;
  auto question = leaveSampleQuestion();
  // The question is answered asynchronously; "Stay" (and no asker at all) changes nothing.
  switchTask_ = ModelTask::start(
      runtime_.main, [owner, question = std::move(question), ask = asker.ask](CancelToken) -> Task<void> {
        if (question) {
          if (!ask) co_return;
          const auto answer = co_await ask(AppAsker::Question{*question, SampleWords::leaveQuestionHelp,
                                                              SampleWords::stay, SampleWords::leaveAnyway});
          if (answer != AppAsker::Answer::second) co_return;
        }
        co_await owner->leaveSampleServer();
      });
}

Task<void> AppModel::waitForSwitch() {
  const auto task = switchTask_;
  if (task) co_await task.finish();
}

void AppModel::fetchSampleGroups() {
  if (!demo_ || !demo_->isSample()) return;
  const auto& starts = demo_->startGroups();
  for (const auto& row : groups_.peek()) {
    if (std::find(starts.begin(), starts.end(), row.name) == starts.end() || row.refreshedAt) continue;
    runRefresh(row.id, RefreshMode::fetch(fetchAmount(row)), std::nullopt, std::nullopt);
  }
}

Task<void> AppModel::subscribeDemoGroups() {
  const auto keep = shared_from_this();
  const auto engine = parts_.engine;
  if (!demo_ || !engine) co_return;
  for (const auto& name : demo_->startGroups()) {
    std::optional<GroupRow> row;
    try {
      row = co_await engine->addGroup(name, false);
    } catch (...) {
      // The sample carries on with the groups it could add.
      continue;
    }
    try {
      co_await engine->setSubscribed(row->id, true);
    } catch (...) {
      // The group stays added, unsubscribed; the sample carries on.
    }
  }
  if (!isCurrent(engine)) co_return;
  co_await reloadGroups();
  const auto& shown = sidebar_.peek();
  if ((!shown || shown->kind == SidebarItem::Kind::home) && !demo_->startGroups().empty()) {
    const auto& rows = groups_.peek();
    const auto first = std::find_if(rows.begin(), rows.end(),
                                    [&](const GroupRow& row) { return row.name == demo_->startGroups().front(); });
    if (first != rows.end()) co_await select(SidebarItem::ofGroup(first->id), false);
  }
}

}  // namespace plimsa::ui
