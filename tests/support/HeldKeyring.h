// HeldKeyring: a login store that keeps every login() waiting until the test lets it go, as
// a locked keyring, or a Secret Service that is not running, keeps the desktop's store from
// answering for many seconds. It then hands out what the store behind it holds; saving,
// removing and the stamps pass through at once.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/net/credentials/CredentialStore.h"
#include "support/RunTask.h"

namespace plimsa::test {

class HeldKeyring final : public CredentialStore {
 public:
  explicit HeldKeyring(std::shared_ptr<CredentialStore> behind) : behind_(std::move(behind)) {}

  std::optional<DoorLogin> login(const std::string& account) override {
    {
      std::unique_lock lock(mutex_);
      ++asked_;
      changed_.notify_all();
      // Never for ever: a test that forgets to let go fails instead of hanging.
      changed_.wait_for(lock, kTaskLimit, [this] { return open_; });
    }
    return behind_->login(account);
  }
  void save(const DoorLogin& login, const std::string& account) override { behind_->save(login, account); }
  using CredentialStore::save;
  void remove(const std::string& account) override { behind_->remove(account); }
  bool hasLogin(const std::string& account) override { return behind_->hasLogin(account); }
  std::optional<std::string> stamp(const std::string& account) override { return behind_->stamp(account); }

  // Blocks until login() has been asked `times` times in all: false when that took longer
  // than the tests' limit.
  bool waitUntilAsked(int times = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kTaskLimit, [&] { return asked_ >= times; });
  }
  // True once login() has been asked.
  bool asked() const {
    std::lock_guard lock(mutex_);
    return asked_ >= 1;
  }
  // Lets every waiting and later login() through.
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::shared_ptr<CredentialStore> behind_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int asked_ = 0;
  bool open_ = false;
};

}  // namespace plimsa::test
