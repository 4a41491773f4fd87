// Offload::run: the one way blocking file work (folder walks, copies, moves to the trash)
// leaves the actors. The work runs on the offload pool; the caller's task waits without
// blocking a thread. The work receives a check that answers true once the caller is
// cancelled; cancellation never skips or abandons the work, so run returns only after the
// work has ended, with its value or its error. The value may be move-only.
#pragma once

#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/OneShot.h"
#include "core/base/concurrency/detail/ErasedCall.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace plimsa::detail {

// Hands `call` to `pool`. Defined once, so that Asio's posting machinery is compiled in one
// file rather than for every piece of work.
void postErased(const asio::any_io_executor& pool, std::unique_ptr<ErasedCall> call);

}  // namespace plimsa::detail

namespace plimsa::Offload {

using CancelCheck = std::function<bool()>;

template <class Work>
auto run(Work work, CancelToken token = {}, asio::any_io_executor pool = Executors::current().offload())
    -> Task<std::invoke_result_t<Work&, const CancelCheck&>> {
  using Result = std::invoke_result_t<Work&, const CancelCheck&>;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto registration = token.onCancel([flag] { flag->store(true); });
  auto done = OneShot<Result>::forOneWaiter();  // its one reader is this frame
  auto job = [work = std::optional<Work>(std::move(work)), flag, done]() mutable {
    const CancelCheck isCancelled = [flag] { return flag->load(); };
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<Result>, Unit, Result>> value;
    try {
      if constexpr (std::is_void_v<Result>) {
        (*work)(isCancelled);
        value.emplace();
      } else {
        value.emplace((*work)(isCancelled));
      }
    } catch (...) {
      error = std::current_exception();
    }
    // What the work captured goes before its caller resumes.
    work.reset();
    if (error) {
      done.fail(error);
    } else if constexpr (std::is_void_v<Result>) {
      done.settle();
    } else {
      done.settle(std::move(*value));
    }
  };
  plimsa::detail::postErased(pool, plimsa::detail::ErasedCall::of(std::move(job)));
  co_return co_await done.wait();
}

}  // namespace plimsa::Offload
