/*
 * Loads card pictures for the sets in view and keeps the decoded bitmaps within a count and a byte
 * budget. Control runs from appeared through scheduleLoad and startLoad to a load task, which
 * waits, asks the engine in askEngine and stores a decoded picture with hold; a "later" answer
 * starts a retry task that leads back to scheduleLoad. order_, sizes_ and bytes_ describe the held
 * pictures and must change together, while the entries carry the bitmaps to their observers. The
 * load and retry coroutines lock the weak pointer anew after a wait, since the model may be gone
 * by then.
 */
#include "ui/model/shelves/ThumbnailModel.h"

#include <algorithm>

#include <asio/post.hpp>

#include "core/article/ImageProbe.h"
#include "core/article/PictureDecoder.h"
#include "core/base/Clock.h"
#include "core/base/concurrency/Offload.h"

namespace plimsa::ui {

std::shared_ptr<ThumbnailModel> ThumbnailModel::make(ModelRuntime runtime) {
  return std::make_shared<ThumbnailModel>(std::move(runtime));
}

ThumbnailModel::ThumbnailModel(ModelRuntime runtime) : runtime_(std::move(runtime)) {}

// Nothing is cancelled here: the tasks hold the model weakly and end at their next step.
ThumbnailModel::~ThumbnailModel() = default;

std::optional<Bitmap> ThumbnailModel::decodeCardPicture(ByteView bytes) {
  // Only what the probe takes for a JPEG: the JPEG decoder also reads past bytes no JPEG
  // starts with.
  if (ImageProbe::format(bytes.first(std::min<std::size_t>(bytes.size(), 32))) != ImageProbe::Format::jpeg) {
    return std::nullopt;
  }
  const PictureDecoder::Limits limits{maxSide, std::int64_t{maxSide} * maxSide, maxSide, std::int64_t{maxSide} * maxSide};
  auto outcome = PictureDecoder::decode(bytes, ImageProbe::Format::jpeg, limits);
  if (outcome.kind != PictureDecoder::Outcome::Kind::decoded) return std::nullopt;
  // Turned upright, a picture still fits, since both of its stated sides did.
  if (outcome.bitmap.width > maxSide || outcome.bitmap.height > maxSide) return std::nullopt;
  return std::move(outcome.bitmap);
}

void ThumbnailModel::attach(std::shared_ptr<CardPictureSource> engine) {
  // clearAll walks entries_ to let the pictures go, so it has to run before the map is emptied.
  // The on-screen counts go too, so a set is loaded again only after a new call to appeared or
  // load.
  clearAll();
  entries_.clear();
  onScreen_.clear();
  engine_ = std::move(engine);
}

bool ThumbnailModel::hasPicture(std::int64_t set) const {
  const auto it = entries_.find(set);
  return it != entries_.end() && it->second->image().has_value();
}

std::optional<Bitmap> ThumbnailModel::image(std::int64_t set) const {
  if (!sizes_.count(set)) return std::nullopt;
  const auto it = entries_.find(set);
  if (it == entries_.end()) return std::nullopt;
  return it->second->image();
}

std::shared_ptr<ThumbnailModel::Entry> ThumbnailModel::entry(std::int64_t set) {
  if (const auto it = entries_.find(set); it != entries_.end()) return it->second;
  // Sweeping comes before the insert, so a new entry, which has no picture yet, is not removed by
  // its own arrival.
  if (entries_.size() > maxEntries) {
    std::erase_if(entries_, [this](const auto& item) {
      return !item.second->image().has_value() && !tasks_.count(item.first);
    });
  }
  auto made = std::make_shared<Entry>();
  entries_.emplace(set, made);
  return made;
}

void ThumbnailModel::appeared(std::int64_t set, bool allowFetch) {
  auto& screen = onScreen_[set];
  // Several cards can show one set: with two of them views is 2, and the first disappeared only
  // lowers it to 1, so the load goes on for the other. The latest caller's allowFetch replaces the
  // earlier one.
  ++screen.views;
  screen.allowFetch = allowFetch;
  if (sizes_.count(set)) {
    // Shown again: the picture becomes the last to be evicted.
    std::erase(order_, set);
    order_.push_back(set);
    return;
  }
  scheduleLoad(set, allowFetch, 0);
}

void ThumbnailModel::disappeared(std::int64_t set) {
  const auto screen = onScreen_.find(set);
  if (screen != onScreen_.end() && screen->second.views > 1) {
    --screen->second.views;
    return;
  }
  if (screen != onScreen_.end()) onScreen_.erase(screen);
  if (const auto task = tasks_.find(set); task != tasks_.end()) {
    task->second.cancel();
    tasks_.erase(task);
  }
  if (const auto retry = retries_.find(set); retry != retries_.end()) {
    retry->second.cancel();
    retries_.erase(retry);
  }
}

void ThumbnailModel::scheduleLoad(std::int64_t set, bool allowFetch, int attempt) {
  // A set that is already loading keeps its running task, even when allowFetch differs this time.
  if (!engine_ || tasks_.count(set) || without_.count(set)) return;
  startLoad(set, allowFetch, attempt);
}

void ThumbnailModel::startLoad(std::int64_t set, bool allowFetch, int attempt) {
  // Callers make sure beforehand that no task is stored for the set. The delay is copied here, so
  // changing it later affects only loads started afterwards.
  tasks_[set] = ModelTask::start(runtime_.main, [weak = weak_from_this(), set, allowFetch, attempt,
                                                 wait = delay](CancelToken token) -> Task<void> {
    co_await loadTask(weak, set, allowFetch, attempt, wait, token);
  });
}

Task<void> ThumbnailModel::loadTask(std::weak_ptr<ThumbnailModel> weak, std::int64_t set, bool allowFetch,
                                    int attempt, double delay, CancelToken token) {
  if (delay > 0) {
    // Only the clock is held during the sleep, so a waiting task does not prolong the model's
    // life.
    std::shared_ptr<Clock> clock;
    if (const auto self = weak.lock()) clock = self->runtime_.clock;
    if (!clock) co_return;
    try {
      co_await clock->sleepFor(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(delay)),
                               token);
    } catch (const Cancelled&) {
      co_return;
    }
  }
  bool effective = false;
  {
    const auto self = weak.lock();
    if (!self || token.cancelled()) co_return;
    // The setting is read after the wait, just before asking. The card's own allowFetch is kept
    // apart, because a retry combines it with the setting afresh.
    effective = allowFetch && self->fetchingOn_;
  }
  const bool later = co_await askEngine(weak, set, effective);
  // Whoever cancelled the task has already taken it out of `tasks`.
  if (token.cancelled()) co_return;
  const auto self = weak.lock();
  if (!self) co_return;
  // Erasing must stay behind the token check: a cancelled task may already have a successor under
  // the same key, and this would remove that one.
  self->tasks_.erase(set);
  if (later && effective) self->scheduleRetry(set, allowFetch, attempt + 1);
}

