// News of open list views: how many sets arrived for a view since it opened and where they
// would go relative to the rows on screen, without rebuilding it; growing a keyed view over
// sets that arrived after its last shown row; reading shown rows again.
#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "core/base/PlimsaError.h"
#include "core/db/QuerySupport.h"
#include "core/lists/ReadRows.h"
#include "core/lists/ReadStore.h"

namespace plimsa {

using reads::eachRow;
using reads::eachRowCountingSteps;
using reads::placeholders;

namespace {

// Places in a group's Stats array: its set count and its file count.
constexpr int kSets = 0, kFiles = 4;

}  // namespace

// Returns the ids in the plan's list order. Ids with no row, or with no poster row when the plan
// joins posters, are left out, and a repeated id comes back once, so callers read a short result
// as "cannot be placed".
std::vector<std::int64_t> ReadStore::orderedIDs(const News& plan, const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> out;
  if (ids.empty()) return out;
  const std::vector<SQLValue> values(ids.begin(), ids.end());
  eachRow(*conn_,
          std::string("SELECT s.id FROM sets s") + (plan.needPoster ? " JOIN posters p ON p.id = s.poster_id" : "") +
              " WHERE s.id IN (" + placeholders(ids.size()) + ") ORDER BY " + plan.order,
          values, [&](const Statement& s) { out.push_back(s.columnInt(0)); });
  return out;
}

// Combines two sources: the group's statistics now against those taken at opening, and a walk over
// the set ids above plan.through. The walk's findings (walked, earliest, latest) add up in the
// plan across calls, so asking again with nothing new gives the same total. It must run inside one
// read, and it changes the plan, which is why newsHere passes a copy.
WindowNews ReadStore::libraryNews(News& plan, std::optional<std::int64_t> firstShown,
                                  std::optional<std::int64_t> lastShown) {
  const std::optional<Stats> current = groupCountsHere(plan.group);
  const std::int64_t generation = merges_->generation();
  const bool bothCounts = plan.counts && current;
  WindowNews out;
  // A merge or a falling set count means rows already in the view may be gone, which no count of
  // arrivals can express.
  out.changed = generation != plan.merges || (bothCounts && (*current)[kSets] < (*plan.counts)[kSets]);
  out.stored = bothCounts && (*current)[kFiles] != (*plan.counts)[kFiles];
  lastNewsSteps = 0;
  const std::int64_t high = highestSetID();
  if (plan.through < high) {
    if (plan.last && current && (*plan.last)[kSets] == (*current)[kSets] &&
        (*plan.last)[kFiles] == (*current)[kFiles]) {
      // Neither the group's sets nor its files moved: the new ids are other groups'.
      plan.through = high;
    } else if (plan.wh) {
      // Walk only the ids above what was looked at, by id range.
      std::string from = " FROM sets s NOT INDEXED";
      if (plan.needPoster) from += " JOIN posters p ON p.id = s.poster_id";
      from += " WHERE ";
      for (std::size_t i = 0; i < plan.wh->size(); ++i) from += (i > 0 ? " AND " : "") + (*plan.wh)[i];
      // Bare placeholders bind in order of appearance, so the id bounds come last here and are
      // appended after the filter's values below. The lower bound is exclusive, as plan.through
      // was already looked at.
      from += " AND s.id > ? AND s.id <= ?";
      std::vector<SQLValue> values = plan.args;
      values.emplace_back(plan.through);
      values.emplace_back(high);
      std::int64_t found = 0;
      lastNewsSteps += eachRowCountingSteps(*conn_, "SELECT count(*)" + from, values,
                                            [&](const Statement& s) { found = s.columnInt(0); });
      if (found >= 1) {
        std::optional<std::int64_t> first, last;
        eachRow(*conn_, "SELECT s.id" + from + " ORDER BY " + plan.order + " LIMIT 1", values,
                [&](const Statement& s) { first = s.columnInt(0); });
        eachRow(*conn_, "SELECT s.id" + from + " ORDER BY " + reversedOrder(plan.order) + " LIMIT 1", values,
                [&](const Statement& s) { last = s.columnInt(0); });
        // Widens a remembered end of the arrivals with the newly found one, letting SQL decide
        // which sorts further out. With newest ids first, an old earliest of 10 and a new 15 order
        // as 15, 10, so earliest becomes 15 while latest stays at 10. When neither can be placed,
        // the new one is taken.
        const auto outward = [&](std::optional<std::int64_t> old, std::optional<std::int64_t> found, bool front) {
          std::vector<std::int64_t> both;
          if (old) both.push_back(*old);
          if (found) both.push_back(*found);
          const auto ordered = orderedIDs(plan, both);
          if (ordered.empty()) return found;
          return std::optional<std::int64_t>(front ? ordered.front() : ordered.back());
        };
        plan.earliest = outward(plan.earliest, first, true);
        plan.latest = outward(plan.latest, last, false);
        plan.walked += found;
      }
      plan.through = high;
    } else {
      // A searched view: its news cannot be counted in SQL.
      if (!plan.counts || !current) out.stored = true;
      plan.through = high;
    }
  }
  plan.last = current;

  // Places the arrivals by their two ends alone: the earliest tells whether any comes before the
  // last shown row, the latest whether all come before the first shown row. Where an end is
  // unknown, the answers are the cautious ones: something may lie before the last row, and not
  // everything lies before the first.
  const auto decidePositions = [&] {
    if (!plan.earliest || !plan.latest) {
      out.beforeLastShown = true;
      out.allBeforeFirstShown = false;
      return;
    }
    if (!lastShown) {
      out.beforeLastShown = true;
    } else {
      // The shown row may have been merged into another set since, so its id is resolved first.
      // Fewer than two ids back means the pair cannot be compared, which counts as arriving before
      // the last shown row.
      const auto ordered = orderedIDs(plan, {*plan.earliest, merges_->resolve(*lastShown)});
      out.beforeLastShown = ordered.size() != 2 || ordered.front() == *plan.earliest;
    }
    if (firstShown) {
      const auto ordered = orderedIDs(plan, {*plan.latest, merges_->resolve(*firstShown)});
      out.allBeforeFirstShown = ordered.size() == 2 && ordered.front() == *plan.latest;
    }
  };
  // A view with a counter has its own number in the statistics, and that number gives the total.
  // If it went from 1000 to 1007 and the walk found 7 sets, their places are worked out; if the
  // walk found 5, only the total of 7 is relied on.
  if (plan.counter && bothCounts) {
    const auto at = static_cast<std::size_t>(*plan.counter);
    const std::int64_t difference = (*current)[at] - (*plan.counts)[at];
    if (difference < 0) out.changed = true;
    out.total = std::max<std::int64_t>(difference, 0);
    if (difference >= 1 && difference == plan.walked) {
      decidePositions();
    } else if (difference >= 1) {
      // The walk and the statistics disagree: the new sets' places cannot be told.
      out.beforeLastShown = true;
    }
  } else {
    if (plan.wh && bothCounts) {
      // Filters the statistics can see: their numbers moving means rows changed.
      if (plan.query.completeOnly && (*current)[1] != (*plan.counts)[1]) out.changed = true;
      if (plan.query.hasPar2 && (*current)[2] != (*plan.counts)[2]) out.changed = true;
      if (!plan.query.kinds.empty() && (*current)[kFiles] != (*plan.counts)[kFiles]) out.changed = true;
    }
    // No statistic counts exactly this view's sets, so the total is what the walks have found
    // since the view opened or last grew.
    out.total = plan.walked;
    if (out.total > 0) decidePositions();
  }
  out.searched = !plan.wh;
  return out;
}

// Band views have news of their own and are handed on. For the others, an unknown view or one
// without a news plan is reported as not found.
WindowNews ReadStore::newsHere(std::int64_t view, std::optional<std::int64_t> firstShown,
                               std::optional<std::int64_t> lastShown) {
  const auto it = views.find(view);
  if (it != views.end() && it->second.band) return bandNews(*it->second.band);
  if (it == views.end() || !it->second.news) throw PlimsaError::notFound("view");
  // The plan is stored back only when the whole call succeeded.
  News plan = *it->second.news;
  // One read around the whole call lets the statistics, the highest id and the walks all see the
  // same library state.
  const auto started = conn_->beginRead();
  WindowNews out;
  try {
    out = libraryNews(plan, firstShown, lastShown);
  } catch (...) {
    conn_->endRead(started);
    throw;
  }
  conn_->endRead(started);
  it->second.news = std::move(plan);
  return out;
}

// Raises the view's id cut to the newest set and keeps the rows up to keepThrough, which works
// only if every arrival sorts after lastShown. keepThrough must be the position of lastShown, as
// the two become one anchor. All refusals come before the first change to the view, so a refused
// call leaves its rows and count as they were.
WindowGrowth ReadStore::growHere(std::int64_t view, std::int64_t keepThrough, std::int64_t lastShown) {
  const auto it = views.find(view);
  if (it == views.end() || !it->second.keyed || !it->second.news) return WindowGrowth::notKeyed();
  View& v = it->second;
  Keyed& keyed = *v.keyed;
  // The keyed values are the group id and the cut, then the filter's own values.
  if (keyed.base.size() < 2 || !std::holds_alternative<std::int64_t>(keyed.base[1])) return WindowGrowth::notKeyed();
  const std::int64_t cut = std::get<std::int64_t>(keyed.base[1]);
  News& plan = *v.news;
  lastGrowSteps = 0;
  const auto stats = groupCountsHere(plan.group);
  if (!stats || (*stats)[kSets] <= keyedViewSets) return WindowGrowth::notKeyed();
  const std::int64_t high = highestSetID();
  if (keepThrough < 0) return WindowGrowth::notNow();

  // Bound as ?1 the row, ?2 the group and ?3 the old cut; the filter's bare placeholders continue
  // from ?4.
  std::vector<SQLValue> values{lastShown};
  values.insert(values.end(), keyed.base.begin(), keyed.base.end());
  std::optional<Key> key;
  eachRow(*conn_,
          "SELECT " + keyed.keyExpr + ", s.id FROM sets s WHERE s.id = ?1 AND s.group_id = ?2 AND s.id <= ?3" +
              keyed.filter,
          values, [&](const Statement& s) {
            key.emplace();
            key->id = s.columnInt(1);
            if (keyed.isText) {
              key->value = s.isNull(0) ? std::string() : s.columnText(0);
            } else {
              key->value = s.columnInt(0);
            }
          });
  if (!key) return WindowGrowth::notNow();  // gone, merged away, newer than the cut or filtered out

  // Text keys are compared without regard to ASCII case; the collation is added only where the key
  // expression does not name it already.
  const bool collated = keyed.keyExpr.find("COLLATE NOCASE") != std::string::npos;
  // True for an arrival that sorts ahead of the last shown row. In an ascending list whose last
  // shown key is ("m", 40), a new ("c", 90) counts as earlier and a new ("m", 95) does not.
  const std::string before = "(" + keyed.keyExpr + (keyed.isText && !collated ? " COLLATE NOCASE" : "") + ", s.id) " +
                             (keyed.ascending ? "<" : ">") + " (?4, ?5)";
  // The key takes ?4 and ?5, so it must be inserted before the filter's values, which then start
  // at ?6.
  values = {keyed.base[0], cut, high};
  const auto keyValues = key->values();
  values.insert(values.end(), keyValues.begin(), keyValues.end());
  values.insert(values.end(), keyed.base.begin() + 2, keyed.base.end());
  std::int64_t added = 0, earlier = 0;
  lastGrowSteps += eachRowCountingSteps(
      *conn_,
      "SELECT count(*), coalesce(sum(" + before +
          "), 0) FROM sets s NOT INDEXED WHERE s.group_id = ?1 AND s.id > ?2 AND s.id <= ?3" + keyed.filter,
      values, [&](const Statement& s) {
        added = s.columnInt(0);
        earlier = s.columnInt(1);
      });
  // Even one arrival ahead of the last shown row would shift the positions of rows on screen.
  if (earlier > 0) return WindowGrowth::notNow();
  const std::int64_t count = v.count + added;
  // The statistics must agree with the old count plus the arrivals; otherwise rows also left the
  // view, or the numbers are not comparable.
  if (plan.counter && (*stats)[static_cast<std::size_t>(*plan.counter)] != count) return WindowGrowth::notNow();

  keyed.base[1] = high;
  // Block keys up to the last shown row keep their positions; later ones are found again.
  const auto keep = std::min<std::size_t>(keyed.top.size(), static_cast<std::size_t>(keepThrough / fence + 1));
  keyed.top.resize(keep);
  while (!keyed.top.empty() && keyOrder(keyed, keyed.top.back(), *key) > 0) keyed.top.pop_back();
  // The list's end has moved, so the boundaries known from the top are no longer complete and
  // those from the bottom start again.
  keyed.topDone = false;
  keyed.bottom.clear();
  keyed.bottomDone = false;
  keyed.anchor = Anchor{keepThrough, *key};
  // Rows came in after the last shown one: an index of the old rows no longer tells positions.
  keyed.sampled.reset();
  keyed.samples.reset();
  v.count = count;
  for (auto page = v.pages.begin(); page != v.pages.end();) {
    // A page stays only if its last position is within keepThrough. With pages of 100 rows and a
    // keepThrough of 250, page 1 (ending at 199) stays and page 2 (ending at 299) goes.
    page = page->first * kPageRows + kPageRows - 1 > keepThrough ? v.pages.erase(page) : std::next(page);
  }
  std::erase_if(v.order, [&](std::int64_t p) { return !v.pages.contains(p); });
  // The arrivals are now part of the view, so its news starts again from zero here. plan.merges is
  // left alone: a merge since the plan was made still shows as a change.
  plan.through = high;
  plan.walked = 0;
  plan.earliest.reset();
  plan.latest.reset();
  plan.counts = stats;
  plan.last = stats;
  return WindowGrowth::grown(RowWindowHandle{view, count, false, std::nullopt});
}

// Gives one entry per asked id, in the asked order and with repeats, though the rows are first
// read once per distinct id.
std::vector<std::optional<SetRow>> ReadStore::setsAgainHere(const std::vector<std::int64_t>& ids) {
  const std::set<std::int64_t> unique(ids.begin(), ids.end());
  std::map<std::int64_t, SetRow> byID;
  for (auto& row : rowsHere(std::vector<std::int64_t>(unique.begin(), unique.end()))) byID.emplace(row.id, std::move(row));
  std::vector<std::optional<SetRow>> out;
  out.reserve(ids.size());
  for (const std::int64_t id : ids) {
    if (const auto found = byID.find(id); found != byID.end()) {
      out.emplace_back(found->second);
      continue;
    }
    // No row under this id: if it was merged away, the row of the set it went into is returned,
    // with that set's id; if it resolves to itself, the set is gone and the entry is empty.
    const std::int64_t now = merges_->resolve(id);
    out.push_back(now == id ? std::nullopt : rowHere(now));
  }
  return out;
}

// Reads shown rows again and tells whether they still stand in the view's order, since a changed
// row may now sort elsewhere. Searched views have no SQL order to test, so inOrder keeps its
// default for them.
ReadStore::RowsAgain ReadStore::rowsAgainHere(std::int64_t view, const std::vector<std::int64_t>& ids) {
  const auto it = views.find(view);
  if (it == views.end()) throw PlimsaError::notFound("view");
  if (it->second.band) return bandRowsAgain(*it->second.band, ids);
  RowsAgain out;
  out.rows = setsAgainHere(ids);
  View& v = it->second;
  if (v.news && v.news->wh) {
    std::vector<std::int64_t> same;
    std::set<std::int64_t> had;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // Only rows still living under their own id are tested, each once: orderedIDs drops repeats
      // and missing ids, so leaving them in would make the comparison fail without any row having
      // moved.
      if (out.rows[i] && out.rows[i]->id == ids[i] && had.insert(ids[i]).second) same.push_back(ids[i]);
    }
    for (std::size_t at = 0; at < same.size() && out.inOrder; at += kIDChunk) {
      const std::vector<std::int64_t> chunk(same.begin() + static_cast<std::ptrdiff_t>(at),
                                            same.begin() + static_cast<std::ptrdiff_t>(std::min(same.size(), at + kIDChunk)));
      out.inOrder = orderedIDs(*v.news, chunk) == chunk;
    }
  }
  // Pages of a view that is not keyed are dropped, so that later reads do not show the rows as
  // they were before.
  if (!v.keyed && !v.pages.empty()) {
    v.pages.clear();
    v.order.clear();
  }
  return out;
}

