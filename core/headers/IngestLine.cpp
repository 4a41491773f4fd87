#include "core/headers/IngestLine.h"

#include "core/base/Utf8.h"
#include "core/headers/FileKey.h"
#include "core/headers/MessageID.h"
#include "core/net/LineBuffer.h"

namespace plimsa {

IngestLine IngestLine::read(std::string_view bytes) {
  IngestLine out;
  auto parsed = OverviewParser::parse(bytes);
  if (!parsed) return out;
  out.line = std::move(*parsed);
  const std::string_view subject = out.line.subject;
  out.counters = SubjectParser::counters(subject);
  out.partIndex = SubjectParser::partCounterIndex(subject, out.counters);
  if (!out.partIndex) {
    if (!SubjectParser::isFilePost(subject, out.line.bytes, out.line.lines)) {
      out.kind = Kind::text;
      out.thread = References::hashes(out.line.messageID, out.line.references);
      return out;
    }
    out.tmpl = out.line.subject;
  } else {
    const SubjectParser::Counter& c = out.counters[*out.partIndex];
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
  out.messageID = MessageID::normalize(out.line.messageID);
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
