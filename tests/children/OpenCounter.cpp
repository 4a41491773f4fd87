// A child program for the install test: runs a command and counts how often a file was
// opened while it ran, which an exec of that file does too (a stat or an access check does
// not). It says "opened <n>" on standard output and exits with the command's status (1 when
// the file cannot be watched or the command not started, or when events were lost). The
// kernel merges an open into the one before it while that is unread, so <n> is at least 1
// when the file was opened, and at most the number of opens.
//   OpenCounter <file> <program> [<argument>...]
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/children/ChildLines.h"

using plimsa::test::say;

int main(int argc, char** argv) {
  if (argc < 3) {
    say("usage: OpenCounter <file> <program> [<argument>...]");
    return 1;
  }
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || ::inotify_add_watch(watch, argv[1], IN_OPEN) < 0) {
    say(std::string("cannot watch ") + argv[1]);
    return 1;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[2], argv + 2);
    ::_exit(127);
  }
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  long opened = 0;
  bool lost = false;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->mask & IN_OPEN) ++opened;
      if (event->mask & IN_Q_OVERFLOW) lost = true;
      at += sizeof(inotify_event) + event->len;
    }
  }
  say("opened " + std::to_string(opened));
  if (pid < 0 || lost) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
