// One overview line as a news server sends it: the parser must take any bytes.
#include "core/headers/OverviewParser.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  const auto line = fuzz::text(data, size);
  if (const auto parsed = OverviewParser::parse(line)) {
    fuzz::require(parsed->artnum >= 0, "article numbers are never negative");
    fuzz::require(parsed->references.empty() ||
                      (parsed->references.data() >= line.data() &&
                       parsed->references.data() + parsed->references.size() <= line.data() + line.size()),
                  "references point into the line");
  }
  return 0;
}