void ThumbnailModel::scheduleRetry(std::int64_t set, bool allowFetch, int attempt) {
  // The first load is attempt 0 and passes 1 here, so attempts 1 to 5 get a timer and 6 is
  // refused: six requests at most in one chain.
  if (attempt > maxRetries || !onScreen_.count(set) || retries_.count(set)) return;
  retries_[set] = ModelTask::start(runtime_.main, [weak = weak_from_this(), set, allowFetch, attempt,
                                                   wait = std::max(retryAfter, 0.0)](CancelToken token) -> Task<void> {
    co_await retryTask(weak, set, allowFetch, attempt, wait, token);
  });
}

Task<void> ThumbnailModel::retryTask(std::weak_ptr<ThumbnailModel> weak, std::int64_t set, bool allowFetch,
                                     int attempt, double wait, CancelToken token) {
  std::shared_ptr<Clock> clock;
  if (const auto self = weak.lock()) clock = self->runtime_.clock;
  if (!clock) co_return;
  try {
    co_await clock->sleepFor(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(wait)), token);
  } catch (const Cancelled&) {
    co_return;
  }
  const auto self = weak.lock();
  if (!self || token.cancelled()) co_return;
  // The timer's own record goes first; if it stayed, scheduleRetry would refuse the next timer
  // after another "later". The load then adds its own delay, so with the defaults the engine is
  // asked again after 60 + 0.25 seconds.
  self->retries_.erase(set);
  if (self->onScreen_.count(set) && !self->hasPicture(set)) self->scheduleLoad(set, allowFetch, attempt);
}

// Holds the model only between the answers; an answer is used even when the task that asked
// was cancelled meanwhile (a card that scrolled away still gets its picture or its miss).
Task<bool> ThumbnailModel::askEngine(std::weak_ptr<ThumbnailModel> weak, std::int64_t set, bool allowFetch) {
  std::shared_ptr<CardPictureSource> engine;
  std::int64_t epoch = 0;
  asio::any_io_executor work;
  {
    const auto self = weak.lock();
    if (!self || !self->engine_) co_return false;
    ++self->asked_;
    // Epoch and engine are noted as they are when asking, to be compared with the model's after
    // the waits.
    epoch = self->epoch_;
    engine = self->engine_;
    work = self->runtime_.work;
  }
  CardPicture answer = co_await engine->cardPicture(set, allowFetch);
  {
    const auto self = weak.lock();
    if (!self) co_return false;
    switch (answer.kind) {
      case CardPicture::Kind::later: co_return self->epoch_ == epoch;
      case CardPicture::Kind::noPicture:
        if (self->epoch_ == epoch) {
          // Emptying takes the set just added with it: the 20,001st miss leaves none remembered.
          self->without_.insert(set);
          if (self->without_.size() > maxMisses) self->without_.clear();
        }
        co_return false;
      case CardPicture::Kind::image: break;
    }
  }
  // Decoded on the work pool; the model is not held meanwhile.
  auto decoded = co_await Offload::run(
      [jpeg = std::move(answer.jpeg)](const Offload::CancelCheck&) { return decodeCardPicture(jpeg); }, {}, work);
  const auto self = weak.lock();
  // A reset can also happen during decoding, so the epoch is compared again here. setFetching does
  // not raise it, so a picture requested before that switch is still kept.
  if (self && decoded && self->engine_ && self->engine_ == engine && self->epoch_ == epoch) {
    self->hold(set, std::move(*decoded));
  }
  co_return false;
}

