// The post-processing work chosen for a download, as an option set. The raw value is
// stored in downloads.post_options (NULL when empty) and never changes meaning.
#pragma once

#include <cstdint>

namespace plimsa {

struct PostOptions {
  std::int64_t raw = 0;

  static constexpr PostOptions verify() noexcept { return {1}; }
  static constexpr PostOptions unpack() noexcept { return {2}; }
  static constexpr PostOptions removeArchives() noexcept { return {4}; }
  static constexpr PostOptions joinOnly() noexcept { return {8}; }

  constexpr bool empty() const noexcept { return raw == 0; }
  constexpr bool contains(PostOptions other) const noexcept { return (raw & other.raw) == other.raw; }
  constexpr PostOptions operator|(PostOptions other) const noexcept { return {raw | other.raw}; }
  friend constexpr bool operator==(PostOptions, PostOptions) = default;
};

}  // namespace plimsa
