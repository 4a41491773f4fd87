// ModeReaderLog: what the built-in news server's command log says of MODE READER, for the
// tests of a server that asks for it (FakeNNTPServer::setModeReaderRequired) or does not.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testsupport/FakeNNTPServer.h"

namespace plimsa::test {

// How many times MODE READER was sent.
inline long modeReaders(const testsupport::FakeNNTPServer& news) {
  const auto log = news.commandLog();
  return std::count(log.begin(), log.end(), "MODE READER");
}

// The first command, `first`, met the server's call for MODE READER and went again after it;
// from then on every connection that sent anything sent MODE READER once, right after its
// greeting (one greeted and never used, or still being greeted, sent nothing).
inline void expectModeReaderOnceOnEveryConnection(const testsupport::FakeNNTPServer& news, const std::string& first) {
  const auto log = news.commandLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3), (std::vector<std::string>{first, "MODE READER", first}));
  EXPECT_EQ(modeReaders(news), news.spokenConnections());
}

}  // namespace plimsa::test
