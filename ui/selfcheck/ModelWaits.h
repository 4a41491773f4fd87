// ModelWaits: the bounded waits of the large-group steps, for states the model reaches on its
// own with no operation to await (a question raised by a fetch, the first headers in, an
// amount remembered, a removal shown). Each looks every 20 ms on the model's clock; a sleep
// gives the main executor back, so the fetch or removal goes on meanwhile. Running out of
// time is no failure by itself: the waits answer whether the state came, nothing is
// cancelled, and the check that follows reads the model.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/base/Clock.h"
#include "core/base/concurrency/Task.h"

namespace plimsa::ui {
class AppModel;
}

namespace plimsa::ui::SelfCheck {

inline constexpr std::chrono::milliseconds pollInterval{20};

// Tests `reached` now and after every poll interval until it holds (true) or `within`
// seconds have passed on `clock`; then `last` gives the answer.
Task<bool> pollUntil(std::shared_ptr<Clock> clock, double within, std::function<bool()> reached,
                     std::function<bool()> last);

// A large-fetch question is up, or no fetch runs for the group.
Task<bool> waitForLargeFetchQuestion(std::shared_ptr<AppModel> model, std::int64_t group, double within);
// No fetch runs for the group, or its fetch has stored a header.
Task<bool> waitForHeadersArriving(std::shared_ptr<AppModel> model, std::int64_t group, double within);
// The selected group shows stored headers: the count the library notes once a fetch has
// ended, which a stop does not wait for.
Task<bool> waitForHeadersCounted(std::shared_ptr<AppModel> model, double within);
// No fetch runs for the group, and the selected group has a remembered amount.
Task<bool> waitForAmountRemembered(std::shared_ptr<AppModel> model, std::int64_t group, double within);
// The sidebar shows the group as being removed.
Task<bool> waitForRemovalShown(std::shared_ptr<AppModel> model, std::int64_t group, double within);
// No download fetches or is checked, repaired or unpacked.
Task<bool> waitForDownloadsAtRest(std::shared_ptr<AppModel> model, double within);
// The list is open in its own order: not opening, and not shown from an older order or title
// file while a fresh one is prepared (the list takes the fresh one by itself when it is ready).
Task<bool> waitForListInOrder(std::shared_ptr<AppModel> model, double within);
// What the status bar shows is at rest: no header fetch runs, the list is open in its own
// order and downloads are at rest.
Task<bool> waitForStatusAtRest(std::shared_ptr<AppModel> model, double within);

}  // namespace plimsa::ui::SelfCheck
