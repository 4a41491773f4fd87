// The in-word search switch of the settings: the engine keeps the state in its library, the
// model only shows what it last read back.
#include "core/engine/Engine.h"
#include "ui/model/app/AppModel.h"

namespace plimsa::ui {

Task<void> AppModel::loadInWordSearch() {
  const auto engine = engine_.peek();
  if (!engine) co_return;
  bool on = false;
  bool ready = false;
  try {
    on = co_await engine->inWordSearch();
    if (on) ready = co_await engine->inWordSearchReady();
  } catch (...) {
    // The last values read stay.
    co_return;
  }
  if (engine_.peek() != engine) co_return;
  inWordOn_.set(on);
  // Ready once the stored headers are all in the index; the library's upkeep fills it.
  inWordReady_.set(ready);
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
  // The stored headers go into the index by the library's upkeep, which reads the state back
  // when it is done.
  if (inWordOn_.peek() && !inWordReady_.peek() && engine_.peek() == engine) startUpkeep(parts_);
}

}  // namespace plimsa::ui
