// The card-picture store's requests: the per-set decision from its `thumbs` row, the fetch
// slots, the shared fetch per set, and one fetch from candidate to stored picture.
#include "core/base/Clock.h"
#include "core/article/ThumbnailStore.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/article/PictureFetch.h"
#include "core/article/Thumbnailer.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/PlimsaError.h"
#include "core/base/concurrency/RunOn.h"
#include "core/db/Database.h"
#include "core/download/YEnc.h"
#include "core/net/door/DoorError.h"

namespace plimsa {
namespace {

// How a failed fetch is read.
enum class Failure { missingArticle, undecodable, cancelled, trouble };

// Rethrows the stored exception so that the catch clauses can sort it by type; the pointer must
// not be null. The result picks the branch of the switch in fetch: what gets recorded, and whether
// fetching pauses.
Failure classify(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const DoorError& e) {
    // Only noSuchArticle is held against the set. Every other DoorError kind counts as trouble,
    // which pauses fetching for all sets instead of marking this one.
    return e.kind() == DoorError::Kind::noSuchArticle ? Failure::missingArticle : Failure::trouble;
  } catch (const PlimsaError&) {
    return Failure::undecodable;
  } catch (const YEncError&) {
    // A broken part is the post's fault, not the server's: it is recorded like any other
    // picture that cannot be decoded instead of pausing every fetch.
    return Failure::undecodable;
  } catch (const Cancelled&) {
    return Failure::cancelled;
  } catch (...) {
    // Anything else is the server's or the system's trouble.
    return Failure::trouble;
  }
}

}  // namespace

CardPictureSettings CardPictureSettings::from(std::int64_t maxBytes, std::int64_t fetches, std::int64_t cacheBytes) {
  CardPictureSettings s;
  // Out-of-range settings are clamped, not refused: maxBytes is at least 1, cacheBytes at least 0,
  // and fetches ends as 1 or 2 (0 gives 1, 7 gives 2).
  s.maxBytes = std::max<std::int64_t>(maxBytes, 1);
  s.fetches = fetches < 2 ? 1 : 2;
  s.cacheBytes = std::max<std::int64_t>(cacheBytes, 0);
  // Dividing before multiplying keeps large values from overflowing, at the price of rounding
  // down: 105 gives 10 * 9 = 90, and anything below 10 gives 0.
  s.trimTo = s.cacheBytes / 10 * 9;
  return s;
}

std::shared_ptr<ThumbnailStore> ThumbnailStore::make(std::shared_ptr<Database> db, std::vector<ServerRuntime> servers,
                                                     std::string directory, CardPictureSettings settings,
                                                     Options options) {
  // The store has to be owned by a shared_ptr, because its methods call shared_from_this to stay
  // alive across their waits.
  return std::make_shared<ThumbnailStore>(std::move(db), std::move(servers), std::move(directory), settings,
                                          std::move(options));
}

ThumbnailStore::ThumbnailStore(std::shared_ptr<Database> db, std::vector<ServerRuntime> servers, std::string directory,
                               CardPictureSettings settings, Options options)
    : Actor(options.executor ? options.executor : Executors::current().work()),
      work_(options.executor ? options.executor : Executors::current().work()),
      db_(std::move(db)),
      servers_(std::move(servers)),
      directory_(std::move(directory)),
      settings_(settings),
      clock_(options.clock ? std::move(options.clock) : Clock::system()),
      secondsSince1970_(options.secondsSince1970 ? std::move(options.secondsSince1970) : unixSeconds) {}

Task<CardPicture> ThumbnailStore::picture(std::int64_t set, bool allowFetch, CancelToken token) {
  // The lambda holds the store until the request is done, even if the caller drops its own pointer
  // meanwhile; run moves the work onto the actor's strand.
  auto self = shared_from_this();
  co_return co_await run([self, set, allowFetch, token]() { return self->request(set, allowFetch, token); });
}

Task<CardPicture> ThumbnailStore::waitFor(std::shared_ptr<Inflight> inflight, CancelToken token) {
  try {
    co_return co_await inflight->result.wait(token);
  } catch (const Cancelled&) {
    // The fetch goes on for the next request; this one leaves with nothing.
  }
  co_return CardPicture::later();
}

