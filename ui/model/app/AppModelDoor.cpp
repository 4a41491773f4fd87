// AppModel: the door, the model's view of its main news server: the check, the states it
// leads to and the sentences made from them.
#include "core/base/Decimal.h"
#include "core/engine/Engine.h"
#include "core/net/DoorStatus.h"
#include "ui/model/app/AppModel.h"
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
  door_.set(doorState(status));
  if (status.kind != DoorStatus::Kind::ready) co_return;
  // Every ready answer resumes what waited for the server, not only the first one.
  try {
    co_await engine->resumeUnfinishedDownloads();
  } catch (...) {
  }
  co_await resumeRememberedFetches();
}

void AppModel::noteFetchWorked() {
  if (door_.peek().kind != DoorState::Kind::ready) door_.set(DoorState::ready(""));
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
  const std::string name = engine ? engine->mainServer().name : configured->name;
  const std::string address = settings_->doorText();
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
