// Starting and stopping helper programs (innd, openssl) from tests.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace plimsa::test {

struct Identity {
  uid_t uid;
  gid_t gid;
};

// Starts argv[0] (a full path) with exactly `env`; standard output and error go to the file
// `output` (appended), standard input comes from `stdinFd` (or /dev/null when -1). With `as`,
// it runs as that user. It is killed when the test process ends. It leads a process group of
// its own, so that stopping it (stopProcess, ChildHold) also stops whatever it started.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& output, int stdinFd = -1, std::optional<Identity> as = std::nullopt);
// Waits for the process to end; false when it did not within the limit.
bool waitForExit(pid_t pid, std::chrono::milliseconds limit, int* status = nullptr);
// SIGTERM, then SIGKILL when it has not ended within the grace time; to what it started too.
void stopProcess(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(3));
// Runs to its end (at most `limit`) and gives its exit status, or -1.
int runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& output,
               std::optional<Identity> as = std::nullopt, std::chrono::seconds limit = std::chrono::seconds(30));

// A child that a test may leave running when a failed assertion ends it early: killed
// (SIGKILL) and reaped when the holder goes. It holds -1 when there is none.
class ChildHold {
 public:
  ChildHold() = default;
  ~ChildHold();
  ChildHold(const ChildHold&) = delete;
  ChildHold& operator=(const ChildHold&) = delete;
  ChildHold& operator=(pid_t pid) noexcept {
    pid_ = pid;
    return *this;
  }
  operator pid_t() const noexcept { return pid_; }

 private:
  pid_t pid_ = -1;
};

std::string readWholeFile(const std::string& path);
// The last `bytes` of a file (a log's last words for a failure's message).
std::string endOfFile(const std::string& path, std::size_t bytes = 400);
// The path of the running test program, for tests that start a copy of themselves as a child.
std::string ownProgram();

}  // namespace plimsa::test
