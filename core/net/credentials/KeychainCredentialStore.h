// KeychainCredentialStore: logins kept in the desktop's secret store (the Secret Service,
// through libsecret). One item per account, found by the attributes service and account;
// the secret is the login text (LoginText.h). Every save writes a new revision attribute,
// which is the account's stamp. All calls block: callers keep them off the network threads.
// Without a reachable Secret Service every call fails with KeychainError; logins are never
// written anywhere else.
#pragma once

#include <optional>
#include <string>

#include "core/base/Error.h"
#include "core/base/Brand.h"
#include "core/net/credentials/CredentialStore.h"

namespace plimsa {

class KeychainCredentialStore final : public CredentialStore {
 public:
  static constexpr const char* defaultService = Brand::serverLoginService;

  class KeychainError final : public Error {
   public:
    // `status`: the GLib error code (0 when there was none); `detail`: its message.
    KeychainError(int status, const std::string& detail);
    int status() const noexcept { return status_; }

   private:
    int status_;
  };

  explicit KeychainCredentialStore(std::string service = defaultService) : service_(std::move(service)) {}

  const std::string& service() const noexcept { return service_; }

  std::optional<DoorLogin> login(const std::string& account) override;
  void save(const DoorLogin& login, const std::string& account) override;
  using CredentialStore::save;
  void remove(const std::string& account) override;
  bool hasLogin(const std::string& account) override;
  std::optional<std::string> stamp(const std::string& account) override;

 private:
  std::string service_;
};

}  // namespace plimsa
