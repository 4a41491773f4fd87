/*
 * Builds the sentences for failed or retried parts from numbers and from what the server sent, and
 * recognises its own notice sentence in an error text. notice and isNotice share the constants of
 * the header, so their wording must change together.
 */
#include "core/queue/PartWords.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/text/Decimal.h"
#include "core/base/text/OutsideText.h"

namespace plimsa::PartWords {

std::string timedOutRetry(double readTimeout, int t, int n) {
  // Whole seconds are shown: 29.6 reads as "30 s".
  return "No answer for " + decimal(std::llround(readTimeout)) +
         " s on one connection. Veldrian closed it and is asking again (try " + decimal(t) + " of " + decimal(n) + ").";
}

std::string lostRetry(int t, int n) {
  return "One connection was lost during a download. Veldrian is asking again on a new one (try " + decimal(t) +
         " of " + decimal(n) + ").";
}

std::optional<std::string> damage(std::int64_t missing, std::int64_t crcBad, std::int64_t failed) {
  std::vector<std::string> pieces;
  // A count below 1, a negative one too, adds no piece.
  if (missing >= 1) pieces.push_back(decimal(missing) + " parts missing");
  if (crcBad >= 1) pieces.push_back(decimal(crcBad) + " parts with a wrong checksum");
  if (failed >= 1) pieces.push_back(decimal(failed) + " parts failed");
  if (pieces.empty()) return std::nullopt;
  std::string text = "damaged: ";
  for (std::size_t i = 0; i < pieces.size(); ++i) text += (i ? ", " : "") + pieces[i];
  return text;
}

std::string notice(ByteView body) {
  // Only the start is looked at: far more than the quote can hold, so a long answer costs
  // nothing and a character cut at this end never reaches the quote.
  const std::size_t look = std::min<std::size_t>(body.size(), noticeCharacters * 8);
  const std::string quote =
      outsideText(std::string_view(reinterpret_cast<const char*>(body.data()), look), noticeCharacters);
  if (quote.empty()) return emptyNotice;
  return noticeOpening + quote + "\u201D.";
}

// Only the opening is compared, since the quote after it differs from body to body; text put
// before noticeOpening in notice would make this false.
bool isNotice(std::string_view error) {
  return error == emptyNotice || error.starts_with(noticeOpening);
}

}  // namespace plimsa::PartWords
