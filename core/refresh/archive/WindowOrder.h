// WindowOrder: the order in which the ingest links a lane's windows. How posts join files and
// sets depends on the order their rows are linked in, while a fetch on many connections
// lands its windows in whatever order their answers come. So every window is given its
// place in its lane when it is first handed out, and is linked only once every window
// handed out before it on that lane has landed or will not land: a window that comes early
// waits here, read into rows but neither linked nor staged. The sets are then the same
// whatever the order of landing, and what is staged is always what was handed out first,
// so that a run ended at any moment leaves nothing behind that a later window would have
// linked differently.
//
// Plain value; one ingest uses it from one thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/archive/store/ArchiveStore.h"
#include "core/net/nntp/LineBuffer.h"
#include "core/refresh/archive/ArchiveLine.h"
#include "core/refresh/archive/ArchiveLines.h"

namespace plimsa {

class WindowOrder {
 public:
  using Range = ArchiveStore::Range;

  // A window that landed before its turn, with everything needed to link it then.
  struct Held {
    Range window;
    LineBatch batch;
    ArchiveStore::WindowState state = ArchiveStore::WindowState::accepted;
    ArchiveLines read;
    std::optional<ArchiveLine::Words> words;
  };

  // The place of a window of `lane` handed out now (0, 1, 2, ... per lane).
  std::int64_t ask(int lane, Range window);
  // Whether the window at `place` is linked on landing: it is the lane's next, or its turn
  // has passed already (it was given up, and came after all).
  bool due(int lane, std::int64_t place) const;
  void hold(int lane, std::int64_t place, Held held);
  // The window at `place` has been linked, or will not land: the windows held that are now
  // due, in their order, for the caller to link.
  std::vector<Held> done(int lane, std::int64_t place);
  // Every window asked wholly below `low` that has neither landed nor been given up is given
  // up (the group no longer has its articles): the windows now due, by lane.
  std::vector<std::pair<int, std::vector<Held>>> doneBelow(std::int64_t low);

  // Windows of `lane` waiting for their turn.
  std::size_t held(int lane) const;
  // The earliest place of `lane` not yet done; none when every window asked is.
  std::optional<std::int64_t> next(int lane) const;

 private:
  struct Lane {
    std::int64_t asked = 0;
    std::int64_t next = 0;                // every place before it is done
    std::map<std::int64_t, Range> open;   // asked, neither landed nor given up
    std::map<std::int64_t, Held> held;    // landed before their turn
    std::set<std::int64_t> doneAhead;     // done beyond `next`
  };
  std::unordered_map<int, Lane> lanes_;
};

}  // namespace plimsa
