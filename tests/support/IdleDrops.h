// Lets a built-in news server that drops idle connections (FakeNNTPServer::setIdleDrop) end
// every connection a program keeps open, as a real server does while the program sits idle.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/base/Clock.h"
#include "support/WaitUntil.h"
#include "testsupport/FakeNNTPServer.h"

namespace plimsa::test {

// The server's clock, on which it counts idleness, moves past `seconds` whenever every open
// connection's idle watch sleeps and no answer is under way; a connection the program opens
// or uses meanwhile goes at a later move. Returns how many connections the server dropped
// before none was open (0 when none was open to begin with).
inline int dropIdleConnections(testsupport::FakeNNTPServer& news, ManualClock& serverClock, double seconds) {
  const int before = news.idleDrops();
  const auto past = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds)) +
                    std::chrono::milliseconds(1);
  waitUntil(
      [&] {
        const int open = news.openConnections();
        if (open == 0) return true;
        if (news.answersUnderway() == 0 && serverClock.sleepers() >= static_cast<std::size_t>(open))
          serverClock.advance(past);
        return false;
      },
      "the news server to drop the idle connections");
  return news.idleDrops() - before;
}

}  // namespace plimsa::test
