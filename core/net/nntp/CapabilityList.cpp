/*
 * Gathers the lines of a CAPABILITIES answer within fixed limits.
 */
#include "core/net/nntp/CapabilityList.h"

#include "core/base/text/HeaderDecoding.h"
#include "core/net/nntp/LineBuffer.h"

namespace plimsa {

bool CapabilityList::add(ByteView line) {
  // Counts the bytes as received, before unstuffing and decoding.
  const std::int64_t bytes = bytes_ + static_cast<std::int64_t>(line.size());
  if (lines_.size() == linesAtMost || bytes > bytesAtMost) return false;
  bytes_ = bytes;
  lines_.push_back(HeaderDecoding::clean(HeaderDecoding::decodeText(asChars(unstuffLine(line)))));
  return true;
}

}  // namespace plimsa
