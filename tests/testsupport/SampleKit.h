// The sample content installed on a started built-in server, and what a plain NNTP peer sees
// of it: GROUP replies, overview lines split into their fields, bodies and sources.
#pragma once

#include "testsupport/FakeNNTPServer.h"
#include "testsupport/SampleContent.h"
#include "tests/testsupport/RawClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace plimsa::testsupport::test {

// A fixed present-day time: Sunday 1 November 2026, 12:00:00 UTC.
inline constexpr std::int64_t kNow = 1793534400;

// The tab-separated fields of an overview line.
inline std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::string::size_type from = 0;
  for (;;) {
    const auto tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab - from));
    if (tab == std::string::npos) return fields;
    from = tab + 1;
  }
}

inline std::vector<std::string> linesOf(const std::string& block) {
  std::vector<std::string> lines;
  std::istringstream in(block);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One overview line, split.
struct Over {
  std::int64_t number = 0;
  std::string subject;
  std::string from;
  std::string date;
  std::string messageID;  // with angle brackets
  std::string references;
  std::int64_t bytes = 0;
  std::int64_t lines = 0;
};

inline Over overOf(const std::string& line) {
  const auto f = fieldsOf(line);
  EXPECT_EQ(f.size(), 8u) << line;
  if (f.size() != 8) return {};
  return {std::stoll(f[0]), f[1], f[2], f[3], f[4], f[5], std::stoll(f[6]), std::stoll(f[7])};
}

class SampleServer {
 public:
  explicit SampleServer(std::int64_t now = kNow) {
    server.start();
    catalogue = SampleContent::install(server, now);
  }

  std::unique_ptr<RawClient> connect() {
    auto client = std::make_unique<RawClient>(server.port());
    client->line();  // the greeting
    return client;
  }

  std::string ask(RawClient& client, const std::string& command) {
    client.send(command + "\r\n");
    return client.line().value_or("(no reply)");
  }

  // The GROUP reply of a group.
  std::string group(const std::string& name) {
    auto client = connect();
    return ask(*client, "GROUP " + name);
  }

  // Every overview line of a group, raw.
  std::vector<std::string> overview(const std::string& name) {
    auto client = connect();
    const auto reply = ask(*client, "GROUP " + name);
    std::istringstream in(reply);
    std::string code, count, low, high;
    in >> code >> count >> low >> high;
    EXPECT_EQ(code, "211") << reply;
    if (code != "211") return {};
    EXPECT_EQ(ask(*client, "OVER " + low + "-" + high).substr(0, 3), "224");
    const auto block = client->block(std::chrono::seconds(30));
    EXPECT_TRUE(block);
    return block ? linesOf(*block) : std::vector<std::string>{};
  }

  std::vector<Over> overs(const std::string& name) {
    std::vector<Over> result;
    for (const auto& line : overview(name)) result.push_back(overOf(line));
    return result;
  }

  // The body of a message-id as sent (dot-stuffed, lines joined by "\n"), or none.
  std::optional<std::string> body(RawClient& client, const std::string& messageID) {
    const auto reply = ask(client, "BODY " + messageID);
    if (reply.substr(0, 3) != "222") return std::nullopt;
    return client.block(std::chrono::seconds(10));
  }

  FakeNNTPServer server;
  SampleContent::Catalogue catalogue;
};

// A body as the client receives it (CR LF lines, dot-stuffed) from its stored bytes, for
// comparing with what RawClient::block gives: lines joined by "\n", the dot rule applied.
inline std::string asReceived(const Bytes& body) {
  std::string text(body.begin(), body.end());
  std::string out;
  std::string::size_type from = 0;
  while (from < text.size()) {
    auto end = text.find("\r\n", from);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    if (!line.empty() && line[0] == '.') out += '.';
    out += line + "\n";
    from = end + 2;
  }
  return out;
}

}  // namespace plimsa::testsupport::test
