// PrivateBus: a D-Bus daemon of the test's own, started for the lifetime of the object, so
// that tests of code that talks D-Bus (the Secret Service store, the keep-awake hold) never
// reach the user's or the system's bus.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace plimsa::test {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The bus's address ("unix:abstract=..." or "unix:path=..."); empty when it did not start.
  const std::string& address() const noexcept { return address_; }
  const std::string& problem() const noexcept { return problem_; }

 private:
  pid_t daemon_ = -1;
  std::string address_;
  std::string problem_;
};

// Starts a program found on PATH with the current environment; with a pipe to its standard
// input and/or from its standard output when asked. -1 when it could not start.
pid_t spawnWithPipes(std::vector<std::string> args, int* stdinWrite, int* stdoutRead);
// SIGTERM, then SIGKILL when it has not ended within two seconds; reaps it.
void stopChild(pid_t pid);

}  // namespace plimsa::test
