// QtMainContext: the main executor of the program. An Asio execution context whose executor
// runs each function it is given on the Qt event loop of the thread that made it (the GUI
// thread), never inline, in the order given. The models run their tasks there: an engine
// call awaited from a model resumes on the GUI thread, and every value the engine hands
// over from its own threads reaches a model only through a post here.
//
// Make it on the GUI thread once the QCoreApplication exists, and drop it there before the
// application goes. Its executor may be used from any thread while it lives; what is still
// queued when it goes is destroyed unrun, as an io_context does with its handlers.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include <asio/execution.hpp>
#include <asio/execution_context.hpp>

class QObject;

namespace plimsa::ui {

class QtMainContext final : public asio::execution_context {
 public:
  QtMainContext();
  ~QtMainContext();
  QtMainContext(const QtMainContext&) = delete;
  QtMainContext& operator=(const QtMainContext&) = delete;

  // One queued function, whatever it captured (Asio's handlers are move-only).
  struct Work {
    virtual ~Work() = default;
    virtual void run() = 0;
  };

  class executor_type {
   public:
    explicit executor_type(QtMainContext& context) noexcept : context_(&context) {}

    template <class Function>
    void execute(Function&& f) const {
      struct Held final : Work {
        explicit Held(std::decay_t<Function> f) : f(std::move(f)) {}
        void run() override { std::move(f)(); }
        std::decay_t<Function> f;
      };
      context_->post(std::make_unique<Held>(std::forward<Function>(f)));
    }

    asio::execution_context& query(asio::execution::context_t) const noexcept { return *context_; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
      return asio::execution::blocking.never;
    }
    executor_type require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    // True on the thread whose event loop runs the functions.
    bool running_in_this_thread() const noexcept;

    friend bool operator==(const executor_type& a, const executor_type& b) noexcept {
      return a.context_ == b.context_;
    }
    friend bool operator!=(const executor_type& a, const executor_type& b) noexcept { return !(a == b); }

   private:
    QtMainContext* context_;
  };

  executor_type get_executor() noexcept { return executor_type(*this); }

 private:
  void post(std::unique_ptr<Work> work);

  class Receiver;
  std::mutex lock_;
  // Set while the context takes work; cleared (under lock_) when it starts to go.
  Receiver* receiver_ = nullptr;
};

}  // namespace plimsa::ui
