// OverviewDeflater: the server's side of a compressed overview answer. The text of the
// answer (overview lines, each ended by CR LF, and the closing "." line) goes in step by
// step; out comes one zlib stream (RFC 1950: header, Deflate data, Adler-32 trailer), which
// is what a client asking XZVER inflates. Every step ends on a flush point, so the client
// can read each batch of lines as soon as it arrives, and the last step ends the stream.
// One instance makes one stream; not safe for concurrent use.
#pragma once

#include "core/base/text/Utf8.h"
#include "testsupport/FakeNNTPServer.h"

#include <memory>

namespace plimsa::testsupport {

class OverviewDeflater {
 public:
  // zlib's levels: 1 (fastest) to 9 (smallest); anything else is zlib's default.
  explicit OverviewDeflater(int level = -1);
  ~OverviewDeflater();
  OverviewDeflater(const OverviewDeflater&) = delete;
  OverviewDeflater& operator=(const OverviewDeflater&) = delete;

  // The stream bytes for `text`, flushed so that a reader can inflate all of it now.
  Bytes step(ByteView text);
  // The stream bytes for the last `text`, ending the stream; no step may follow.
  Bytes finish(ByteView text);

  bool finished() const noexcept { return finished_; }

 private:
  Bytes run(ByteView text, int flush);

  struct Stream;
  std::unique_ptr<Stream> stream_;
  bool finished_ = false;
};

}  // namespace plimsa::testsupport
