// AppSettings: the interface's settings. What stands here so far are the words it gives
// about one news server: the summary under each server, the problem that keeps a server
// from being used, and how its connections are shared between downloads and header fetches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plimsa {
struct ServerConfig;
}

namespace plimsa::ui {

class AppSettings {
 public:
  // "News server · news.example.com:563 · encrypted · 8 connections".
  static std::string summary(const ServerConfig& server);
  // The sentence to show when the server cannot be used as set up (no host, a port out of
  // range, a host name that is not usable); none when it can. Whether it answers is the
  // door check's business.
  static std::optional<std::string> problem(const ServerConfig& server);
  // How `connections` are shared when `kept` of them are kept for header fetches.
  static std::string shareWords(std::int64_t connections, std::int64_t kept);
};

}  // namespace plimsa::ui
