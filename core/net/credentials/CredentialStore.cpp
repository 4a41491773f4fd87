/*
 * Supplies the defaults of the credential store interface and a store that lives in memory, where
 * one mutex guards both the logins and the save counts.
 */
#include "core/net/credentials/CredentialStore.h"

#include "core/base/text/Decimal.h"

namespace plimsa {

bool CredentialStore::hasLogin(const std::string& account) {
  try {
    return login(account).has_value();
  } catch (...) {
    // A store that cannot be asked counts as holding none; reading the login for use tells why.
    return false;
  }
}

// A store that does not override this offers no stamp to compare.
std::optional<std::string> CredentialStore::stamp(const std::string&) { return std::nullopt; }

void CredentialStore::save(const std::string& password, const ServerConfig& server) {
  save(DoorLogin{server.user, password, server.loginDestination()}, server.id);
}

std::optional<DoorLogin> InMemoryCredentialStore::login(const std::string& account) {
  std::lock_guard g(lock_);
  auto it = items_.find(account);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void InMemoryCredentialStore::save(const DoorLogin& login, const std::string& account) {
  std::lock_guard g(lock_);
  items_[account] = login;
  ++saves_[account];
}

void InMemoryCredentialStore::remove(const std::string& account) {
  std::lock_guard g(lock_);
  // The save count stays, so a login saved again after removal gets a higher stamp and never
  // repeats an earlier one: "save 1", removal, then "save 2".
  items_.erase(account);
}

std::optional<std::string> InMemoryCredentialStore::stamp(const std::string& account) {
  std::lock_guard g(lock_);
  auto it = saves_.find(account);
  if (it == saves_.end()) return std::nullopt;
  return "save " + decimal(it->second);
}

}  // namespace plimsa
