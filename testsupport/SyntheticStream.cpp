/*
 * Treats the distance from the first article as a mixed-radix number whose digits are part, file
 * and set, and formats an overview line from them. Nothing is stored, so the same fields give the
 * same line at each call. The server group wraps this computation in a callback.
 */
#include "testsupport/SyntheticStream.h"

#include "core/base/text/Decimal.h"
#include "core/base/text/Utf8.h"
#include "testsupport/Synthetic.h"

#include <algorithm>
#include <limits>

namespace plimsa::testsupport {

namespace {
// Rounds up without forming a + b - 1, which could overflow: 10 by 4 gives 9 / 4 + 1 = 3. b must
// be positive.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return a <= 0 ? 0 : (a - 1) / b + 1; }
}  // namespace

std::int64_t SyntheticStream::files() const {
  return ceilDiv(count, std::max<std::int64_t>(partsPerFile, 1));
}

std::int64_t SyntheticStream::sets() const {
  return ceilDiv(files(), std::max<std::int64_t>(filesPerSet, 1));
}

std::optional<Bytes> SyntheticStream::line(std::int64_t n) const {
  // Compared in 128 bits so base + count cannot overflow.
  if (n < base || static_cast<__int128>(n) >= static_cast<__int128>(base) + count) {
    return std::nullopt;
  }
  const std::int64_t perFile = std::max<std::int64_t>(partsPerFile, 1);
  const std::int64_t perSet = std::max<std::int64_t>(filesPerSet, 1);
  // The range check above keeps d within 0 ... count - 1, so the subtraction cannot overflow. With
  // base 1, 4 parts and 3 files, n = 18 gives d = 17: part 2 of file 2 in set 1.
  const std::int64_t d = n - base;
  const std::int64_t part = d % perFile + 1;
  const std::int64_t file = d / perFile;
  const std::int64_t k = file % perSet + 1;
  const std::int64_t set = file / perSet;
  const std::string setText = decimal(set);
  const std::string fileName =
      "big." + setText + ".part" + paddedDecimal(k, 2) + ".rar";
  const std::string subject = "Big post " + setText + " [" + decimal(k) + "/" +
                              decimal(perSet) + "] - \"" + fileName + "\" yEnc (" +
                              decimal(part) + "/" + decimal(perFile) + ")";
  // Chosen by set, so all files of a set share one of seven posters.
  const std::string posterNumber = decimal(set % 7);
  const std::string poster =
      "poster" + posterNumber + "@" + posterDomain + " (Poster " + posterNumber + ")";
  const std::string messageID = "s" + decimal(n) + "@" + messageIDDomain;
  // 750000 bytes give the line count 5769 by the usual rule.
  return Synthetic::overviewLine(n, asBytes(subject), asBytes(poster), startDate + 2 * d,
                                 messageID, 750000, "");
}

FakeNNTPServer::Group SyntheticStream::group() const {
  FakeNNTPServer::Group result;
  result.name = name;
  result.low = base;
  // base + count - 1, held within the 64-bit range.
  const __int128 high = static_cast<__int128>(base) + count - 1;
  // An empty stream gets high = base - 1, just below low.
  result.high = static_cast<std::int64_t>(
      std::clamp<__int128>(high, std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::int64_t>::max()));
  // Captures a copy, so the group stays valid after this object changes or is gone.
  result.overview = [stream = *this](std::int64_t n) { return stream.line(n); };
  return result;
}

}  // namespace plimsa::testsupport
