#include "core/base/text/Decimal.h"
#include "core/refresh/FetchWords.h"

#include <algorithm>
#include <cmath>

#include "core/base/text/OutsideText.h"

namespace plimsa::FetchWords {
namespace {

// Longer than any fetch could take (about 31 years); keeps the figures readable and their
// conversion to integers safe whatever an estimate produced.
constexpr double kLongest = 1e9;

double sane(double seconds) {
  if (std::isnan(seconds)) return 0;
  return std::clamp(seconds, -kLongest, kLongest);
}

using plimsa::decimal;

// A count of minutes or hours: whole when it is whole, else with one decimal (1.5).
std::string figure(double value) {
  if (value == std::floor(value)) return decimal(static_cast<long long>(value));
  return fixedDecimal(value, 1);
}

// lo...hi in `unit`s, rounded outwards to steps of g: "less than b" when it starts below
// one step, else "about a-b".
std::string phrase(double lo, double hi, double unit, double g, const char* tail) {
  const double a = g * std::floor(lo / unit / g);
  double b = g * std::ceil(hi / unit / g);
  if (b <= a) b = a + g;
  if (a < g) return "less than " + figure(b) + tail;
  return "about " + figure(a) + "-" + figure(b) + tail;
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
  if (hi < 5400) return phrase(lo, hi, 60, hi < 1200 ? 1 : 5, " min left");
  return phrase(lo, hi, 3600, hi < 21600 ? 0.5 : 1, " h left");
}

std::string waiting(long askedAgain) {
  if (askedAgain <= 0) return "Waiting for the server to answer";
  if (askedAgain == 1) return "Waiting for the server, 1 window being asked again";
  return "Waiting for the server, " + decimal(askedAgain) + " windows being asked again";
}

std::string silentRetry(double deadline) {
  const double rounded = std::round(sane(deadline));
  return "No data for " + decimal(static_cast<long long>(rounded)) +
         " s on one connection. Veldrian closed it and is asking for those headers again on another one.";
}

std::string timeoutRetry(double readTimeout, int attempt, int of) {
  const double whole = std::trunc(sane(readTimeout));
  return "No answer for " + decimal(static_cast<long long>(whole)) +
         " s on one connection. Veldrian closed it and is asking again (try " + decimal(attempt + 1LL) + " of " +
         decimal(of) + ").";
}

std::string lostRetry(std::string_view server, int attempt, int of) {
  return "One connection to " + outsideText(server) + " was lost. Veldrian is asking again on a new one (try " +
         decimal(attempt + 1LL) + " of " + decimal(of) + ").";
}

std::string jobEndedBecause(std::string_view reason) { return "This fetch has ended: " + outsideText(reason); }

std::string onlyBytesFree(std::int64_t free) { return "Only " + decimal(free) + " bytes free."; }

}  // namespace plimsa::FetchWords