Task<CardPicture> ThumbnailStore::request(std::int64_t set, bool allowFetch, CancelToken token) {
  if (!swept_) {
    // Set before the wait, so that a request arriving during the sweep does not start a second
    // one.
    swept_ = true;
    co_await sweepNow();
  }
  if (auto running = inflight_.find(set); running != inflight_.end()) co_return co_await waitFor(running->second, token);

  // Both are read before the waits below. A forgetAll during one of them raises generation_, and
  // the comparison with this copy then shows that the answer is out of date.
  const std::int64_t at = now();
  const std::int64_t generation = generation_;
  std::optional<std::int64_t> partsSeen;
  try {
    partsSeen = co_await db_->perform([set](Database& d) -> std::optional<std::int64_t> {
      Statement& s = d.prepared("SELECT parts_seen FROM sets WHERE id=?");
      s.bind({SQLValue{set}});
      std::optional<std::int64_t> seen;
      if (s.step()) seen = s.columnInt(0);
      s.reset();
      return seen;
    });
  } catch (const std::exception&) {
    partsSeen.reset();  // an unreadable set has no picture
  }
  // Reached for an unknown set as well as for a failed read. Nothing is recorded in either case.
  if (!partsSeen) co_return CardPicture::noPicture();

  std::optional<ThumbRow> row;
  try {
    row = co_await thumbRow(set);
  } catch (const std::exception&) {
    row.reset();  // read as no row: the set is judged afresh
  }
  if (row) {
    if (row->state == stored) {
      std::optional<std::vector<std::uint8_t>> jpeg;
      if (const auto path = fileOf(row->key)) {
        std::error_code error;
        // The overload with an error_code reports a missing file without throwing, so a vanished
        // picture leads to a new one instead of a failed request.
        const auto size = std::filesystem::file_size(*path, error);
        if (!error && size > 0) {
          std::FILE* file = std::fopen(path->c_str(), "rbe");
          if (file) {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
            // The extra fgetc proves that the file ends where file_size said. One that shrank or
            // grew in between fails the test and is not served.
            if (std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fgetc(file) == EOF)
              jpeg = std::move(bytes);
            std::fclose(file);
          }
        }
      }
      if (jpeg) {
        // Limits the writes for a picture that is shown often. With touchEvery at 3600 and a last
        // use at 1000, a request at 4000 writes nothing and one at 4600 does.
        if (at - row->usedAt >= settings_.touchEvery) {
          try {
            co_await touchThumb(set, at);
          } catch (const std::exception&) {
            // The last-use time is only a hint for trimming.
          }
        }
        co_return CardPicture::image(std::move(*jpeg));
      }
      // No key, a key that is not ours, or a file that is gone or empty: made again.
      co_await deleteThumbQuietly(set);
      cachedBytes_.reset();
    } else if (row->state == failed) {
      // A failed row is judged by time alone. With triedAt 1000 and retryAfter 600, a request at
      // 1599 ends here and one at 1600 looks for a candidate again, whether or not new parts have
      // come.
      if (at - row->triedAt < settings_.retryAfter) co_return CardPicture::noPicture();
    } else if (row->seen == *partsSeen) {
      // The remaining states, noCandidate and missingArticle, hold until the set's parts_seen
      // differs from the value in the row; then the set is judged afresh.
      co_return CardPicture::noPicture();
    }
  }

  std::optional<std::int64_t> candidate;
  try {
    candidate = co_await pickPictureFile(set);
  } catch (const std::exception&) {
    candidate.reset();  // counted as no candidate
  }
  if (!candidate) {
    // After a forgetAll this finding may be stale, so the caller is told to ask again instead of
    // getting a firm noPicture.
    if (generation != generation_) co_return CardPicture::later();
    co_await record(set, noCandidate, std::nullopt, *partsSeen, at, generation);
    co_return CardPicture::noPicture();
  }
  // Checked before queueing, so a request that may not fetch takes no slot. The finding that there
  // is no candidate is recorded above even when allowFetch is false.
  if (!allowFetch || !fetchingOn_ || generation != generation_ || clock_->now() < pausedUntil_)
    co_return CardPicture::later();
  if (!co_await enter(token)) co_return CardPicture::later();
  // Things may have changed during the wait for a slot. From here until the fetch is spawned, each
  // early return has to call leave, or the slot stays taken for good.
  if (token.cancelled() || !fetchingOn_ || generation != generation_) {
    leave();
    co_return CardPicture::later();
  }
  // Another request for the same set may have started its fetch while this one was waiting.
  // Joining it avoids a second download.
  if (auto running = inflight_.find(set); running != inflight_.end()) {
    leave();
    co_return co_await waitFor(running->second, token);
  }

  // The fetch is the store's own task: it holds the slot to its end, removes itself from
  // `inflight_` and gives the slot back, whether or not its first asker still waits.
  auto inflight = std::make_shared<Inflight>();
  // No wait lies between the lookup above and this line, so on the strand two requests cannot both
  // enter a fetch for one set.
  inflight_[set] = inflight;
  auto self = shared_from_this();
  spawn([self, inflight, set, file = *candidate, seen = *partsSeen]() -> Task<void> {
    CardPicture result = CardPicture::later();
    try {
      // The fetch listens to its own cancel source, not to the asker's token: setFetching and
      // forgetAll can stop it, a departing asker cannot.
      result = co_await self->fetch(set, file, seen, inflight->cancel.token());
    } catch (const std::exception&) {
      result = CardPicture::later();
    }
    // The entry goes before the result is settled, so later requests read the table instead of
    // joining a finished fetch. `ended` comes last: when forgetAll wakes, the entry is gone and
    // the slot is back.
    if (auto it = self->inflight_.find(set); it != self->inflight_.end() && it->second == inflight)
      self->inflight_.erase(it);
    self->leave();
    inflight->result.settle(std::move(result));
    inflight->ended.settle();
  });
  co_return co_await waitFor(inflight, token);
}

