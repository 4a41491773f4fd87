// The in-word search switch of the settings: the engine keeps the state in its library, the
// model only shows what it last read back.
#include "core/engine/Engine.h"
#include "ui/model/app/AppModel.h"

namespace plimsa::ui {

Task<void> AppModel::loadInWordSearch() {
  const auto engine = engine_.peek();
  if (!engine) co_return;
  bool on = false;
  try {
    on = co_await engine->inWordSearch();
  } catch (...) {
    // The last values read stay.
    co_return;
  }
  if (engine_.peek() != engine) co_return;
  inWordOn_.set(on);
  // The engine reports no fill in progress, so the index counts as ready once it is on.
  inWordReady_.set(true);
}

Task<void> AppModel::setInWordSearch(bool on) {
  const auto engine = engine_.peek();
  if (!engine) co_return;
  try {
    co_await engine->setInWordSearch(on);
  } catch (...) {
    // Not shown: the switch shows what the engine holds, read back below.
  }
  co_await loadInWordSearch();
}

}  // namespace plimsa::ui
