// A message-id as a news client sends it to the sample server's archive group.
#include "core/download/YEnc.h"
#include "testsupport/SampleContent.h"
#include "tests/fuzz/FuzzInput.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  static const testsupport::SampleContent::Stream stream("veldrian.sample.archive", 1790000000, 1791720800);
  const std::string id(fuzz::text(data, size));
  if (const auto body = stream.body(id)) {
    fuzz::require(YEnc::decode(*body).ok(), "a body the stream answers is a whole yEnc part");
  }
  return 0;
}
