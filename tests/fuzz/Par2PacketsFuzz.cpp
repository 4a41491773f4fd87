// libFuzzer target: PAR2 files are outside input. Reads the bytes as a PAR2 file, builds
// the sets and walks them; nothing may crash, hang or allocate beyond the input's size.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/par2/Par2Error.h"
#include "core/par2/Par2Packets.h"

namespace {
// A real file rather than an in-memory one: the reader refuses to open a symbolic link,
// which is what /proc/self/fd/N is.
struct ScratchFile {
  std::string path = "/tmp/plimsa-par2-fuzz-XXXXXX";
  ScratchFile() {
    const int fd = ::mkstemp(path.data());
    if (fd >= 0) ::close(fd);
  }
  ~ScratchFile() { ::unlink(path.c_str()); }
};
std::string scratchFile() {
  static const ScratchFile file;
  return file.path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = scratchFile();
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  plimsa::Par2SetBuilder builder;
  try {
    plimsa::Par2Packets::read(path, builder);
  } catch (const plimsa::Par2Error&) {
  }
  for (const auto& set : builder.build().sets) {
    const auto owners = set.sliceOwners();
    if (static_cast<std::int64_t>(owners.size()) != set.totalSlices) abort();
  }
  return 0;
}
