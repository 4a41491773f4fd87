#include "core/archive/read/ArchiveSearch.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <unordered_map>

#include "core/archive/read/ConcurrentFor.h"
#include "core/base/IdleMemory.h"
#include "core/base/concurrency/Executors.h"

namespace plimsa {

ArchiveSearch::ArchiveSearch(std::shared_ptr<ArchiveReadSource> source, ArchiveSearchQuery query,
                             const std::optional<Snapshot>& previous, std::size_t width)
    : query_(std::move(query)), source_(std::move(source)), matcher_(query_), width_(width) {
  units_ = source_->units();
  states_.assign(units_.size(), State::notSearched());
  if (previous && previous->query == query_) {
    std::unordered_map<std::int64_t, std::size_t> before;
    for (std::size_t i = 0; i < previous->units.size(); ++i) before.emplace(previous->units[i].base, i);
    for (std::size_t i = 0; i < units_.size(); ++i) {
      const auto it = before.find(units_[i].base);
      if (it == before.end() || it->second >= previous->states.size()) continue;
      if (!ArchiveUnit::sameContent(units_[i], previous->units[it->second])) continue;
      const State& old = previous->states[it->second];
      if (old.kind == State::Kind::notSearched) continue;
      states_[i] = old;
      ++searchedUnits_;
      ++work_.reused;
      if (old.isMatch()) found_ += old.found->count();
    }
  }
  plan();
}

void ArchiveSearch::plan() {
  std::size_t i = 0;
  while (i < units_.size()) {
    std::size_t end = i + 1;
    const ArchiveUnit& first = units_[i];
    if (!first.held && first.block) {
      while (end < units_.size() && !units_[end].held && units_[end].block && units_[end].block->id == first.block->id) {
        ++end;
      }
    }
    for (std::size_t k = i; k < end;) {
      if (states_[k].kind != State::Kind::notSearched) {
        ++k;
        continue;
      }
      std::size_t stop = k + 1;
      while (stop < end && states_[stop].kind == State::Kind::notSearched) ++stop;
      pending_.emplace_back(k, stop);
      k = stop;
    }
    i = end;
  }
}

namespace {

// Scan scratches not in use, kept from one search to the next: a query typed a letter at a
// time runs search after search, and each would otherwise fault in fresh buffers on every
// core. At most one a processor is kept, a few megabytes each. Never destroyed, so a pool
// thread still scanning while the process exits finds it there.
struct ScratchShelf {
  std::mutex lock;
  std::vector<std::unique_ptr<ArchiveScanScratch>> spare;
};

ScratchShelf& scratchShelf() {
  static auto* shelf = new ScratchShelf;
  return *shelf;
}

std::unique_ptr<ArchiveScanScratch> takeScratch() {
  ScratchShelf& shelf = scratchShelf();
  {
    std::lock_guard guard(shelf.lock);
    if (!shelf.spare.empty()) {
      auto scratch = std::move(shelf.spare.back());
      shelf.spare.pop_back();
      return scratch;
    }
  }
  return std::make_unique<ArchiveScanScratch>();
}

void giveBack(std::unique_ptr<ArchiveScanScratch> scratch) {
  ScratchShelf& shelf = scratchShelf();
  std::lock_guard guard(shelf.lock);
  if (shelf.spare.size() < Executors::processorCount()) shelf.spare.push_back(std::move(scratch));
}

}  // namespace

double ArchiveSearch::searchedShare() const noexcept {
  if (units_.empty()) return 1;
  return static_cast<double>(searchedUnits_) / static_cast<double>(units_.size());
}

void ArchiveSearch::step(std::size_t groups) {
  if (pending_.empty()) return;
  const std::size_t budget = std::min(std::max<std::size_t>(groups, 1), pending_.size());
  const std::vector<std::pair<std::size_t, std::size_t>> taken(pending_.end() - static_cast<std::ptrdiff_t>(budget),
                                                               pending_.end());
  pending_.resize(pending_.size() - budget);

  struct Results {
    std::mutex lock;
    std::vector<std::vector<std::pair<std::size_t, State>>> out;
    ArchiveSearchWork work;
    std::exception_ptr error;
  } results;
  results.out.resize(taken.size());

  concurrentFor(
      taken.size(),
      [&](std::size_t g) {
        const auto [lo, hi] = taken[g];
        std::vector<std::pair<std::size_t, State>> out;
        ArchiveSearchWork work;
        const auto judge = [&](std::size_t k, const SubBlock* rows, std::int64_t bytes) {
          if (lo + k >= hi) return;
          work.bytesRead += bytes;
          if (!rows) {
            ++work.skipped;
            out.emplace_back(lo + k, State::noMatch());
            return;
          }
          ++work.read;
          if (auto m = matcher_.match(*rows, work)) {
            out.emplace_back(lo + k, State::match(*m));
          } else {
            out.emplace_back(lo + k, State::noMatch());
          }
        };
        try {
          const ArchiveUnit& first = units_[lo];
          if (!first.held) {
            std::unique_ptr<ArchiveScanScratch> scratch = takeScratch();
            // A query without quoted words gains nothing from the filters: they go unread.
            ArchiveMayMatch mayMatch;
            if (!matcher_.wholeHashes().empty()) mayMatch = [this](const TokenFilter& f) { return matcher_.mayMatch(f); };
            source_->scanEach(std::span(units_).subspan(lo, hi - lo), matcher_.columns(), mayMatch, *scratch, judge);
            giveBack(std::move(scratch));
          } else {
            const SubBlock sub = unitSubBlock(first.base, *first.held);
            judge(0, matcher_.mayMatch(sub.tokens) ? &sub : nullptr, 0);
          }
        } catch (...) {
          std::lock_guard guard(results.lock);
          if (!results.error) results.error = std::current_exception();
          return;
        }
        std::lock_guard guard(results.lock);
        results.out[g] = std::move(out);
        results.work += work;
      },
      width_);

  if (results.error) std::rethrow_exception(results.error);
  for (auto& group : results.out) {
    for (auto& [unit, state] : group) {
      if (state.isMatch()) found_ += state.found->count();
      states_[unit] = std::move(state);
      ++searchedUnits_;
    }
  }
  work_ += results.work;
  // The pool's threads keep what their groups freed in malloc arenas of their own, out of
  // reach of the thread that goes on to list the matches; once the search is done, that
  // memory goes back to the system rather than stay beside the lists.
  if (pending_.empty()) IdleMemory::trimFree();
}

void ArchiveSearch::finish(const std::function<void()>& between) {
  const std::size_t cores = width_ != 0 ? width_ : Executors::processorCount();
  while (!pending_.empty()) {
    step(2 * cores);
    if (between) between();
  }
}

}  // namespace plimsa
