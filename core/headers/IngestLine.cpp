/*
 * Turns overview lines into keyed records: the subject's part counter, or the lack of one, decides
 * between text post, description and file part. Each early return leaves the later fields at their
 * defaults, so kind must be read before them.
 */
#include "core/headers/IngestLine.h"

#include "core/base/text/Utf8.h"
#include "core/headers/FileKey.h"
#include "core/net/MessageID.h"
#include "core/net/nntp/LineBuffer.h"

namespace plimsa {

IngestLine IngestLine::read(std::string_view bytes) {
  IngestLine out;
  auto parsed = OverviewParser::parse(bytes);
  if (!parsed) return out;
  out.line = std::move(*parsed);
  const std::string_view subject = out.line.subject;
  // Each reading thread keeps one counter list: a list of its own cost every line a block.
  thread_local std::vector<SubjectParser::Counter> counters;
  SubjectParser::counters(subject, counters);
  out.partIndex = SubjectParser::partCounterIndex(subject, counters);
  if (!out.partIndex) {
    if (!SubjectParser::isFilePost(subject, out.line.bytes, out.line.lines)) {
      out.kind = Kind::text;
      out.thread = References::hashes(out.line.messageID, out.line.references);
      return out;
    }
    // A file post without a counter is a one-part file: part and total keep their default of 1.
    out.tmpl = out.line.subject;
  } else {
    const SubjectParser::Counter& c = counters[*out.partIndex];
    // A counter numbered 0, as in (0/12), returns before total is set, so total stays 1.
    if (c.n == 0) {
      out.kind = Kind::description;
      return out;
    }
    out.part = c.n;
    out.total = c.total;
    out.tmpl = SubjectParser::subjectTemplate(subject, c);
  }
  out.kind = Kind::part;
  out.keyHash = FileKey::hash(out.tmpl, out.line.from, out.total);
  if (const auto id = MessageID::normalizedView(out.line.messageID)) {
    out.hasID_ = true;
    // Stored as an offset because moving the record can move a short string's characters, which
    // would leave a view dangling.
    out.idAt_ = static_cast<std::uint32_t>(id->data() - out.line.messageID.data());
    out.idLength_ = static_cast<std::uint32_t>(id->size());
  }
  return out;
}

std::vector<IngestLine> IngestLine::readAll(const std::vector<LineBatch>& batches) {
  std::size_t count = 0;
  for (const LineBatch& b : batches) count += b.count();
  std::vector<IngestLine> lines;
  lines.reserve(count);
  for (const LineBatch& b : batches) {
    for (std::size_t i = 0; i < b.count(); ++i) lines.push_back(read(asChars(b.line(i))));
  }
  return lines;
}

}  // namespace plimsa
