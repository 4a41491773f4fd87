// DiskCalls: a watch over the calls that ask the system about a folder's disk (its room, the
// mount table, a volume's facts, where an archive folder stands). Each such call tells the
// watch its name on the thread that makes it, so that a test can see which threads ask the
// disk: one that asks on the interface's thread freezes the window while a network mount
// hangs or a disk wakes. Without a watch a call costs one atomic load.
#pragma once

#include <functional>
#include <string_view>

namespace plimsa::DiskCalls {

using Watch = std::function<void(std::string_view call)>;

// Puts `watch` in place of the one before (empty: none).
void watch(Watch watch);
// Tells the watch, if any, of `call` from the calling thread.
void note(std::string_view call);

// A watch for as long as it lives.
class Watching {
 public:
  explicit Watching(Watch watch) { DiskCalls::watch(std::move(watch)); }
  ~Watching() { DiskCalls::watch(nullptr); }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;
};

}  // namespace plimsa::DiskCalls