// An empty result means "not known yet", which differs from the 0 given for no groups. Groups are
// made distinct first, because the number of exact rows is compared with the number asked: 3, 3, 5
// needs two.
std::optional<std::int64_t> ReadStore::setTotalHere(const std::vector<std::int64_t>& groups) {
  if (groups.empty()) return 0;
  const std::set<std::int64_t> unique(groups.begin(), groups.end());
  const std::vector<SQLValue> values(unique.begin(), unique.end());
  std::int64_t exact = 0, total = 0;
  eachRow(*conn_,
          "SELECT count(*), coalesce(sum(sets),0) FROM group_stats WHERE exact=1 AND group_id IN (" +
              placeholders(unique.size()) + ")",
          values, [&](const Statement& s) {
            exact = s.columnInt(0);
            total = s.columnInt(1);
          });
  // A group still being counted would add nothing: a total without it would read as sets
  // gone now and as sets arrived once its count is done.
  if (exact < static_cast<std::int64_t>(unique.size())) return std::nullopt;
  return total;
}

Task<WindowNews> ReadStore::news(RowWindowHandle handle, std::optional<std::int64_t> firstShown,
                                 std::optional<std::int64_t> lastShown) {
  return onActor([this, view = handle.id, firstShown, lastShown] { return newsHere(view, firstShown, lastShown); });
}

// The read is opened here because growHere opens none itself; it is ended on failure too, before
// the error goes on.
Task<WindowGrowth> ReadStore::grow(RowWindowHandle handle, std::int64_t keepThrough, std::int64_t lastShown) {
  return onActor([this, view = handle.id, keepThrough, lastShown] {
    const auto started = conn_->beginRead();
    WindowGrowth out;
    try {
      out = growHere(view, keepThrough, lastShown);
    } catch (...) {
      conn_->endRead(started);
      throw;
    }
    conn_->endRead(started);
    return out;
  });
}

Task<ReadStore::RowsAgain> ReadStore::rowsAgain(RowWindowHandle handle, std::vector<std::int64_t> ids) {
  return onActor([this, view = handle.id, ids = std::move(ids)] { return rowsAgainHere(view, ids); });
}

Task<std::vector<std::optional<SetRow>>> ReadStore::setsAgain(std::vector<std::int64_t> ids) {
  return onActor([this, ids = std::move(ids)] { return setsAgainHere(ids); });
}

Task<std::optional<std::int64_t>> ReadStore::setTotal(std::vector<std::int64_t> groups) {
  return onActor([this, groups = std::move(groups)] { return setTotalHere(groups); });
}

}  // namespace plimsa
