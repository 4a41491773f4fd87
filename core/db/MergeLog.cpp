#include "core/db/MergeLog.h"

#include <limits>

#include "core/base/PlimsaError.h"

namespace plimsa {

void MergeLog::note(std::int64_t absorbed, std::int64_t survivor) {
  std::lock_guard guard(lock_);
  if (views_ > 0) into_[absorbed] = survivor;
}

void MergeLog::advance() {
  std::lock_guard guard(lock_);
  // Unreachable in practice; a wrapped generation would make stale views look current.
  if (gen_ == std::numeric_limits<std::int64_t>::max()) throw PlimsaError::invalid("The library has merged sets too often to count.");
  ++gen_;
  if (views_ == 0 || into_.size() > kMaxLinks) into_.clear();
}

std::int64_t MergeLog::resolve(std::int64_t set) const {
  std::lock_guard guard(lock_);
  std::int64_t id = set;
  for (int hop = 0; hop < kMaxHops; ++hop) {
    const auto it = into_.find(id);
    if (it == into_.end()) break;
    id = it->second;
  }
  return id;
}

std::int64_t MergeLog::openView() {
  std::int64_t seen;
  {
    std::lock_guard guard(lock_);
    seen = gen_;
  }
  // A batch landing between the two steps shows through the generation, not through links.
  std::lock_guard guard(lock_);
  ++views_;
  return seen;
}

void MergeLog::closeView() {
  std::lock_guard guard(lock_);
  if (views_ <= 1) into_.clear();
  if (views_ > 0) --views_;
}

std::int64_t MergeLog::generation() const {
  std::lock_guard guard(lock_);
  return gen_;
}

std::int64_t MergeLog::views() const {
  std::lock_guard guard(lock_);
  return views_;
}

std::size_t MergeLog::links() const {
  std::lock_guard guard(lock_);
  return into_.size();
}

}  // namespace plimsa
