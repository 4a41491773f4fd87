/*
 * Waits for model states by looking again and again until a deadline. Each wait packs its
 * condition into a lambda that reads the model afresh and hands it to pollUntil, which runs it on
 * the model's own clock. Some conditions take a `last` flag and use a different source for the
 * closing look than for the looks before it; the others pass the same test twice.
 */
#include "ui/selfcheck/ModelWaits.h"

#include "ui/model/app/AppModel.h"
#include "ui/model/downloads/DownloadsModel.h"

namespace plimsa::ui::SelfCheck {

// The time is checked before each look, so with `within` at zero or below `reached` is never
// called and `last` alone decides. With 0.05 seconds and exact sleeps, `reached` is tried at 0, 20
// and 40 ms; the sleep that ends at 60 ms is past the deadline, and `last` answers then.
Task<bool> pollUntil(std::shared_ptr<Clock> clock, double within, std::function<bool()> reached,
                     std::function<bool()> last) {
  const auto deadline =
      clock->now() + std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(within));
  while (clock->now() < deadline) {
    if (reached()) co_return true;
    co_await clock->sleepFor(pollInterval);
  }
  co_return last();
}

// The waits hold the model weakly between looks: a model gone counts as nothing running.
Task<bool> waitForLargeFetchQuestion(std::shared_ptr<AppModel> model, std::int64_t group, double within) {
  std::weak_ptr<AppModel> weak = model;
  // While polling, the progress map tells whether a fetch runs; the last look asks the
  // model's own running fetches, which outlast their progress by the run's end.
  auto test = [weak, group](bool last) {
    const auto m = weak.lock();
    if (!m) return true;
    // A question that is up ends the wait even while the fetch still runs.
    const bool running = last ? m->isRefreshing(group) : m->progress().count(group) != 0;
    return m->pendingLargeFetch.peek().has_value() || !running;
  };
  co_return co_await pollUntil(
      model->runtime().clock, within, [test] { return test(false); }, [test] { return test(true); });
}

Task<bool> waitForHeadersArriving(std::shared_ptr<AppModel> model, std::int64_t group, double within) {
  std::weak_ptr<AppModel> weak = model;
  auto test = [weak, group](bool last) {
    const auto m = weak.lock();
    if (!m) return true;
    const auto& progress = m->progress();
    const auto it = progress.find(group);
    // Stored lines, not the lines of answers still being read: those a stop does not keep.
    if (last) return !m->isRefreshing(group) || (it != progress.end() && it->second.counts.lines >= 1);
    // A group without a progress entry counts as not fetching, so the wait ends at once; an entry
    // with 0 lines keeps it going, and 1 line ends it.
    return it == progress.end() || it->second.counts.lines >= 1;
  };
  co_return co_await pollUntil(
      model->runtime().clock, within, [test] { return test(false); }, [test] { return test(true); });
}

Task<bool> waitForHeadersCounted(std::shared_ptr<AppModel> model, double within) {
  std::weak_ptr<AppModel> weak = model;
  auto test = [weak] {
    const auto m = weak.lock();
    if (!m) return true;
    const auto selected = m->selectedGroup();
    // With no group selected the answer is false, so the wait runs on to its deadline.
    return selected && selected->segmentCount >= 1;
  };
  co_return co_await pollUntil(model->runtime().clock, within, test, test);
}

Task<bool> waitForAmountRemembered(std::shared_ptr<AppModel> model, std::int64_t group, double within) {
  std::weak_ptr<AppModel> weak = model;
  auto test = [weak, group](bool last) {
    const auto m = weak.lock();
    if (!m) return true;
    const bool running = last ? m->isRefreshing(group) : m->progress().count(group) != 0;
    // The amount is read from the selected group but the running state from `group`, so the caller
    // must have that group selected for the two to speak of the same one.
    const auto selected = m->selectedGroup();
    return !running && selected && selected->fetchAmount.has_value();
  };
  co_return co_await pollUntil(
      model->runtime().clock, within, [test] { return test(false); }, [test] { return test(true); });
}

Task<bool> waitForRemovalShown(std::shared_ptr<AppModel> model, std::int64_t group, double within) {
  std::weak_ptr<AppModel> weak = model;
  auto test = [weak, group] {
    const auto m = weak.lock();
    // An expired pointer gives false here, unlike in the other waits: the removal has to be seen,
    // not merely be over.
    return m && m->removing().count(group) != 0;
  };
  co_return co_await pollUntil(model->runtime().clock, within, test, test);
}

Task<bool> waitForListInOrder(std::shared_ptr<AppModel> model, double within) {
  std::weak_ptr<AppModel> weak = model;
  auto test = [weak] {
    const auto m = weak.lock();
    return !m || (!m->browser()->isOpening() && !m->browser()->isWatchingOrder());
  };
  co_return co_await pollUntil(model->runtime().clock, within, test, test);
}

Task<bool> waitForDownloadsAtRest(std::shared_ptr<AppModel> model, double within) {
  std::weak_ptr<AppModel> weak = model;
  auto test = [weak] {
    const auto m = weak.lock();
    if (!m) return true;
    // One busy row is enough to keep waiting, and an empty list is at rest. State and stage are
    // looked at separately, so a row that no longer runs but is at PostStage::repairing still
    // counts as busy.
    for (const DownloadRow& row : m->downloads()->rows()) {
      if (row.state == DownloadState::running) return false;
      switch (row.stage) {
        case PostStage::waiting:
        case PostStage::checking:
        case PostStage::fetchingRepairFiles:
        case PostStage::repairing:
        case PostStage::unpacking: return false;
        default: break;
      }
    }
    return true;
  };
  co_return co_await pollUntil(model->runtime().clock, within, test, test);
}

// The three waits follow one another and each gets the full `within`: with 10, the whole can take
// about 30 seconds. The first that runs out ends it with false, and the later ones are not begun.
Task<bool> waitForStatusAtRest(std::shared_ptr<AppModel> model, double within) {
  if (!co_await waitForDownloadsAtRest(model, within)) co_return false;
  if (!co_await waitForListInOrder(model, within)) co_return false;
  std::weak_ptr<AppModel> weak = model;
  auto test = [weak] {
    const auto m = weak.lock();
    return !m || m->progress().empty();
  };
  co_return co_await pollUntil(model->runtime().clock, within, test, test);
}

}  // namespace plimsa::ui::SelfCheck