Task<bool> ThumbnailStore::enter(CancelToken token) {
  // True means that the caller now holds a slot and owes one call of leave. A token already
  // cancelled is not looked at on this path; request checks it afterwards.
  if (active_ < settings_.fetches) {
    ++active_;
    co_return true;
  }
  const std::int64_t id = ++nextToken_;
  if (withdrawn_.erase(id) > 0 || token.cancelled()) co_return false;
  OneShot<bool> granted;
  // Queued before the cancel callback is registered, so that a cancel arriving right away finds
  // the waiter to remove.
  queue_.push_back({id, granted});
  auto self = shared_from_this();
  // A cancelled asker leaves the queue at once; the store's strand does the withdrawing.
  auto registration = token.onCancel(executor(), [self, id] { self->withdraw(id); });
  // Waits without the token on purpose: leave, withdraw or setFetching settles it. If a cancel
  // ended the wait directly, a slot granted at that moment would have no one to give it back.
  co_return co_await granted.wait();
}

void ThumbnailStore::withdraw(std::int64_t token) {
  // A waiter still in the queue holds no slot, so active_ stays as it is. If leave has already
  // granted it one, the grant stands, and request sees the cancelled token and returns the slot.
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->token != token) continue;
    const OneShot<bool> granted = it->granted;
    queue_.erase(it);
    granted.settle(false);
    return;
  }
  withdrawn_.insert(token);
  if (withdrawn_.size() > 4096) withdrawn_.clear();
}

void ThumbnailStore::leave() {
  // With someone waiting, the slot is handed over and active_ does not change: at 2 active and 1
  // waiting it stays 2, so no newcomer can slip in between.
  if (queue_.empty()) {
    --active_;
    return;
  }
  // The most recent asker goes first: the pictures asked for last are the ones on screen.
  const OneShot<bool> granted = queue_.back().granted;
  queue_.pop_back();
  granted.settle(true);
}

Task<void> ThumbnailStore::setFetching(bool on) {
  auto self = shared_from_this();
  co_await run([self, on]() -> Task<void> {
    self->fetchingOn_ = on;
    if (on) co_return;
    // Turning fetching off cancels the running fetches without waiting for them to end. Those
    // waiting for a slot get false, and their requests answer later.
    for (auto& [set, inflight] : self->inflight_) inflight->cancel.cancel();
    // The waiters are moved out first, so that nothing settled here can alter the list being
    // walked. The clear gives the moved-from vector a known state.
    auto waiting = std::move(self->queue_);
    self->queue_.clear();
    for (auto& waiter : waiting) waiter.granted.settle(false);
    co_return;
  });
}

Task<void> ThumbnailStore::forgetAll() {
  auto self = shared_from_this();
  co_await run([self]() -> Task<void> {
    // Raised before any wait, so that outcomes of the old generation are already refused by
    // record. Waiters stay queued; they notice the change once granted and pass the slot on.
    ++self->generation_;
    // Collected in a list of their own because each fetch erases itself from inflight_ as it ends,
    // which would upset a loop over the map that waits.
    std::vector<std::shared_ptr<Inflight>> running;
    for (auto& [set, inflight] : self->inflight_) {
      inflight->cancel.cancel();
      running.push_back(inflight);
    }
    for (auto& inflight : running) co_await inflight->ended.wait();
  });
}

Task<ThumbnailStore::Slots> ThumbnailStore::fetchSlots() {
  auto self = shared_from_this();
  co_return co_await run([self]() -> Task<Slots> {
    co_return Slots{self->active_, static_cast<std::int64_t>(self->queue_.size())};
  });
}

