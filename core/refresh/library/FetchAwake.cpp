/*
 * Keeps an awake hold during a long fetch; report and end both go through change, which moves the
 * shared count only when the hold's set returns true.
 */
#include "core/refresh/library/FetchAwake.h"

namespace plimsa {

FetchAwake::FetchAwake(std::shared_ptr<LockedFlag> keepAwake, std::shared_ptr<LockedCounter> holds,
                       std::unique_ptr<AwakeHold> hold)
    : keepAwake_(std::move(keepAwake)), holds_(std::move(holds)), hold_(std::move(hold)) {}

FetchAwake::~FetchAwake() { end(); }

void FetchAwake::report(const HeaderProgress& progress) {
  // Read on each report, so clearing the flag mid-fetch releases the hold at the next one.
  if (!keepAwake_->get()) {
    change(false);
  } else if (progress.phase.kind == HeaderProgress::Phase::Kind::running && progress.total > longFetch) {
    change(true);
  }
}

void FetchAwake::end() { change(false); }

void FetchAwake::change(bool on) {
  if (hold_->set(on, reason)) holds_->with([on](long& n) { n += on ? 1 : -1; });
}

}  // namespace plimsa
