/*
 * Bundles the caller's main executor with the shared work executor and the system clock.
 */
#include "ui/model/base/ModelRuntime.h"

#include "core/base/Clock.h"
#include "core/base/Executors.h"

namespace plimsa::ui {

ModelRuntime ModelRuntime::on(const asio::any_io_executor& main) {
  return ModelRuntime{main, Executors::shared().work(), Clock::system()};
}

}  // namespace plimsa::ui
