// AppModel: the door, the model's view of its main news server: the check, the states it
// leads to and the sentences made from them. A check that fails for a cause that may pass
// (the server not up yet, the network away) is asked again by the model itself, waiting
// longer each time and at once when the network comes back; Try again stays as it is.
#include <algorithm>

#include "core/base/text/Decimal.h"
#include "core/engine/Engine.h"
#include "core/net/door/DoorStatus.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/settings/DemoStandIns.h"
#include "ui/model/base/Words.h"
#include "ui/model/settings/AppSettings.h"

namespace plimsa::ui {

DoorState AppModel::doorState(const DoorStatus& status) {
  switch (status.kind) {
    case DoorStatus::Kind::ready: return DoorState::ready(status.text);
    case DoorStatus::Kind::refused: return DoorState::refused(decimal(status.code) + " " + status.text);
    case DoorStatus::Kind::failed: return DoorState::failed(status.text);
    case DoorStatus::Kind::notRunning: return DoorState::notRunning();
    case DoorStatus::Kind::busy: return DoorState::busy();
  }
  return DoorState::failed(status.text);
}

Task<void> AppModel::checkDoor(bool tryLoginAgain) {
  const auto engine = parts_.engine;
  if (!engine) co_return;
  door_.set(DoorState::checking());
  const DoorStatus status = co_await engine->doorCheck(tryLoginAgain);
  // A check cut short by the engine's end says nothing about the server.
  if (engine->closing()) co_return;
  // Checks are not queued: each writes its own answer when it comes, the later one winning.
  co_await takeDoorAnswer(engine, status);
}

Task<void> AppModel::takeDoorAnswer(std::shared_ptr<Engine> engine, DoorStatus status) {
  door_.set(doorState(status));
  // The retries belong to the engine in use: an answer about one torn down leaves them be.
  if (isCurrent(engine)) {
    if (status.mayPass) {
      retryDoorLater();
    } else {
      stopDoorRetries();
    }
  }
  if (status.kind != DoorStatus::Kind::ready) co_return;
  // Every ready answer resumes what waited for the server, not only the first one.
  try {
    co_await engine->resumeUnfinishedDownloads();
  } catch (...) {
    // The downloads are resumed again with the next ready answer.
  }
  co_await resumeRememberedFetches();
}

std::optional<double> AppModel::doorRetryWait() const { return doorRetryWait_; }

void AppModel::retryDoorLater() {
  const double seconds = nextDoorRetry_;
  nextDoorRetry_ = std::min(seconds * 2, doorRetryLongest);
  startDoorRetry(seconds);
}

void AppModel::startDoorRetry(double seconds) {
  // One retry waits at a time: a later answer replaces the wait of an earlier one.
  if (doorRetry_) doorRetry_.cancel();
  doorRetryWait_ = seconds;
  doorRetry_ = ModelTask::start(runtime_.main, [weak = weak_from_this(), engine = std::weak_ptr<Engine>(parts_.engine),
                                                clock = runtime_.clock, seconds](CancelToken token) -> Task<void> {
    co_await retryDoor(weak, engine, clock, seconds, token);
  });
}

void AppModel::stopDoorRetries() {
  if (doorRetry_) doorRetry_.cancel();
  doorRetry_ = ModelTask();
  doorRetryWait_.reset();
  nextDoorRetry_ = doorRetryFirst;
}

Task<void> AppModel::retryDoor(std::weak_ptr<AppModel> weak, std::weak_ptr<Engine> weakEngine,
                               std::shared_ptr<Clock> clock, double seconds, CancelToken token) {
  try {
    co_await clock->sleepFor(Clock::seconds(seconds), token);
  } catch (const Cancelled&) {
    co_return;
  }
  if (token.cancelled()) co_return;
  std::shared_ptr<Engine> engine = weakEngine.lock();
  {
    const auto self = weak.lock();
    if (!self || !self->isCurrent(engine)) co_return;
    // A check under way (Try again) answers for itself, and a door that opened meanwhile
    // (a header fetch that worked) needs none.
    const auto kind = self->door_.peek().kind;
    if (kind == DoorState::Kind::ready || kind == DoorState::Kind::checking) co_return;
  }
  // Asked quietly: the door keeps its state, banner and Try again meanwhile rather than
  // flickering to `checking` and back on every retry.
  const DoorStatus status = co_await engine->doorCheck(false);
  const auto self = weak.lock();
  if (!self || !self->isCurrent(engine)) co_return;
  co_await self->takeDoorAnswer(std::move(engine), status);
}

void AppModel::networkReturned() {
  if (!doorRetryWait_ || !parts_.engine) return;
  nextDoorRetry_ = doorRetryFirst;
  startDoorRetry(0);
}

void AppModel::noteFetchWorked() {
  if (door_.peek().kind != DoorState::Kind::ready) door_.set(DoorState::ready(""));
  stopDoorRetries();
}

bool AppModel::mainIsNewsServer() const {
  // An engine always has a main server.
  return engine_.get() != nullptr || settings_->mainServer().has_value();
}

std::string AppModel::doorSentence() const {
  const auto& door = door_.get();
  if (!mainIsNewsServer()) return door.kind == DoorState::Kind::failed ? door.text : Words::serverSetupTitle;
  const auto& engine = engine_.get();
  const auto configured = settings_->mainServer();
  // The door's state is the running engine's: its sentence names the server that engine
  // uses, not one edited in Settings and not in use yet.
  const std::string name = engine ? engine->mainServer().name : configured->name;
  const std::string address = engine ? DemoStandIns::address(engine->mainServer()) : settings_->doorText();
  switch (door.kind) {
    case DoorState::Kind::ready: return "News server " + name + " ready (" + address + ")";
    case DoorState::Kind::refused: return "The news server " + name + " said: " + door.text;
    case DoorState::Kind::failed: return door.text;
    case DoorState::Kind::notRunning: return "The news server " + name + " is not reachable (" + address + ").";
    case DoorState::Kind::busy: return "The news server " + name + " is busy. " + Words::doorBusyHelp;
    case DoorState::Kind::checking: return "Checking the news server " + name + "\u2026";
    case DoorState::Kind::unknown: break;
  }
  return "News server " + name + ": not checked yet";
}

std::optional<std::string> AppModel::doorBanner() const {
  switch (door_.get().kind) {
    case DoorState::Kind::refused:
    case DoorState::Kind::failed:
    case DoorState::Kind::notRunning:
    case DoorState::Kind::busy: return doorSentence();
    default: return std::nullopt;
  }
}

std::string AppModel::downTitle() const { return Words::serverDownTitle; }
std::string AppModel::busyTitle() const { return Words::serverBusyTitle; }
std::string AppModel::problemTitle() const { return Words::serverProblemTitle; }

}  // namespace plimsa::ui
