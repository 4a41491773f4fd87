// The sample archive group: 20,000 yEnc headers over twenty days whose overview lines and
// bodies are computed from the article number alone, so nothing is stored per article.
#include "core/base/text/Decimal.h"
#include "testsupport/SampleContent.h"

#include "testsupport/Synthetic.h"
#include "testsupport/YEncEncoder.h"

#include <array>

namespace plimsa::testsupport::SampleContent {

namespace {

// setTitle() takes its indexes modulo 8, so both tables must keep eight entries or the modulus
// must change with them.
constexpr std::array<const char*, 8> kAdjectives = {"Quiet",  "Bright", "Northern", "Little",
                                                    "Golden", "Winter", "Hidden",   "Open"};
constexpr std::array<const char*, 8> kNouns = {"harbour", "meadow", "valley", "garden",
                                               "station", "river",  "market", "island"};

// Lowers ASCII letters only and passes other bytes through: "Quiet harbour volume 1" becomes
// "quiet-harbour-volume-1".
std::string slug(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ') out.push_back('-');
    else if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
    else out.push_back(c);
  }
  return out;
}

// An optional sign, then one or more digits and nothing else; none on overflow.
std::optional<std::int64_t> decimalNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Tested after the sign is removed, so a lone "+" or "-" is refused as well.
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The digits are summed as a positive number whatever the sign, so the negation at the end
    // cannot overflow.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value)) {
      return std::nullopt;
    }
  }
  return negative ? -value : value;
}

}  // namespace

// The adjective changes with each index, the noun every 8 and the volume every 64, so titles do
// not repeat: 9 gives "Bright meadow volume 1" and 64 "Quiet harbour volume 2". The index must not
// be negative, as it selects table entries.
std::string setTitle(std::int64_t index) {
  return std::string(kAdjectives[static_cast<std::size_t>(index % 8)]) + " " +
         kNouns[static_cast<std::size_t>((index / 8) % 8)] + " volume " + decimal(index / 64 + 1);
}

Stream::Stream(std::string name, std::int64_t startDate, std::int64_t endDate)
    : name(std::move(name)), startDate(startDate), endDate(endDate) {}

// `file` counts from 0 through the whole group, while the number in the name starts again at 1 in
// each set. line() and body() both take the name from here, so the subject and the yEnc data
// agree.
std::string Stream::fileName(std::int64_t file) const {
  return slug(setTitle(file / filesPerSet)) + "-" + decimal(file % filesPerSet + 1) + ".dat";
}

std::optional<Bytes> Stream::line(std::int64_t n) const {
  if (n < base || n - base >= count) return std::nullopt;
  const std::int64_t d = n - base;
  // Parts run fastest, then files, then sets. body() splits the number the same way, and the two
  // must change together.
  const std::int64_t part = d % partsPerFile + 1;
  const std::int64_t file = d / partsPerFile;
  const std::int64_t set = file / filesPerSet;
  const std::int64_t fileNumber = file % filesPerSet + 1;
  const std::string subject = setTitle(set) + " [" + decimal(fileNumber) + "/" + decimal(filesPerSet) +
                              "] - \"" + fileName(file) + "\" yEnc (" + decimal(part) + "/" +
                              decimal(partsPerFile) + ")";
  // Dates rise evenly from startDate and stay before endDate: with 20,000 articles over 1,728,000
  // seconds, d = 10,000 lands 864,000 seconds in. A span of 1 makes the quotient 0 for each
  // article, so all of them get startDate. The product is 128 bits wide so that a large d times a
  // long span cannot overflow.
  std::int64_t span = endDate - startDate;
  if (span < 2) span = 1;
  const auto date = startDate + static_cast<std::int64_t>(static_cast<__int128>(d) * span / count);
  // An estimate of a yEnc body of one part, the same for every article.
  const std::int64_t bytes = partSize + partSize / 30 + 200;
  // body() reads the article number back out of this form.
  const std::string messageID = "a" + decimal(n) + "@" + sampleDomain;
  return Synthetic::overviewLine(n, asBytes(subject), asBytes(std::string_view(poster)), date, messageID, bytes, "");
}

std::optional<Bytes> Stream::body(const std::string& messageID) const {
  const std::string suffix = std::string("@") + sampleDomain;
  // The length test comes before the subtraction, which would otherwise wrap for an id shorter
  // than the suffix.
  if (messageID.empty() || messageID.front() != 'a' || messageID.size() < 1 + suffix.size() ||
      messageID.compare(messageID.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  // The checks above ensure that an "@" is found and that it is not the first character, so at - 1
  // cannot wrap. "a@" and the domain leaves no digits and is refused by decimalNumber().
  const auto at = messageID.find('@');
  const auto n = decimalNumber(std::string_view(messageID).substr(1, at - 1));
  if (!n || *n < base || *n - base >= count) return std::nullopt;
  const std::int64_t d = *n - base;
  const std::int64_t file = d / partsPerFile;
  const auto part = static_cast<std::size_t>(d % partsPerFile);
  // The whole file is made and encoded to return one part, so the cost of a call grows with the
  // file size. The seed depends on the file alone, which lets parts fetched by separate calls fit
  // together.
  const Bytes data = Synthetic::bytes(static_cast<std::size_t>(partsPerFile * partSize),
                                      static_cast<std::uint64_t>(file + 9000));
  auto bodies = YEncEncoder::encode(data, fileName(file), static_cast<std::size_t>(partSize), 128);
  if (part >= bodies.size()) return std::nullopt;
  return std::move(bodies[part]);
}

// The callback holds its own copy of the stream, so the group stays usable after this object is
// gone. `high` is inclusive.
FakeNNTPServer::Group Stream::group() const {
  FakeNNTPServer::Group result;
  result.name = name;
  result.low = base;
  result.high = base + count - 1;
  result.overview = [stream = *this](std::int64_t n) { return stream.line(n); };
  return result;
}

}  // namespace plimsa::testsupport::SampleContent
