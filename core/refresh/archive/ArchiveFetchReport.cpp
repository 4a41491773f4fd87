// The two texts an archive fetch's report renders: the one-line progress text for logs and
// the interface, and the short status text. Numbers are grouped the en_US way whatever the
// user's locale, and never pass through the C locale.
#include <charconv>
#include <cmath>
#include <string>

#include "core/refresh/archive/ArchiveFetch.h"
#include "core/refresh/FetchWords.h"

namespace plimsa {

namespace {

// 1234567 as "1,234,567"; below zero with a leading minus sign.
std::string grouped(std::int64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  std::string digits(buffer, end);
  const bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.erase(0, 1);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return negative ? "-" + out : out;
}

std::string plain(std::int64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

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
  if (s < 60) return plain(s) + " s";
  if (s < 3600) return plain(s / 60) + " min " + plain(s % 60) + " s";
  return plain(s / 3600) + " h " + plain((s % 3600) / 60) + " min";
}

std::string oneDecimal(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  if (result.ec != std::errc()) return "0.0";
  return std::string(buffer, result.ptr);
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
  line += " in: " + grouped(received) + " rows stored, " + grouped(asked) + " of " + grouped(planned) + " numbers (" +
          oneDecimal(share) + "%), " + grouped(now) + " rows/s now, " + grouped(average) + " average, " +
          plain(connectionTarget) + " connections (" + plain(inFlight) + " asking), " + left;
  if (stalls + hedged >= 1) {
    line += ", " + plain(stalls) + " windows asked again after silence, " + plain(hedged) + " asked twice";
  }
  if (pausedFor > 0) {
    line += "; paused for the server, going on in " + timeText(pausedFor) + " (pause " + plain(pauses) + ")";
    if (!lastError.empty()) line += " (the server said: " + lastError + ")";
  }
  return line;
}

std::string ArchiveFetchReport::statusLine() const {
  return grouped(received) + " headers stored of " + grouped(asked) + " numbers asked";
}

}  // namespace plimsa
