// SecretSession: a private D-Bus session bus with a gnome-keyring Secret Service on it,
// started for the lifetime of the object, with its keyrings in a temporary folder. Tests
// of the Secret Service store run against it, never against the user's own keyring.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include "support/PrivateBus.h"

namespace plimsa::test {

class SecretSession {
 public:
  SecretSession();
  ~SecretSession();
  SecretSession(const SecretSession&) = delete;
  SecretSession& operator=(const SecretSession&) = delete;

  // Whether the Secret Service answered on the bus.
  bool ready() const noexcept { return ready_; }
  const std::string& problem() const noexcept { return problem_; }

  // Runs a command line with the session's environment; its standard output.
  static std::string output(const std::string& command);

 private:
  void setVariable(const char* name, const std::optional<std::string>& value);

  std::map<std::string, std::optional<std::string>> saved_;  // the environment before, restored after
  std::string folder_;
  std::unique_ptr<PrivateBus> bus_;
  pid_t keyring_ = -1;
  bool ready_ = false;
  std::string problem_;
};

}  // namespace plimsa::test
