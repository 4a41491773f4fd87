/*
 * Turns the interface's states and lists of strings into short words that a check can put in its
 * sentence or detail. Each overload of written switches on the state's kind and returns the case's
 * name, with a sentence or numbers in parentheses where the case carries them. Cases with a
 * sentence go through one shared helper, so they have one format. Nothing is kept between calls,
 * so they may come in any order.
 */
#include "ui/selfcheck/CheckText.h"

#include "core/base/text/Decimal.h"

namespace plimsa::ui::CheckText {

namespace {

// An empty sentence leaves the bare name, without parentheses: "failed" with "No route" gives
// failed("No route"), with "" just failed. Quotes and line breaks inside the sentence are copied
// as they are; CheckReport makes the line breaks spaces when it prints.
std::string checkTextWithSentence(std::string_view name, const std::string& sentence) {
  std::string text(name);
  if (sentence.empty()) return text;
  return text + "(\"" + sentence + "\")";
}

}  // namespace

// The separator goes before every part but the first, so "a", "", "b" with "," give "a,,b": an
// empty part keeps its place. An empty list gives an empty string, which as a check's detail
// prints no brackets.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) text += separator;
    text += parts[i];
  }
  return text;
}

std::string written(const DoorState& door) {
  using K = DoorState::Kind;
  switch (door.kind) {
    case K::ready: return checkTextWithSentence("ready", door.text);
    case K::refused: return checkTextWithSentence("refused", door.text);
    case K::failed: return checkTextWithSentence("failed", door.text);
    // From here on a text held in the state is left out.
    case K::unknown: return "unknown";
    case K::checking: return "checking";
    case K::notRunning: return "notRunning";
    case K::busy: return "busy";
  }
  // Reached only by a value outside the named cases; without it such a value would run off the
  // function's end, which is undefined. The other overloads end the same way.
  return "unknown";
}

std::string written(const CenterState& center) {
  using K = CenterState::Kind;
  switch (center.kind) {
    case K::problem: return checkTextWithSentence("problem", center.text);
    case K::doorRefused: return checkTextWithSentence("doorRefused", center.text);
    case K::listProblem: return checkTextWithSentence("listProblem", center.text);
    case K::preparingList:
      // Done comes first, then total: 3 of 10 reads preparingList(3, 10).
      return "preparingList(" + decimal(center.done) + ", " + decimal(center.total) + ")";
    case K::noSuchGroup: return checkTextWithSentence("noSuchGroup", center.text);
    case K::doorFailed: return checkTextWithSentence("doorFailed", center.text);
    case K::removing: return "removing(" + decimal(center.done) + ")";
    case K::firstRun: return "firstRun";
    case K::opening: return "opening";
    case K::noGroups: return "noGroups";
    case K::noSelection: return "noSelection";
    case K::table: return "table";
    case K::fetching: return "fetching";
    case K::noMatches: return "noMatches";
    case K::doorDown: return "doorDown";
    case K::doorBusy: return "doorBusy";
    case K::neverUpdated: return "neverUpdated";
    case K::emptyOnServer: return "emptyOnServer";
    case K::nothingFound: return "nothingFound";
    case K::onlyTextPosts: return "onlyTextPosts";
    case K::listStopped: return "listStopped";
  }
  return "noSelection";
}

std::string written(DownloadState state) {
  switch (state) {
    case DownloadState::queued: return "queued";
    case DownloadState::running: return "running";
    case DownloadState::paused: return "paused";
    case DownloadState::done: return "done";
    case DownloadState::doneDamaged: return "doneDamaged";
    case DownloadState::cancelled: return "cancelled";
    case DownloadState::waitingForDoor: return "waitingForDoor";
    case DownloadState::failed: return "failed";
  }
  return "queued";
}

std::string written(PostStage stage) {
  switch (stage) {
    case PostStage::none: return "none";
    case PostStage::waiting: return "waiting";
    case PostStage::checking: return "checking";
    case PostStage::fetchingRepairFiles: return "fetchingRepairFiles";
    case PostStage::repairing: return "repairing";
    case PostStage::unpacking: return "unpacking";
    case PostStage::finished: return "finished";
    case PostStage::finishedWithProblem: return "finishedWithProblem";
    case PostStage::needsPassword: return "needsPassword";
    case PostStage::stopped: return "stopped";
  }
  return "none";
}

std::string written(const PreviewModel::State& state) {
  using K = PreviewModel::State::Kind;
  switch (state.kind) {
    case K::loading: return checkTextWithSentence("loading", state.text);
    case K::picture: return checkTextWithSentence("picture", state.text);
    case K::message: return checkTextWithSentence("message", state.text);
    case K::idle: return "idle";
  }
  return "idle";
}

std::string written(const ReaderModel::Phase& phase) {
  using K = ReaderModel::Phase::Kind;
  switch (phase.kind) {
    case K::idle: return "idle";
    case K::loading: return "loading";
    // The size is written as bare digits, without a unit: 1500 gives ask(1500).
    case K::ask: return "ask(" + decimal(phase.size) + ")";
    case K::failed: return checkTextWithSentence("failed", phase.text);
    case K::shown: return "shown";
    case K::gone: return "gone";
  }
  return "idle";
}

// The dereferenced value is the plain enum, so the call picks the enum's overload and doesn't
// recurse.
std::string written(const std::optional<DownloadState>& state) { return state ? written(*state) : absent; }
// A missing stage and PostStage::none both read "none", so the text alone can't tell them apart.
std::string written(const std::optional<PostStage>& stage) { return stage ? written(*stage) : absent; }

}  // namespace plimsa::ui::CheckText
