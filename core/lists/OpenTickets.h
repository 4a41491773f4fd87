// OpenTickets: a lane of cancellation tickets for long reads. Whoever starts a read takes the
// lane's current `asked` number as its ticket; abandoning raises `asked`, which ends every
// read that took its ticket earlier and none taken later. The engine abandons from its own
// actor while the read store reads, so `asked` is only touched under the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/Error.h"

namespace plimsa {

class OpenTickets {
 public:
  std::int64_t asked() const {
    std::lock_guard guard(lock_);
    return asked_;
  }
  // Ends every read whose ticket was taken before.
  void abandon() {
    std::lock_guard guard(lock_);
    ++asked_;
  }

 private:
  mutable std::mutex lock_;
  std::int64_t asked_ = 0;
};

struct OpenTicket {
  std::shared_ptr<OpenTickets> lane;  // none: a ticket that never goes stale
  std::int64_t number = 0;

  // A ticket with the lane's current number.
  static OpenTicket current(std::shared_ptr<OpenTickets> lane) {
    const std::int64_t n = lane ? lane->asked() : 0;
    return {std::move(lane), n};
  }
  bool live() const { return !lane || lane->asked() == number; }
};

// Throws Cancelled when the ticket is given and no longer live.
inline void checkTicket(const std::optional<OpenTicket>& ticket) {
  if (ticket && !ticket->live()) throw Cancelled();
}

}  // namespace plimsa
