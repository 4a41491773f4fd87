// An article body claiming to be yEnc, in both forms (plain bytes and the server's CR LF,
// dot-stuffed form). Every vector kernel of the data loop must give exactly the scalar
// kernel's result on the same bytes.
#include "core/download/YEnc.h"
#include "core/download/YEncData.h"
#include "tests/fuzz/FuzzInput.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  const ByteView body(data, size);
  YEnc::looksLike(body);
  for (const bool wire : {false, true}) {
    try {
      const auto part = wire ? YEnc::decodeBuffer(data, static_cast<std::ptrdiff_t>(size)) : YEnc::decode(body);
      fuzz::require(part.data.size() <= size, "decoding never makes more bytes than it was given");
    } catch (const YEncError&) {
    }
  }
  const bool nntp = size > 0 && data[0] % 2 == 1;
  std::vector<std::uint8_t> reference(size + 1), out(size + 1);
  const auto scalar = YEnc::decodeData(YEnc::Kernel::scalar, data, size, reference.data(), nntp);
  fuzz::require(scalar.written <= size, "the data loop stays within its output");
  for (const auto kernel : {YEnc::Kernel::sse2, YEnc::Kernel::avx2, YEnc::Kernel::avx512}) {
    if (!YEnc::kernelAvailable(kernel)) continue;
    const auto got = YEnc::decodeData(kernel, data, size, out.data(), nntp);
    fuzz::require(got.written == scalar.written && got.trailer == scalar.trailer &&
                      std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got.written), reference.begin()),
                  "every kernel decodes as the scalar one");
  }
  return 0;
}
