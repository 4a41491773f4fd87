// BrowserWaiting: what arrived while a group's list was held still, as the button that
// shows it words it (Words::newPosts). The set list model hands it out as its Waiting.
#pragma once

#include <cstdint>

namespace plimsa::ui {

struct BrowserWaiting {
  enum class Kind {
    count,    // this many new posts
    search,   // new posts arrived under a search, which must run again to show them
    changed,  // the list changed in some other way
  };
  Kind kind = Kind::changed;
  std::int64_t number = 0;  // the new posts, for count

  static BrowserWaiting count(std::int64_t posts) { return {Kind::count, posts}; }
  static BrowserWaiting search() { return {Kind::search, 0}; }
  static BrowserWaiting changed() { return {Kind::changed, 0}; }
  bool operator==(const BrowserWaiting&) const = default;
};

}  // namespace plimsa::ui
