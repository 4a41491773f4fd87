/*
 * Checks and splits a server's status line into code and text, and vets outgoing command lines
 * before they are sent.
 */
#include "core/net/nntp/NNTPResponse.h"

#include "core/net/door/DoorError.h"
#include "core/base/text/HeaderDecoding.h"

namespace plimsa {

NNTPResponse NNTPResponse::parse(ByteView line) {
  auto digit = [](std::uint8_t b) { return b >= '0' && b <= '9'; };
  if (line.size() < 3 || line[0] < '1' || line[0] > '5' || !digit(line[1]) || !digit(line[2]) ||
      (line.size() > 3 && line[3] != ' ' && line[3] != '\t'))
    throw DoorError::protocolError("not a status line");
  NNTPResponse r;
  r.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  // A bare "211" or "211 " has fewer than five bytes, so the text stays empty.
  if (line.size() >= 5) r.text = HeaderDecoding::clean(HeaderDecoding::decodeText(asChars(line.subspan(4))));
  return r;
}

void checkCommandLine(std::string_view line) {
  if (line.size() > 510) throw DoorError::lineNotAllowed();
  for (char c : line) {
    // Without the cast, bytes from 128 up would be negative where char is signed and be refused as
    // controls.
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) throw DoorError::lineNotAllowed();
  }
}

}  // namespace plimsa
