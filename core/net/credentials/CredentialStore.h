// DoorLogin: a stored login bound to the destination it was saved for. It never prints its
// password. CredentialStore: the keyed store of logins the clients read at connect time.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "core/net/ServerConfig.h"

namespace plimsa {

struct DoorLogin {
  std::string user;
  std::string password;
  std::optional<std::string> destination;

  std::string description() const { return "DoorLogin(hidden)"; }
  bool operator==(const DoorLogin&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const DoorLogin&) { return out << "DoorLogin(hidden)"; }
// GoogleTest prints values through this; keep the password out of test logs as well.
inline void PrintTo(const DoorLogin&, std::ostream* out) { *out << "DoorLogin(hidden)"; }

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::optional<DoorLogin> login(const std::string& account) = 0;
  virtual void save(const DoorLogin& login, const std::string& account) = 0;
  virtual void remove(const std::string& account) = 0;
  virtual bool hasLogin(const std::string& account);
  virtual std::optional<std::string> stamp(const std::string& account);

  // Saves the server's user with this password under the server's id, bound to its destination.
  void save(const std::string& password, const ServerConfig& server);
};

class InMemoryCredentialStore final : public CredentialStore {
 public:
  std::optional<DoorLogin> login(const std::string& account) override;
  void save(const DoorLogin& login, const std::string& account) override;
  using CredentialStore::save;
  void remove(const std::string& account) override;
  std::optional<std::string> stamp(const std::string& account) override;

 private:
  std::mutex lock_;
  std::map<std::string, DoorLogin> items_;
  std::map<std::string, std::int64_t> saves_;
};

}  // namespace plimsa
