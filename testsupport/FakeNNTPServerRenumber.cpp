// A caching server's renumbering: once it holds an article's body it files the article
// again under a new number, with the same Message-ID.
#include "core/base/text/Decimal.h"
#include "testsupport/FakeNNTPServerImpl.h"

#include <algorithm>

namespace plimsa::testsupport {

namespace {

// The line with its fields from `index` on (0: the number) replaced by `fields`, tab-joined.
Bytes withFields(const Bytes& line, std::size_t index, const std::string& fields) {
  auto at = line.begin();
  for (std::size_t seen = 0; seen < index && at != line.end(); ++at) {
    if (*at == '\t') ++seen;
  }
  // What follows the replaced fields (Xref and any later one) is kept.
  auto rest = at;
  for (std::size_t skipped = 0; rest != line.end(); ++rest) {
    if (*rest == '\t' && ++skipped == 2) break;
  }
  Bytes out(line.begin(), at);
  out.insert(out.end(), fields.begin(), fields.end());
  out.insert(out.end(), rest, line.end());
  return out;
}

}  // namespace

void FakeNNTPServer::renumber(const std::string& group, std::int64_t from, std::int64_t to,
                              std::optional<Refiled> refiled) {
  std::lock_guard guard(impl_->lock);
  const auto found = impl_->groups.find(group);
  if (found == impl_->groups.end()) return;
  Group& served = found->second;
  auto before = served.overview;
  served.overview = [before, from, to, refiled](std::int64_t n) -> std::optional<Bytes> {
    if (n == from || !before) return std::nullopt;
    if (n != to) return before(n);
    auto line = before(from);
    if (!line) return std::nullopt;
    // The line's first field is its number.
    const auto tab = std::find(line->begin(), line->end(), std::uint8_t{'\t'});
    const std::string number = decimal(to);
    line->erase(line->begin(), tab);
    line->insert(line->begin(), number.begin(), number.end());
    // Bytes and lines are the seventh and eighth fields.
    if (refiled) return withFields(*line, 6, decimal(refiled->bytes) + "\t" + decimal(refiled->lines));
    return line;
  };
  served.high = std::max(served.high, to);
  if (auto numbered = impl_->numbered.find(group); numbered != impl_->numbered.end()) {
    if (auto article = numbered->second.find(from); article != numbered->second.end()) {
      auto moved = std::move(article->second);
      numbered->second.erase(article);
      numbered->second.insert_or_assign(to, std::move(moved));
    }
  }
}

}  // namespace plimsa::testsupport
