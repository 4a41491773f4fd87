// InstanceMessage: what a second launch of the program tells the running one: the files it
// was given and a request to raise the window. Records end in a NUL byte (paths may hold any
// other byte): "raise", or "open " and an absolute local path. The reader is bounded and
// takes only absolute paths; anything else in a message is left out. Plain C++, so the
// reader is fuzzed without a window.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plimsa::ui {

struct InstanceMessage {
  std::vector<std::string> paths;
  bool raise = false;

  // A message longer than this is refused whole; a longer list goes in pieces.
  static constexpr std::size_t maxBytes = 256 * 1024;
  static constexpr std::size_t maxPaths = 1000;

  std::string encode() const;
  // The message as pieces that each keep within both limits, in order, with the raise
  // request in the last: a long list of files is handed over whole, a piece at a time. A
  // path too long for a piece of its own names nothing the system can open and is left out.
  std::vector<InstanceMessage> pieces() const;
  // None when the message is too long; records that are not understood are skipped.
  static std::optional<InstanceMessage> decode(std::string_view bytes);
  // The paths of a launch's file arguments (its command line's files, in order): relative
  // paths are made absolute against `workingFolder`; a local file:// URL gives its path, any
  // other URL nothing, and an empty argument nothing.
  static std::vector<std::string> filesOf(const std::vector<std::string>& arguments,
                                          const std::string& workingFolder);
};

}  // namespace plimsa::ui
