// Subjects and posters as servers send them: the first line of the input is the poster, the
// rest the subject. The reading must never fail, and the key must not depend on the display.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/headers/LikelyTitle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view poster = newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
  const std::string_view subject = newline == std::string_view::npos ? input : input.substr(newline + 1);
  const auto shown = plimsa::LikelyTitle::read(subject, poster, true);
  const auto quiet = plimsa::LikelyTitle::read(subject, poster, false);
  if (shown.key != quiet.key || shown.words != quiet.words) __builtin_trap();
  if ((shown.key == 0) != shown.words.empty()) __builtin_trap();
  return 0;
}
