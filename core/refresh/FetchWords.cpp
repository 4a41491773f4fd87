#include "core/refresh/FetchWords.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace plimsa::FetchWords {
namespace {

// Longer than any fetch could take (about 31 years); keeps the figures readable and their
// conversion to integers safe whatever an estimate produced.
constexpr double kLongest = 1e9;

double sane(double seconds) {
  if (std::isnan(seconds)) return 0;
  return std::clamp(seconds, -kLongest, kLongest);
}

std::string decimal(long long value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

std::string whole(double value) { return decimal(static_cast<long long>(value)); }

// An hour count: whole when it is whole, else with one decimal (1.5).
std::string hours(double value) {
  if (value == std::floor(value)) return whole(value);
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1).ptr;
  return std::string(digits, end);
}

}  // namespace

std::string timeLeft(SecondsRange range) {
  double lo = sane(range.low);
  double hi = sane(range.high);
  if (lo >= 0) {
    hi = std::max(lo, hi);
  } else {
    lo = 0;
  }
  if (hi < 60) return "less than a minute left";
  if (hi < 5400) {
    const double g = hi < 1200 ? 1 : 5;
    const double a = g * std::floor(lo / 60 / g);
    double b = g * std::ceil(hi / 60 / g);
    if (b <= a) b = a + g;
    if (a < 1) return "less than " + whole(b) + " min left";
    return "about " + whole(a) + "-" + whole(b) + " min left";
  }
  const double g = hi < 21600 ? 0.5 : 1;
  const double a = g * std::floor(lo / 3600 / g);
  double b = g * std::ceil(hi / 3600 / g);
  if (b <= a) b = a + g;
  if (a < 0.5) return "less than " + hours(b) + " h left";
  return "about " + hours(a) + "-" + hours(b) + " h left";
}

std::string waiting(long askedAgain) {
  if (askedAgain <= 0) return "Waiting for the server to answer";
  if (askedAgain == 1) return "Waiting for the server, 1 window being asked again";
  return "Waiting for the server, " + decimal(askedAgain) + " windows being asked again";
}

}  // namespace plimsa::FetchWords
