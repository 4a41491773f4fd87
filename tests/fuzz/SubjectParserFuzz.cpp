// A post's subject through every reading of it: counters, the part counter, the file name,
// the template, cleaned subjects, titles and the set keys built from them.
#include "core/headers/SetKey.h"
#include "core/headers/SubjectParser.h"
#include "tests/fuzz/FuzzInput.h"

// Follows the order in which the readings depend on each other: the counters come first and feed
// the part counter, the file name, the sizes and the cleaned subject; the name and the cleaned
// subject then feed the set key. Calls whose result is dropped are there only to run on any bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  const auto subject = fuzz::text(data, size);
  const auto counters = SubjectParser::counters(subject);
  for (const auto& c : counters)
    fuzz::require(c.range.upper <= subject.size() && c.numberRange.upper <= subject.size(),
                  "counters lie within the subject");
  SubjectParser::quotedRange(subject);
  const auto part = SubjectParser::partCounterIndex(subject, counters);
  SubjectParser::fileCounter(counters, part);
  if (part) {
    // Has to hold before the two calls below, which index the counters with it.
    fuzz::require(*part < counters.size(), "the part counter is one of the counters");
    SubjectParser::subjectTemplate(subject, counters[*part]);
    SubjectParser::templateBytes(subject, counters[*part]);
  }
  const auto name = SubjectParser::fileName(subject, counters);
  fuzz::require(!name.empty(), "a file name is never empty");
  if (const auto range = SubjectParser::fileNameRange(subject, counters))
    fuzz::require(range->name.upper <= subject.size() && range->ext.upper <= subject.size(),
                  "the name range lies within the subject");
  // End of the previous size text. Ranges exclude their upper end, so after one of 5 to 9 the next
  // may start at 9 but not at 8.
  std::size_t sizesEnd = 0;
  for (const ByteRange& sizeText : SubjectParser::sizeTexts(subject, counters)) {
    fuzz::require(!sizeText.empty() && sizeText.upper <= subject.size(), "a size text lies within the subject");
    fuzz::require(sizeText.lower >= sizesEnd, "size texts come in order, none inside another");
    sizesEnd = sizeText.upper;
  }
  // The input's length picks the flag, so even and odd lengths reach both settings without
  // spending a byte of the subject.
  const auto cleaned = SubjectParser::cleanedSubject(subject, counters, size % 2 == 0);
  SubjectParser::postTitle(subject);
  // The two numbers also come from the length: 10 bytes give 10000 and 10, an empty input gives 0
  // and 0.
  SubjectParser::isFilePost(subject, static_cast<std::int64_t>(size) * 1000, static_cast<std::int64_t>(size));
  SubjectParser::fileStem(name);
  SetKey::make(name, "poster@example.invalid", cleaned, static_cast<std::int64_t>(counters.size()));
  SetKey::series(name);
  return 0;
}
