// A started built-in news server with one small group, and helpers to talk to it.
#pragma once

#include "testsupport/FakeNNTPServer.h"
#include "tests/testsupport/RawClient.h"
#include "support/Eventually.h"
#include "support/BytesText.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace plimsa::testsupport::test {

// The overview line the fixture's group gives for a number.
inline Bytes fixtureLine(std::int64_t n) {
  const std::string text = std::to_string(n) + "\tsubject " + std::to_string(n);
  return Bytes(text.begin(), text.end());
}

using plimsa::test::text;
inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

using plimsa::test::eventually;

class ServerFixture : public ::testing::Test {
 protected:
  static constexpr const char* kGroup = "a.test";

  void SetUp() override {
    // Numbers 1..20 have lines except 7; the group announces 1..20.
    server.addGroup({kGroup, 1, 20, [](std::int64_t n) -> std::optional<Bytes> {
                       if (n == 7 || n < 1 || n > 20) return std::nullopt;
                       return fixtureLine(n);
                     }});
    server.start();
  }

  // A connection that has read its greeting.
  std::unique_ptr<RawClient> connect() {
    auto client = std::make_unique<RawClient>(server.port());
    auto greeting = client->line();
    EXPECT_EQ(greeting, "201 Stand-in news server, made-up posts");
    return client;
  }

  // Sends one command and returns the first reply line.
  std::optional<std::string> ask(RawClient& client, const std::string& command) {
    client.send(command + "\r\n");
    return client.line();
  }

  FakeNNTPServer server;
};

}  // namespace plimsa::testsupport::test
