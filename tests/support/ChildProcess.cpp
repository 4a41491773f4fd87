#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace plimsa::test {
namespace {

// The child and whatever it started (a shell's pipeline, a server's own children): they
// share the process group spawnProcess gave the child. A pid that leads no group (one
// started otherwise) is signalled alone.
void signalAll(pid_t pid, int signal) {
  if (::kill(-pid, signal) != 0) ::kill(pid, signal);
}

}  // namespace

ChildHold::~ChildHold() {
  if (pid_ > 0) {
    signalAll(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

pid_t spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& output, int stdinFd, std::optional<Identity> as) {
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int in = stdinFd >= 0 ? stdinFd : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec. The helper dies with the test, even
    // when the test is killed before it could stop it.
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::setpgid(0, 0);
    if (as && (::setgroups(0, nullptr) != 0 || ::setgid(as->gid) != 0 || ::setuid(as->uid) != 0)) ::_exit(126);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  // Also here, so that a stop that comes before the child's own call still finds the group.
  if (pid > 0) ::setpgid(pid, pid);
  ::close(out);
  if (stdinFd < 0) ::close(in);
  return pid;
}

bool waitForExit(pid_t pid, std::chrono::milliseconds limit, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int st = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid || r < 0) {
      if (status) *status = st;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void stopProcess(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  signalAll(pid, SIGTERM);
  if (!waitForExit(pid, grace)) {
    signalAll(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // What it started and left behind, deaf to the first signal, goes too.
  ::kill(-pid, SIGKILL);
}

int runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& output,
               std::optional<Identity> as, std::chrono::seconds limit) {
  const pid_t pid = spawnProcess(argv, env, output, -1, as);
  if (pid < 0) return -1;
  int status = 0;
  if (!waitForExit(pid, limit, &status)) {
    stopProcess(pid, std::chrono::milliseconds(0));
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ownProgram() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string endOfFile(const std::string& path, std::size_t bytes) {
  const std::string text = readWholeFile(path);
  return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

}  // namespace plimsa::test
