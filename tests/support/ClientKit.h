// Small helpers for tests that drive an NNTPClient on the test thread.
#pragma once

#include <asio/io_context.hpp>

#include <memory>
#include <string>

#include "core/net/DoorError.h"
#include "core/net/NNTPClient.h"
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

}  // namespace plimsa::test
