/*
 * Serves a group of any size from a single encoded block. The constructor makes the block, its
 * yEnc lines, a dot-stuffed copy and the CRC once, and each article wraps them in its own header
 * and trailer. Article numbers, message ids and (file, part) pairs are turned into one another by
 * arithmetic, with files counted from 0 and parts from 1. answer() joins the shared stuffed lines
 * with two small fresh pieces, while body() copies the unstuffed form. install() gives the server
 * callbacks that share one copy of the set.
 */
#include "testsupport/SpeedSet.h"

#include "core/base/CRC32.h"
#include "testsupport/Synthetic.h"
#include "testsupport/YEncEncoder.h"
#include "core/base/text/Decimal.h"
#include "core/base/text/Utf8.h"

#include <algorithm>
#include <memory>

namespace plimsa::testsupport {

// Counts and sizes below 1 are raised to 1, so the divisions by partsPerFile_ are defined and the
// set has at least one article.
SpeedSet::SpeedSet(std::int64_t files, std::int64_t partsPerFile, std::int64_t partSize, std::uint64_t seed,
                   std::string name, std::int64_t base, std::int64_t date)
    : name_(std::move(name)),
      files_(std::max<std::int64_t>(1, files)),
      partsPerFile_(std::max<std::int64_t>(1, partsPerFile)),
      partSize_(std::max<std::int64_t>(1, partSize)),
      base_(base),
      date_(date) {
  block_ = Synthetic::bytes(static_cast<std::size_t>(partSize_), seed);
  plainLines_ = YEncEncoder::lines(block_, 128);
  // The server's dot-stuffing: a line that begins with "." gets another in front.
  Bytes stuffed;
  stuffed.reserve(plainLines_.size() + plainLines_.size() / 64 + 2);
  // Starts true because the first data line follows the line end of the header. A line ".a" is
  // sent as "..a", and the receiver drops the first dot.
  bool lineStart = true;
  for (const auto byte : plainLines_) {
    if (lineStart && byte == '.') stuffed.push_back('.');
    stuffed.push_back(byte);
    lineStart = byte == '\n';
  }
  // answer() puts the trailer straight after this piece, so the lines must end with a line end for
  // "=yend" to start its own line.
  if (stuffed.empty() || stuffed.back() != '\n') appendText(stuffed, "\r\n");
  stuffed_ = std::make_shared<const Bytes>(std::move(stuffed));
  // yEnc checksums cover the decoded data, so this one is taken over the raw block and not over
  // its encoded lines.
  blockCRC_ = CRC32::checksum(block_);
}

std::string SpeedSet::fileName(std::int64_t file) const {
  return "speed.f" + paddedDecimal(file + 1, 4) + ".bin";
}

std::string SpeedSet::messageID(std::int64_t file, std::int64_t part) const {
  return "sp" + decimal(file) + "x" + decimal(part) + "@" + domain;
}

std::optional<std::pair<std::int64_t, std::int64_t>> SpeedSet::parse(const std::string& messageID) const {
  const std::string tail = std::string("@") + domain;
  // The length is tested first; the subtractions here and below would wrap on a shorter id.
  if (messageID.size() < 2 + tail.size() || messageID.compare(0, 2, "sp") != 0 ||
      messageID.compare(messageID.size() - tail.size(), tail.size(), tail) != 0)
    return std::nullopt;
  // A view into messageID, as are the pieces cut from it, so they hold only while that string
  // does.
  const std::string_view middle(messageID.data() + 2, messageID.size() - 2 - tail.size());
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Splits at each "x" and drops empty pieces: "3x2" gives 3 and 2, thus file 3, part 2. The <=
  // lets a trailing "x" end in one last empty piece.
  while (start <= middle.size()) {
    const auto x = middle.find('x', start);
    const auto piece = middle.substr(start, x == std::string_view::npos ? std::string_view::npos : x - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (x == std::string_view::npos) break;
    start = x + 1;
  }
  if (pieces.size() != 2) return std::nullopt;
  const auto file = parseSignedDecimal(pieces[0]);
  const auto part = parseSignedDecimal(pieces[1]);
  if (!file || !part || *file < 0 || *file >= files_ || *part < 1 || *part > partsPerFile_) return std::nullopt;
  return std::make_pair(*file, *part);
}

// yEnc offsets count from 1 and include the end: with a part size of 1,000, part 2 says begin=1001
// end=2000. `size` is that of the whole file, while the trailer states the size of the part.
std::string SpeedSet::header(std::int64_t file, std::int64_t part) const {
  return "=ybegin part=" + decimal(part) + " total=" + decimal(partsPerFile_) + " line=128 size=" +
         decimal(fileSize()) + " name=" + fileName(file) + "\r\n=ypart begin=" + decimal((part - 1) * partSize_ + 1) +
         " end=" + decimal(part * partSize_) + "\r\n";
}

std::string SpeedSet::trailer(std::int64_t part) const {
  static constexpr char hex[] = "0123456789abcdef";
  std::string crc(8, '0');
  // Fills the text from its last character, lowest four bits first, so a small CRC keeps its
  // leading zeros. The value is the same in each trailer because all parts carry the same block.
  for (int i = 0; i < 8; ++i) crc[static_cast<std::size_t>(7 - i)] = hex[(blockCRC_ >> (4 * i)) & 0xF];
  return "=yend size=" + decimal(partSize_) + " part=" + decimal(part) + " pcrc32=" + crc + "\r\n";
}

// Counts the unstuffed form. An article whose numbers have more digits is a few bytes longer than
// this.
std::int64_t SpeedSet::articleBytes() const {
  return static_cast<std::int64_t>(header(0, 1).size() + plainLines_.size() + trailer(1).size());
}

Bytes SpeedSet::body(std::int64_t file, std::int64_t part) const {
  Bytes out;
  appendText(out, header(file, part));
  out.insert(out.end(), plainLines_.begin(), plainLines_.end());
  appendText(out, trailer(part));
  return out;
}

// The first piece carries status 222, by which NNTP announces a body, and the last ends with the
// lone dot that closes it. Header and trailer lines begin with "=", so they need no dot-stuffing.
std::optional<FakeNNTPServer::WireBlocks> SpeedSet::answer(const std::string& messageID) const {
  const auto place = parse(messageID);
  if (!place) return std::nullopt;
  const auto text = [](const std::string& t) { return std::make_shared<const Bytes>(t.begin(), t.end()); };
  // The stuffed lines are the same for every part: shared, never copied per answer.
  return FakeNNTPServer::WireBlocks{text("222 0 <" + messageID + ">\r\n" + header(place->first, place->second)),
                                    stuffed_, text(trailer(place->second) + ".\r\n")};
}

// The whole answer as one run of bytes, going through the message id like a real request. A file
// or part outside the set gives an empty result.
Bytes SpeedSet::wire(std::int64_t file, std::int64_t part) const {
  Bytes out;
  if (const auto pieces = answer(messageID(file, part)))
    for (const auto& piece : *pieces) out.insert(out.end(), piece->begin(), piece->end());
  return out;
}

std::optional<Bytes> SpeedSet::overviewLine(std::int64_t number) const {
  if (number < base_ || number >= base_ + parts()) return std::nullopt;
  // The inverse of numbering parts fastest: with 10 parts per file, base_ + 25 is file index 2,
  // part 6. Dates advance one second per article.
  const std::int64_t d = number - base_;
  const std::int64_t file = d / partsPerFile_;
  const std::int64_t part = d % partsPerFile_ + 1;
  const std::string subject = "Speed [" + decimal(file + 1) + "/" + decimal(files_) + "] - \"" + fileName(file) +
                              "\" yEnc (" + decimal(part) + "/" + decimal(partsPerFile_) + ")";
  const std::string from = "speed@test.invalid (Speed)";
  return Synthetic::overviewLine(number, asBytes(subject), asBytes(from), date_ + d, messageID(file, part),
                                 articleBytes(), "");
}

std::uint32_t SpeedSet::fileCRC() const {
  std::uint32_t crc = 0;
  // Each pass continues from the CRC of the blocks before it, so the file is checksummed without
  // being held in memory.
  for (std::int64_t i = 0; i < partsPerFile_; ++i) crc = CRC32::checksum(block_, crc);
  return crc;
}

// The callbacks own a shared copy, so the server can go on answering after this object is gone.
// The article provider returns unstuffed bodies, the wire provider finished pieces.
void SpeedSet::install(FakeNNTPServer& server) const {
  auto self = std::make_shared<const SpeedSet>(*this);
  server.addGroup({name_, base_, base_ + parts() - 1, [self](std::int64_t n) { return self->overviewLine(n); }});
  server.setWireProvider([self](const std::string& id) { return self->answer(id); });
  server.setArticleProvider([self](const std::string& id) -> std::optional<Bytes> {
    const auto place = self->parse(id);
    if (!place) return std::nullopt;
    return self->body(place->first, place->second);
  });
}

}  // namespace plimsa::testsupport
