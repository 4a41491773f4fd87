// The silence watch both header fetchers run beside a window ask: it looks at a
// connection's received-byte count every `interval` seconds on the injected clock and
// returns once the count has not moved for `limit` seconds, so the deadline counts from the
// last byte received, not from the ask. A slow but steady trickle never counts as silence.
#pragma once

#include <memory>

#include "core/base/Cancel.h"
#include "core/base/Clock.h"
#include "core/base/Task.h"
#include "core/net/ByteTally.h"

namespace plimsa {

// True once `limit` seconds passed without a received byte; false when the token was
// cancelled first. Never throws.
Task<bool> awaitSilence(std::shared_ptr<ByteTally> received, double limit, double interval,
                        std::shared_ptr<Clock> clock, CancelToken token);

}  // namespace plimsa
