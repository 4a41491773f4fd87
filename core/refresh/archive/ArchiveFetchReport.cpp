// The two texts an archive fetch's report renders: the one-line progress text for logs and
// the interface, and the short status text. Numbers are grouped the en_US way whatever the
// user's locale, and never pass through the C locale.
#include <cmath>
#include <string>

#include "core/base/text/Decimal.h"
#include "core/refresh/archive/ArchiveFetch.h"
#include "core/refresh/FetchWords.h"

namespace plimsa {

namespace {

// Half away from zero, held within the 64-bit range.
std::int64_t rounded(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r >= 9.2e18) return INT64_MAX;
  if (r <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(r);
}

// "59 s", "2 min 5 s", "1 h 0 min".
std::string timeText(double seconds) {
  if (std::isnan(seconds) || seconds < 0) seconds = 0;
  const std::int64_t s = rounded(seconds);
  if (s < 60) return decimal(s) + " s";
  if (s < 3600) return decimal(s / 60) + " min " + decimal(s % 60) + " s";
  return decimal(s / 3600) + " h " + decimal((s % 3600) / 60) + " min";
}

}  // namespace

std::string ArchiveFetchReport::progressLine(const ArchiveFetchReport* since) const {
  const std::int64_t rows = since ? received - since->received : received;
  const double span = since ? seconds - since->seconds : seconds;
  const double share = planned >= 1 ? static_cast<double>(asked) * 100.0 / static_cast<double>(planned) : 100.0;
  std::string left;
  if (asked >= planned) {
    left = "0 min left";
  } else if (waitingNote) {
    left = *waitingNote;
  } else if (timeLeft) {
    left = FetchWords::timeLeft(*timeLeft);
  } else {
    left = FetchWords::estimating;
  }
  const std::int64_t now = span > 0 ? rounded(static_cast<double>(rows) / span) : 0;
  const std::int64_t average = seconds > 0 ? rounded(static_cast<double>(received) / seconds) : 0;

  std::string line = timeText(seconds);
  line += " in: " + groupedDecimal(received) + " rows stored, " + groupedDecimal(asked) + " of " +
          groupedDecimal(planned) + " numbers (" + fixedDecimal(share, 1) + "%), " + groupedDecimal(now) +
          " rows/s now, " + groupedDecimal(average) + " average, " +
          decimal(connectionTarget) + " connections (" + decimal(inFlight) + " asking), " + left;
  if (stalls + hedged >= 1) {
    line += ", " + decimal(stalls) + " windows asked again after silence, " + decimal(hedged) + " asked twice";
  }
  if (pausedFor > 0) {
    line += "; paused for the server, going on in " + timeText(pausedFor) + " (pause " + decimal(pauses) + ")";
    if (!lastError.empty()) line += " (the server said: " + lastError + ")";
  }
  return line;
}

std::string ArchiveFetchReport::statusLine() const {
  return groupedDecimal(received) + " headers stored of " + groupedDecimal(asked) + " numbers asked";
}

}  // namespace plimsa
