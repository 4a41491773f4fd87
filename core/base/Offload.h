// Offload::run: the one way blocking file work (folder walks, copies, moves to the trash)
// leaves the actors. The work runs on the offload pool; the caller's task waits without
// blocking a thread. The work receives a check that answers true once the caller is
// cancelled; cancellation never skips or abandons the work, so run returns only after the
// work has ended, with its value or its error.
#pragma once

#include "core/base/Cancel.h"
#include "core/base/Executors.h"
#include "core/base/OneShot.h"

#include <asio/post.hpp>

#include <atomic>
#include <functional>
#include <type_traits>

namespace plimsa::Offload {

using CancelCheck = std::function<bool()>;

template <class Work>
auto run(Work work, CancelToken token = {}, asio::any_io_executor pool = Executors::shared().offload())
    -> Task<std::invoke_result_t<Work&, const CancelCheck&>> {
  using Result = std::invoke_result_t<Work&, const CancelCheck&>;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto registration = token.onCancel([flag] { flag->store(true); });
  OneShot<Result> done;
  asio::post(pool, [work = std::move(work), flag, done]() mutable {
    const CancelCheck isCancelled = [flag] { return flag->load(); };
    try {
      if constexpr (std::is_void_v<Result>) {
        work(isCancelled);
        done.settle();
      } else {
        done.settle(work(isCancelled));
      }
    } catch (...) {
      done.fail(std::current_exception());
    }
  });
  co_return co_await done.wait();
}

}  // namespace plimsa::Offload
