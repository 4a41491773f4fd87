/*
 * Passes each downloads operation straight to the shared engine and returns the engine's own task
 * or queue. No method keeps state, checks an id or catches a failure, so results and errors reach
 * the model as the engine gives them. Arguments taken by value are moved on where copying would
 * cost something, and small ones are simply passed. Every method uses the engine without testing
 * it, so the adapter must have been built with one.
 */
#include "ui/model/downloads/EngineDownloads.h"

#include "core/engine/Engine.h"

namespace plimsa::ui {

// Each operation hands back the engine's own; the model holds this object, and with it the
// engine, until the answer is in.

AsyncQueue<DownloadList> EngineDownloads::downloads(CancelToken token) { return engine_->downloads(token); }

// A plain function and not a coroutine, like the other task methods here: the engine is called as
// soon as this is called, and no frame of this class exists to keep the adapter alive while the
// task is pending.
Task<DownloadList> EngineDownloads::downloadList() {
  return engine_->downloadList();
}

Task<std::optional<DownloadRow>> EngineDownloads::download(std::int64_t id) {
  return engine_->download(id);
}

Task<std::vector<DownloadFileRow>> EngineDownloads::downloadFiles(std::int64_t id) {
  return engine_->downloadFiles(id);
}

Task<FailureReport> EngineDownloads::failures(std::int64_t id) {
  return engine_->failures(id);
}

Task<void> EngineDownloads::pause(std::int64_t id) {
  return engine_->pause(id);
}

Task<void> EngineDownloads::cancel(std::int64_t id) {
  return engine_->cancel(id);
}

Task<void> EngineDownloads::resume(std::int64_t id) {
  return engine_->resume(id);
}

Task<void> EngineDownloads::stopPostProcessing(std::int64_t id) {
  return engine_->stopPostProcessing(id);
}

// An empty options value is passed on as it is; no default is filled in here.
Task<void> EngineDownloads::retryPostProcessing(std::int64_t id, std::optional<PostOptions> options) {
  return engine_->retryPostProcessing(id, options);
}

// The password is taken by value and moved, so this layer makes no further copy of it.
Task<void> EngineDownloads::setArchivePassword(std::int64_t id, std::string password) {
  return engine_->setArchivePassword(id, std::move(password));
}

Task<std::int64_t> EngineDownloads::retryFailed(std::int64_t id) {
  return engine_->retryFailed(id);
}

Task<RepairSearch> EngineDownloads::findRepairFiles(std::int64_t id) {
  return engine_->findRepairFiles(id);
}

// The list is moved and its order is kept; the caller's vector is untouched unless the caller
// moved it in.
Task<std::int64_t> EngineDownloads::addRepairFiles(std::int64_t id, std::vector<std::int64_t> files,
                                                   PostOptions options) {
  return engine_->addRepairFiles(id, std::move(files), options);
}

Task<void> EngineDownloads::moveInQueue(std::vector<std::int64_t> ids, bool toFront) {
  return engine_->moveInQueue(std::move(ids), toFront);
}

Task<bool> EngineDownloads::finishWithWhatArrived(std::int64_t id) {
  return engine_->finishWithWhatArrived(id);
}

Task<bool> EngineDownloads::runTool(DownloadTool tool, std::int64_t id) {
  return engine_->runTool(tool, id);
}

Task<std::vector<SavedRow>> EngineDownloads::savedList(std::int64_t limit) {
  return engine_->savedList(limit);
}

Task<RemoveReport> EngineDownloads::removeDownloads(std::vector<std::int64_t> ids, RemoveFiles files) {
  return engine_->removeDownloads(std::move(ids), files);
}

Task<std::int64_t> EngineDownloads::clearFromList(std::vector<std::int64_t> ids) {
  return engine_->clearFromList(std::move(ids));
}

Task<std::int64_t> EngineDownloads::clearFinished() {
  return engine_->clearFinished();
}

// Answers with a RemoveReport, where clearFinished gives a plain number, so the two results cannot
// be handled alike.
Task<RemoveReport> EngineDownloads::clearFailed() {
  return engine_->clearFailed();
}

Task<std::int64_t> EngineDownloads::clearSavedCount() {
  return engine_->clearSavedCount();
}

Task<std::int64_t> EngineDownloads::clearSaved() {
  return engine_->clearSaved();
}

Task<RelocationPreview> EngineDownloads::relocatePlan(std::int64_t id, std::string folder) {
  return engine_->relocatePlan(id, std::move(folder));
}

// Nothing is remembered from relocatePlan: the id and folder must be given again, and they are not
// compared with the ones planned.
Task<std::int64_t> EngineDownloads::relocate(std::int64_t id, std::string folder) {
  return engine_->relocate(id, std::move(folder));
}

// The progress callback is moved into the engine's call, so whatever it captures must stay valid
// for as long as the engine may call it.
Task<CombineReport> EngineDownloads::combine(std::vector<std::int64_t> ids, std::string name, std::string inside,
                                             CombineProgress progress, CancelToken token) {
  return engine_->combine(std::move(ids), std::move(name), std::move(inside), std::move(progress), token);
}

}  // namespace plimsa::ui
