// Header text as it arrives: raw bytes in any charset, encoded words (RFC 2047), control
// characters, message-ids and References fields.
#include "core/base/text/HeaderDecoding.h"
#include "core/net/MessageID.h"
#include "core/headers/References.h"
#include "core/base/text/Utf8.h"
#include "tests/fuzz/FuzzInput.h"

// Feeds the same raw bytes to the header decoders, the message-id normaliser and the References
// reader, and aborts through require when a result breaks its promise. The text from decodeText is
// also the input for the RFC 2047 and cleaning checks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  const auto bytes = fuzz::text(data, size);
  const auto decoded = HeaderDecoding::decodeText(bytes);
  fuzz::require(isValidUtf8(decoded), "decoded text is UTF-8");
  fuzz::require(isValidUtf8(HeaderDecoding::decodeWindows1252(bytes)), "Windows-1252 text becomes UTF-8");
  const auto header = HeaderDecoding::decodeHeader(bytes);
  fuzz::require(isValidUtf8(header), "a decoded header is UTF-8");
  fuzz::require(!HeaderDecoding::hasControl(header), "a decoded header holds no control characters");
  fuzz::require(isValidUtf8(HeaderDecoding::decodeRFC2047(decoded)), "encoded words decode to UTF-8");
  fuzz::require(!HeaderDecoding::hasControl(HeaderDecoding::clean(decoded)), "cleaned text holds no control characters");
  if (const auto id = MessageID::normalize(bytes)) {
    fuzz::require(id->size() >= 3 && id->size() <= 248 && id->find('@') != std::string::npos, "a usable id");
    // The unsigned type matters: where char is signed, a byte such as 0xC3 would be negative and
    // fail the test against 0x20.
    for (const unsigned char c : *id) fuzz::require(c > 0x20 && c != '<' && c != '>' && c != 0x7F, "a usable id");
  }
  const auto ends = References::ends(bytes);
  // An absent end passes; one that stops exactly at the field's last byte does too.
  for (const auto& end : {ends.root, ends.parent})
    fuzz::require(!end || (end->data() >= bytes.data() && end->data() + end->size() <= bytes.data() + bytes.size()),
                  "reference ends point into the field");
  // Five bytes split into two and three; the hashes are discarded, so this call checks only that
  // hashing survives.
  const auto half = bytes.substr(0, size / 2);
  References::hashes(half, bytes.substr(size / 2));
  return 0;
}
