#include "core/base/concurrency/detail/CompletionGate.h"

namespace plimsa::detail {
namespace {

// Holds a context's gate. Services are shut down newest first and the context's scheduler is
// its oldest service, so this shutdown always runs while the scheduler is whole.
class GateService final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit GateService(asio::execution_context& context)
      : asio::execution_context::service(context), gate(std::make_shared<CompletionGate>()) {}

  const std::shared_ptr<CompletionGate> gate;

 private:
  void shutdown() override { gate->close(); }
};

}  // namespace

std::shared_ptr<CompletionGate> CompletionGate::of(asio::execution_context& context) {
  return asio::use_service<GateService>(context).gate;
}

bool CompletionGate::enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  ++inside_;
  return true;
}

void CompletionGate::leave() {
  // The gate outlives its context (this thread holds it through a shared_ptr), so nothing
  // here touches freed memory even when the closing thread has already moved on.
  std::lock_guard lock(mutex_);
  if (--inside_ == 0 && closed_) idle_.notify_all();
}

void CompletionGate::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  idle_.wait(lock, [this] { return inside_ == 0; });
}

bool CompletionGate::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace plimsa::detail
