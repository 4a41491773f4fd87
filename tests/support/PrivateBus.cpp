/*
 * Starts helper programs, piped to the caller on request, and ends them with a bounded wait;
 * PrivateBus uses both to own a dbus-daemon. Its constructor blocks until the daemon has printed
 * its address line or closed its output.
 */
#include "support/PrivateBus.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace plimsa::test {

pid_t spawnWithPipes(std::vector<std::string> args, int* stdinWrite, int* stdoutRead) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (stdinWrite && ::pipe(in) != 0) return -1;
  if (stdoutRead && ::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinWrite) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    // If the child kept this copy of the write end, it would hold its own input open and never see
    // the end of it.
    posix_spawn_file_actions_addclose(&actions, in[1]);
  }
  if (stdoutRead) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (stdinWrite) {
    ::close(in[0]);
    *stdinWrite = in[1];
  }
  // With the parent's copy of the write end closed, a daemon that dies early gives end of file and
  // so ends the address loop in PrivateBus().
  if (stdoutRead) {
    ::close(out[1]);
    *stdoutRead = out[0];
  }
  return pid;
}

void stopChild(pid_t pid) {
  // A pid of -1 from a failed spawn must not reach kill(), where it means every process the caller
  // may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

PrivateBus::PrivateBus() {
  int addressPipe = -1;
  daemon_ = spawnWithPipes({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, nullptr, &addressPipe);
  if (daemon_ < 0) {
    problem_ = "dbus-daemon did not start";
    return;
  }
  std::string address;
  char c;
  while (::read(addressPipe, &c, 1) == 1 && c != '\n') address += c;
  ::close(addressPipe);
  if (address.empty()) {
    problem_ = "dbus-daemon gave no address";
    return;
  }
  address_ = address;
}

PrivateBus::~PrivateBus() { stopChild(daemon_); }

}  // namespace plimsa::test
