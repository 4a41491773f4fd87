// ServerTraitsStore: what the news servers refused (ServerTraits::Learnt), kept in a small
// JSON file in the data folder so that a later start does not ask them again. One entry per
// place a server is reached at (host, port and TLS, as its saved password is keyed); a
// server without an entry is learned afresh. The file is rewritten (to a temporary name,
// then renamed into place) whenever a server teaches something new; a file that cannot be
// read or parsed counts as empty, and one that cannot be written costs only the memory.
//
// A server teaches on a network thread, in the middle of a command: the rewrite is handed
// to `writer` (a pool that may block), so no file is touched there. Changes that come
// faster than the writer are written once, the last one standing; flush() writes what is
// still pending, for a shut-down before its pools end.
//
//   auto store = ServerTraitsStore::open(dataFolder, executors.offload());
//   settings.traits = store->traitsFor(server);
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "core/net/ServerConfig.h"

namespace plimsa {

class ServerTraitsStore : public std::enable_shared_from_this<ServerTraitsStore> {
 public:
  static constexpr const char* kFileName = "server-traits.json";

  // `writer`: where the file is rewritten; none: at once, on the thread that learnt.
  static std::shared_ptr<ServerTraitsStore> open(const std::filesystem::path& folder,
                                                 asio::any_io_executor writer = {});

  // Traits seeded from the server's entry, which note every change back into the file.
  std::shared_ptr<ServerTraits> traitsFor(const ServerConfig& server);
  // The stored entry of the server; none when nothing is stored for it.
  std::optional<ServerTraits::Learnt> stored(const ServerConfig& server) const;

  // Writes the newest change if it is not in the file yet; blocks (call it off the network).
  void flush();

  static std::string key(const ServerConfig& server) { return server.loginDestination(); }

  ServerTraitsStore(std::filesystem::path file, asio::any_io_executor writer);

 private:
  void keep(const std::string& key, const ServerTraits::Learnt& learnt);

  const std::filesystem::path file_;
  const asio::any_io_executor writer_;
  mutable std::mutex lock_;
  nlohmann::json entries_ = nlohmann::json::object();  // fields it does not know are kept
  std::uint64_t changes_ = 0;                           // changes to entries_ so far
  std::mutex writing_;                                  // one rewrite at a time
  std::uint64_t written_ = 0;                           // the changes the file holds, under writing_
};

}  // namespace plimsa
