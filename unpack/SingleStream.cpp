// Single-stream files (gzip, bzip2, xz): decoded into one file named after the archive.
#include "unpack/Answers.h"
#include "unpack/Readers.h"
#include "unpack/Status.h"
#include "unpack/Streams.h"
#include "unpack/Volumes.h"

namespace plimsa::unpack {

// Joins the three decoders to the Output: bytes are pulled from the volumes through reader and
// pushed to the open file through writer. Damaged data still returns finished, because the "bad"
// line from end tells of it.
int runSingle(const Request& request, Output& output) {
  Volumes volumes;
  if (!volumes.open(request.volumes)) return status::failed;
  // A single stream holds one unnamed file: there is nothing to list.
  if (!request.extract) return status::unsupported;
  const std::string name = request.name.empty() ? std::string("file") : request.name;
  if (!output.begin(name)) return output.failed() ? status::noSpace : status::failed;

  DecodeResult (*decoder)(const Reader&, const Writer&) = nullptr;
  if (request.format == "gz") {
    decoder = gunzip;
  } else if (request.format == "bz2") {
    decoder = bunzip;
  } else if (request.format == "xz") {
    decoder = unxz;
  }
  DecodeResult result = DecodeResult::unsupported;
  if (decoder != nullptr) {
    // Volumes reads by position, so the lambda carries the offset from one call to the next.
    std::uint64_t offset = 0;
    const Reader reader = [&](std::uint8_t* buffer, std::uint64_t capacity) -> std::int64_t {
      const std::int64_t n = volumes.read(offset, buffer, static_cast<std::size_t>(capacity));
      if (n > 0) {
        offset += static_cast<std::uint64_t>(n);
        sayRead(offset);
      }
      return n;
    };
    const Writer writer = [&](const std::uint8_t* data, std::size_t length) { return output.write(data, length); };
    result = decoder(reader, writer);
  }
  // Tested before the result, since a refused write reaches here as stopped and must not be taken
  // for damage.
  if (output.failed()) return status::noSpace;
  if (result == DecodeResult::unsupported) {
    // Removes the file without a "bad" line, as the exit status already gives the reason.
    output.abandon();
    return status::unsupported;
  }
  output.end(result == DecodeResult::done, 0);
  return status::finished;
}

}  // namespace plimsa::unpack
