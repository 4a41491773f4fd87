// The shelves model's focus, its moves between cards and shelves, and the page's place:
// which cards each shelf was scrolled to, how far down the page was, how deep each shelf
// had been paged.
#include <algorithm>
#include <cmath>

#include "ui/model/base/Figures.h"
#include "ui/model/shelves/ShelvesModel.h"

namespace plimsa::ui {
namespace {

// A view's offset as the model keeps it: a number, not below 0.
double offsetOf(double x) { return std::isfinite(x) ? std::max(x, 0.0) : 0.0; }

std::optional<std::size_t> indexOf(const std::vector<SetRow>& rows, std::int64_t set) {
  const auto it = std::find_if(rows.begin(), rows.end(), [set](const SetRow& row) { return row.id == set; });
  if (it == rows.end()) return std::nullopt;
  return static_cast<std::size_t>(it - rows.begin());
}

}  // namespace

void ShelvesModel::move(Move move) {
  const auto shown = visible();
  if (shown.empty()) return;
  const auto& focus = focus_.peek();
  std::optional<std::size_t> shelfIndex;
  std::optional<std::size_t> cardIndex;
  if (focus) {
    for (std::size_t d = 0; d < shown.size(); ++d) {
      if (shown[d]->id != focus->shelf) continue;
      shelfIndex = d;
      cardIndex = indexOf(shown[d]->rows, focus->set);
      break;
    }
  }
  if (!shelfIndex || !cardIndex) {
    // A focus that no longer names a shown card starts over at the very first card.
    focus_.set(Focus{shown.front()->id, shown.front()->rows.front().id});
    return;
  }
  std::size_t d = *shelfIndex;
  std::size_t e = *cardIndex;
  switch (move) {
    case Move::left:
      if (e > 0) --e;
      break;
    case Move::right:
      if (e + 1 < shown[d]->rows.size()) ++e;
      break;
    case Move::up:
      if (d > 0) --d;
      break;
    case Move::down:
      if (d + 1 < shown.size()) ++d;
      break;
  }
  // Up and down keep the column where the shelf is long enough; the column is not remembered.
  const Shelf& target = *shown[d];
  e = std::min(e, target.rows.size() - 1);
  const std::string id = target.id;
  focus_.set(Focus{id, target.rows[e].id});
  // Moving the focus towards a shelf's end pages cards in as scrolling does.
  cardAppeared(id, static_cast<std::int64_t>(e));
}

std::optional<SetRow> ShelvesModel::focusedRow() const {
  const auto& focus = focus_.get();
  if (!focus) return std::nullopt;
  const Shelf* found = shelf(focus->shelf);
  if (!found) return std::nullopt;
  const auto at = indexOf(found->rows, focus->set);
  if (!at) return std::nullopt;
  return found->rows[*at];
}

void ShelvesModel::dropStaleFocus() {
  const auto& focus = focus_.peek();
  if (!focus) return;
  const Shelf* found = shelf(focus->shelf);
  if (!found || !indexOf(found->rows, focus->set)) focus_.set(std::nullopt);
}

std::optional<CardsSpot> ShelvesModel::place() const {
  const auto& shelves = shelves_.peek();
  if (shelves.empty()) return std::nullopt;
  CardsSpot spot;
  for (const Shelf* shown : visible()) spot.shelves.push_back(shown->id);
  spot.y = pageY_;
  for (const auto& shelf : shelves) {
    spot.depth[shelf.id] = static_cast<std::int64_t>(shelf.rows.size());
    const auto x = shelfX_.find(shelf.id);
    if (x == shelfX_.end() || shelf.rows.empty()) continue;
    const double into = x->second - firstCardX;
    if (!(into > 0)) continue;
    // A shelf scrolled past its last card keeps that card as its leading one.
    const double card = std::floor(into / cardStep);
    const std::size_t last = shelf.rows.size() - 1;
    const std::size_t k = card >= static_cast<double>(last) ? last : static_cast<std::size_t>(card);
    auto& leading = spot.leading[shelf.id];
    for (std::size_t i = k; i < shelf.rows.size() && leading.size() <= CardsSpot::neighbours; ++i) {
      leading.push_back(shelf.rows[i].id);
    }
    spot.past[shelf.id] = std::min(into - static_cast<double>(k) * cardStep, cardStep);
  }
  return spot;
}

void ShelvesModel::restorePlace(const CardsSpot& place) {
  for (const auto& shelf : shelves_.peek()) {
    std::vector<std::int64_t> ids;
    ids.reserve(shelf.rows.size());
    for (const auto& row : shelf.rows) ids.push_back(row.id);
    const auto start = place.start(shelf.id, ids);
    if (!start) continue;
    const auto j = *indexOf(shelf.rows, *start);
    double extra = 0;
    // Only the very card that led the shelf brings back how far past its start it was.
    if (const auto leading = place.leading.find(shelf.id); leading->second.front() == *start) {
      if (const auto past = place.past.find(shelf.id); past != place.past.end() && std::isfinite(past->second)) {
        extra = std::clamp(past->second, 0.0, cardStep);
      }
    }
    shelfX_[shelf.id] = static_cast<double>(j) * cardStep + firstCardX + extra;
  }
  std::vector<std::string> shown;
  for (const Shelf* shelf : visible()) shown.push_back(shelf->id);
  if (place.shelves == shown) pageY_ = offsetOf(place.y);
}

double ShelvesModel::startX(const std::string& shelf) const {
  const auto x = shelfX_.find(shelf);
  return x == shelfX_.end() ? 0 : x->second;
}

std::int64_t ShelvesModel::leadingCard(const std::string& shelf) const {
  return std::max<std::int64_t>(figures::rounded((startX(shelf) - firstCardX) / cardStep), 0);
}

void ShelvesModel::noteScrolled(const std::string& shelf, double x, std::int64_t revision) {
  if (revision == placeRevision_.peek()) shelfX_[shelf] = offsetOf(x);
}

void ShelvesModel::notePageY(double y, std::int64_t revision) {
  if (revision == placeRevision_.peek()) pageY_ = std::isfinite(y) ? y : 0;
}

}  // namespace plimsa::ui
