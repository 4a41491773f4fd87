// watchModel: how a view follows the application model or one of its parts. The pass runs
// on the application's main executor at once and again after each change of what it read,
// while what it follows lives (Watcher); there is nothing to follow without a model, and
// then the watcher is an empty one.
#pragma once

#include <memory>
#include <utility>

#include "ui/model/app/AppModel.h"
#include "ui/model/observe/Watcher.h"

namespace plimsa::ui {

template <class Pass>
Watcher watchModel(const std::shared_ptr<AppModel>& model, Pass pass) {
  if (!model) return {};
  return Watcher::start(model->runtime().main, std::weak_ptr<AppModel>(model), std::move(pass));
}

// A part of `app` (its shelves, browser, activity, ...), followed on the application's
// main executor.
template <class Part, class Pass>
Watcher watchModel(const AppModel& app, const std::shared_ptr<Part>& part, Pass pass) {
  return Watcher::start(app.runtime().main, std::weak_ptr<Part>(part), std::move(pass));
}

}  // namespace plimsa::ui
