#include "core/base/text/FileSizeText.h"

#include "core/base/text/Decimal.h"

#include <array>

namespace plimsa {
namespace {

// value / divisor rounded half away from zero to `decimals` places, as text without
// trailing zeros; the rounded number scaled by 10^decimals is returned in `scaled`.
std::string rounded(std::int64_t value, std::int64_t divisor, int decimals, std::int64_t& scaled) {
  std::int64_t factor = 1;
  for (int i = 0; i < decimals; ++i) factor *= 10;
  // The divisors are powers of 1000 and at least `factor` times larger, so this is exact.
  const std::int64_t step = divisor / factor;
  scaled = value / step + ((value % step) * 2 >= step ? 1 : 0);
  std::string text = decimal(scaled / factor);
  std::int64_t fraction = scaled % factor;
  if (fraction != 0) {
    std::string tail = decimal(fraction);
    while (static_cast<int>(tail.size()) < decimals) tail.insert(tail.begin(), '0');
    while (!tail.empty() && tail.back() == '0') tail.pop_back();
    text += '.' + tail;
  }
  return text;
}

}  // namespace

std::string fileSizeText(std::int64_t bytes) {
  if (bytes <= 0) return "Zero KB";
  if (bytes == 1) return "1 byte";
  if (bytes < 1000) return decimal(bytes) + " bytes";
  struct Unit {
    const char* name;
    std::int64_t divisor;
    int decimals;
  };
  static constexpr std::array<Unit, 5> units = {{{"KB", 1'000, 0},
                                                 {"MB", 1'000'000, 1},
                                                 {"GB", 1'000'000'000, 2},
                                                 {"TB", 1'000'000'000'000, 2},
                                                 {"PB", 1'000'000'000'000'000, 2}}};
  for (std::size_t i = 0; i < units.size(); ++i) {
    const Unit& unit = units[i];
    std::int64_t scaled = 0;
    std::string text = rounded(bytes, unit.divisor, unit.decimals, scaled);
    std::int64_t factor = 1;
    for (int k = 0; k < unit.decimals; ++k) factor *= 10;
    // 999,999 bytes read as "1 MB", not "1000 KB".
    if (scaled < 1000 * factor || i + 1 == units.size()) return text + " " + unit.name;
  }
  return {};
}

}  // namespace plimsa
