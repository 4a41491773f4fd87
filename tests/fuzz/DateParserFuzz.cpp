// A Date header in any form a poster's software wrote it.
#include "core/headers/DateParser.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  const auto text = fuzz::text(data, size);
  DateParser::parse(text);
  DateParser::parseRFC5322(text);
  DateParser::parseISO(text);
  DateParser::parseLoose(text);
  return 0;
}