void ThumbnailModel::hold(std::int64_t set, Bitmap image) {
  const std::int64_t cost = image.bytes();
  if (const auto old = sizes_.find(set); old != sizes_.end()) {
    // A replaced picture gives back its old cost and place first; otherwise the set would be
    // counted twice in bytes_ and listed twice in order_.
    bytes_ -= old->second;
    std::erase(order_, set);
  }
  entry(set)->setImage(std::move(image));
  sizes_[set] = cost;
  bytes_ += cost;
  order_.push_back(set);
  // The picture just held is never evicted by its own arrival, however large it is.
  while (order_.size() >= 2 && (order_.size() > maxPictures || bytes_ > maxBytes)) {
    // With 60 MiB held and 10 MiB arriving the total is 70, so the oldest leave until it is 64 or
    // less, or until only the new picture remains.
    const std::int64_t oldest = order_.front();
    order_.erase(order_.begin());
    if (const auto size = sizes_.find(oldest); size != sizes_.end()) {
      bytes_ -= size->second;
      sizes_.erase(size);
    }
    if (const auto held = entries_.find(oldest); held != entries_.end()) release(*held->second);
  }
}

void ThumbnailModel::release(Entry& entry) {
  // This copy is taken before the entry is emptied, so that emptying does not drop the last
  // reference on this thread. Updating order_, sizes_ and bytes_ is left to the caller.
  std::optional<Bitmap> image = entry.image();
  if (!image) return;
  entry.setImage(std::nullopt);
  // Handing a megabyte back to the system stalls the thread that does it (its pages are
  // unmapped on every processor), so the last reference goes on the work pool, not here.
  asio::post(runtime_.work, [image = std::move(image)]() mutable { image.reset(); });
}

void ThumbnailModel::setFetching(bool on) {
  if (on == fetchingOn_) return;
  fetchingOn_ = on;
  // Running loads and timers carry the allowFetch they were started with, so they are replaced,
  // not left to finish. Known misses are kept and skipped below.
  for (auto& [set, task] : tasks_) task.cancel();
  tasks_.clear();
  for (auto& [set, retry] : retries_) retry.cancel();
  retries_.clear();
  for (const auto& [set, screen] : onScreen_) {
    if (hasPicture(set) || !engine_ || tasks_.count(set) || without_.count(set)) continue;
    startLoad(set, screen.allowFetch && on, 0);
  }
}

void ThumbnailModel::clearAll() {
  // Cancelling alone does not keep a late answer out, because askEngine looks at the epoch and not
  // at the token. onScreen_ is left as it is, which lets forgetAll start over from it.
  ++epoch_;
  for (auto& [set, task] : tasks_) task.cancel();
  tasks_.clear();
  for (auto& [set, retry] : retries_) retry.cancel();
  retries_.clear();
  for (auto& [set, held] : entries_) release(*held);
  order_.clear();
  sizes_.clear();
  bytes_ = 0;
  without_.clear();
}

void ThumbnailModel::forgetAll() {
  clearAll();
  for (const auto& [set, screen] : onScreen_) {
    if (!engine_ || tasks_.count(set)) continue;
    startLoad(set, screen.allowFetch, 0);
  }
}

Task<bool> ThumbnailModel::load(std::int64_t set, bool allowFetch) {
  const auto weak = weak_from_this();
  if (hasPicture(set) && sizes_.count(set)) co_return true;
  co_await askEngine(weak, set, allowFetch && fetchingOn_);
  // Only the weak pointer is used after the wait. The result reads what is held now, so a picture
  // that another request brought in meanwhile counts as well.
  const auto self = weak.lock();
  co_return self && self->sizes_.count(set) > 0;
}

Task<void> ThumbnailModel::settle() {
  const auto weak = weak_from_this();
  for (;;) {
    ModelTask task;
    {
      const auto self = weak.lock();
      if (!self || self->tasks_.empty()) co_return;
      // The task is copied out so that the model is not held while waiting, and the map is read
      // afresh each round because loads may have come or gone. Retry timers are not waited for.
      task = self->tasks_.begin()->second;
    }
    co_await task.finish();
    co_await yieldOnce();
  }
}

}  // namespace plimsa::ui
