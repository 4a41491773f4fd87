/*
 * Compresses a text into one zlib stream in a single call.
 */
#include "support/ClientKit.h"

#include <zlib.h>

namespace plimsa::test {

std::string zlibOf(std::string_view text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
            static_cast<uLong>(text.size()), 6);
  // The buffer had the worst-case size; compress2 has set size to the bytes written.
  out.resize(size);
  return out;
}

}  // namespace plimsa::test