Task<ThumbnailStore::Use> ThumbnailStore::cacheUse() {
  auto self = shared_from_this();
  co_return co_await run([self]() -> Task<Use> {
    Use use;
    try {
      // The two figures come from separate statements, so a change in between can show in just one
      // of them. A failed read counts as 0 and looks like an empty cache.
      use.pictures = co_await self->db_->perform(
          [](Database& d) { return d.intValue("SELECT count(*) FROM thumbs WHERE state=?", {SQLValue{std::int64_t{stored}}}); });
    } catch (const std::exception&) {
      use.pictures = 0;
    }
    try {
      // The literal 1 in this statement is the value of `stored` and has to change along with it.
      use.bytes = co_await self->db_->perform(
          [](Database& d) { return d.intValue("SELECT coalesce(sum(bytes), 0) FROM thumbs WHERE state=1"); });
    } catch (const std::exception&) {
      use.bytes = 0;
    }
    co_return use;
  });
}

Task<CardPicture> ThumbnailStore::fetch(std::int64_t set, std::int64_t fileID, std::int64_t partsSeen, CancelToken token) {
  // Time and generation are those of the start of the fetch. The time is what gets recorded,
  // however long the download takes.
  const std::int64_t at = now();
  const std::int64_t generation = generation_;
  struct Candidate {
    std::optional<FileRow> file;
    std::vector<SegmentRef> segments;
  };
  std::optional<Candidate> candidate;
  try {
    const std::int64_t limit = settings_.maxParts + 1;
    candidate = co_await db_->perform([fileID, limit](Database& d) {
      Candidate c;
      c.file = d.fileRow(fileID);
      if (c.file) c.segments = d.segments(fileID, 0, limit);
      return c;
    });
  } catch (const std::exception&) {
    candidate.reset();
  }
  // A file without a row, without segments or with a segment count other than its totalParts is
  // recorded as failed before any connection is used.
  if (!candidate || !candidate->file || candidate->segments.empty() ||
      static_cast<std::int64_t>(candidate->segments.size()) != candidate->file->totalParts) {
    co_await record(set, failed, fileID, partsSeen, at, generation);
    co_return CardPicture::noPicture();
  }
  const FileRow file = *candidate->file;

  std::optional<PreviewImage> picture;
  // A handler cannot contain co_await, so the exception is kept here and dealt with after the try
  // block, where record can be awaited.
  std::exception_ptr failure;
  try {
    picture = co_await fetchPictureParts(file, candidate->segments, servers_, work_, 1, settings_.maxBytes,
                                         ConnectionPool::Priority::background, ConnectionDoing::cardPicture(file.name),
                                         token);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The two recorded outcomes differ in what lifts them: missingArticle waits for a change in
    // parts_seen, failed for retryAfter to pass. Cancelled and trouble write no row, so the next
    // request may try again.
    switch (classify(failure)) {
      case Failure::missingArticle:
        co_await record(set, missingArticle, fileID, partsSeen, at, generation);
        co_return CardPicture::noPicture();
      case Failure::undecodable:
        co_await record(set, failed, fileID, partsSeen, at, generation);
        co_return CardPicture::noPicture();
      case Failure::cancelled:
        co_return CardPicture::later();
      case Failure::trouble:
        // An error seen after a cancel may merely be its consequence, so it does not pause the
        // other sets.
        if (!token.cancelled()) pausedUntil_ = clock_->now() + std::chrono::duration_cast<Clock::Duration>(
                                                                  std::chrono::duration<double>(settings_.pauseAfterTrouble));
        co_return CardPicture::later();
    }
  }
  if (token.cancelled() || !fetchingOn_ || generation != generation_) co_return CardPicture::later();

  // Scaling is CPU work off the store: the store answers other requests meanwhile.
  auto jpeg = co_await runOn(work_, [data = std::move(picture->data)]() -> Task<std::optional<std::vector<std::uint8_t>>> {
    co_return Thumbnailer::jpeg(data);
  });
  if (!jpeg) {
    co_await record(set, failed, fileID, partsSeen, at, generation);
    co_return CardPicture::noPicture();
  }
  // Checked again because forgetAll or setFetching may have run during the scaling; the finished
  // JPEG is then dropped.
  if (token.cancelled() || !fetchingOn_ || generation != generation_) co_return CardPicture::later();
  co_return co_await storePicture(set, fileID, partsSeen, at, candidate->segments.front().messageID, std::move(*jpeg),
                                  generation);
}

Task<void> ThumbnailStore::record(std::int64_t set, int state, std::optional<std::int64_t> file, std::int64_t seen,
                                  std::int64_t at, std::int64_t generation) {
  // Keeps a fetch or request begun before forgetAll from writing a row afterwards.
  if (generation != generation_) co_return;
  try {
    co_await saveThumb(set, state, file, std::nullopt, 0, seen, at);
  } catch (const std::exception&) {
    // Unrecorded, the set is only judged again sooner.
  }
}

Task<void> ThumbnailStore::deleteThumbQuietly(std::int64_t set) {
  try {
    co_await deleteThumb(set);
  } catch (const std::exception&) {
    // A row left behind is judged again by the next request.
  }
}

}  // namespace plimsa
