// The answer 211 to GROUP: the input as the status line's text, both as it stands and as the
// text of a status line read from the same bytes. Numbers that are read lie from 0 to 2^62
// and read back the same from their plain form; anything else is a protocol error.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "core/base/text/Decimal.h"
#include "core/net/door/DoorError.h"
#include "core/net/nntp/GroupInfo.h"
#include "core/net/nntp/NNTPResponse.h"

namespace {

void check(std::string_view text) {
  using namespace plimsa;
  using fuzz::require;
  GroupInfo info;
  try {
    info = GroupInfo::parse(text);
  } catch (const DoorError& error) {
    require(error.kind() == DoorError::Kind::protocolError, "a malformed answer is a protocol error");
    return;
  }
  constexpr std::int64_t most = std::int64_t{1} << 62;
  for (const std::int64_t n : {info.count, info.low, info.high}) require(n >= 0 && n <= most, "numbers lie in 0 ... 2^62");
  const auto again = GroupInfo::parse(decimal(info.count) + "  " + decimal(info.low) + " " + decimal(info.high) + " g");
  require(again == info, "numbers written out read back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  check(fuzz::text(data, size));
  std::string line = "211 ";
  line.append(fuzz::text(data, size));
  try {
    check(NNTPResponse::parse(ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())).text);
  } catch (const DoorError&) {
    // Not a status line.
  }
  return 0;
}
