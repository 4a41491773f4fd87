// Small helpers for tests that drive an NNTPClient on the test thread.
#pragma once

#include <asio/io_context.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/door/DoorError.h"
#include "core/net/nntp/NNTPClient.h"
#include "support/RunTask.h"

namespace plimsa::test {

inline ServerConfig loopbackServer(int port, std::string user = "", bool tls = false, std::string host = "127.0.0.1") {
  return ServerConfig::direct("Test", std::move(host), port, tls, std::move(user), 4, "test-server");
}

// Runs the task and gives back the DoorError it throws (kind closed with text "none" when
// it threw nothing, so a comparison fails visibly).
template <class T>
DoorError doorErrorOf(asio::io_context& context, Task<T> task) {
  try {
    runTask(context, std::move(task));
  } catch (const DoorError& e) {
    return e;
  }
  return DoorError::protocolError("no error was thrown");
}

// Asks the overview of lo..hi and reads it to its end: the lines, unstuffed.
inline Task<std::vector<std::string>> readOverview(std::shared_ptr<NNTPClient> client, std::int64_t lo, std::int64_t hi,
                                                   bool compressed = true) {
  std::vector<std::string> lines;
  if (!co_await client->startOverview(lo, hi, compressed)) co_return lines;
  for (;;) {
    auto batch = co_await client->nextBatch(100, 1 << 20);
    if (!batch) break;
    for (std::size_t i = 0; i < batch->count(); ++i) lines.emplace_back(asChars(batch->line(i)));
  }
  co_return lines;
}

// The text as one zlib stream (RFC 1950), as compressed overview arrives.
std::string zlibOf(std::string_view text);

}  // namespace plimsa::test
