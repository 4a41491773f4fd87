// ServerTraitsStore: what the news servers refused (ServerTraits::Learnt), kept in a small
// JSON file in the data folder so that a later start does not ask them again. One entry per
// place a server is reached at (host, port and TLS, as its saved password is keyed); a
// server without an entry is learned afresh. The file is rewritten (to a temporary name,
// then renamed into place) whenever a server teaches something new; a file that cannot be
// read or parsed counts as empty, and one that cannot be written costs only the memory.
//
//   auto store = ServerTraitsStore::open(dataFolder);
//   settings.traits = store->traitsFor(server);
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/net/ServerConfig.h"

namespace plimsa {

class ServerTraitsStore : public std::enable_shared_from_this<ServerTraitsStore> {
 public:
  static constexpr const char* kFileName = "server-traits.json";

  static std::shared_ptr<ServerTraitsStore> open(const std::filesystem::path& folder);

  // Traits seeded from the server's entry, which note every change back into the file.
  std::shared_ptr<ServerTraits> traitsFor(const ServerConfig& server);
  // The stored entry of the server; none when nothing is stored for it.
  std::optional<ServerTraits::Learnt> stored(const ServerConfig& server) const;

  static std::string key(const ServerConfig& server) { return server.loginDestination(); }

  explicit ServerTraitsStore(std::filesystem::path file);

 private:
  void keep(const std::string& key, const ServerTraits::Learnt& learnt);
  void write() const;

  const std::filesystem::path file_;
  mutable std::mutex lock_;
  nlohmann::json entries_ = nlohmann::json::object();  // fields it does not know are kept
};

}  // namespace plimsa
