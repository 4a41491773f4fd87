// ListProgress: the progress of a group-list refresh. Kept apart from the engine's
// configuration so that the interface's models can hold one without the engine's headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plimsa {

struct ListProgress {
  std::int64_t groups = 0;
  bool finished = false;
  std::optional<std::string> error;
  friend bool operator==(const ListProgress&, const ListProgress&) = default;
};

}  // namespace plimsa
