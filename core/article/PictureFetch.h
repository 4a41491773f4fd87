// fetchPictureParts: the articles of one picture file fetched over the news servers straight
// into memory, several at once, checked, decoded (yEnc or uuencode), joined and probed.
// The engine's previews and the card-picture store share it.
//
// Memory is bounded twice: all bodies together at most E = B + B/4 + 64 KiB encoded bytes,
// the decoded picture at most B bytes (B = maxBytes); a picture with a side over 100,000
// or more than 64,000,000 pixels is refused from its header.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "core/article/PreviewImage.h"
#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/Task.h"
#include "core/db/LibraryRows.h"
#include "core/net/pool/ConnectionSlot.h"
#include "core/net/pool/ServerRuntime.h"

namespace plimsa {

namespace PictureFetch {
// The most pixels a picture may have to be shown.
inline constexpr std::int64_t maxPixels = 64'000'000;
// The encoded bytes a fetch with a decoded limit of `maxBytes` accepts.
std::int64_t encodedAllowance(std::int64_t maxBytes) noexcept;
// The picture of bodies in part order (the assembly step alone, for tests and tools).
PreviewImage assemble(const FileRow& file, std::vector<std::vector<std::uint8_t>> bodies, std::int64_t maxBytes);
}  // namespace PictureFetch

// At most `connections` parts at once (at least one); each part is asked of the servers in
// order, a missing or damaged copy of the next server. Throws PlimsaError (undecodable,
// tooLarge, notAShowablePicture, pictureTooLarge), DoorError (noSuchArticle, closed, or the
// first server's own trouble), YEncError for a broken part, or Cancelled. The parts are
// joined and probed on `work`.
Task<PreviewImage> fetchPictureParts(FileRow file, std::vector<SegmentRef> segments, std::vector<ServerRuntime> servers,
                                     asio::any_io_executor work, int connections, std::int64_t maxBytes,
                                     ConnectionPool::Priority priority, std::optional<ConnectionDoing> doing,
                                     CancelToken token = {});

}  // namespace plimsa
