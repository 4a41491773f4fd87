#include "support/BindMount.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plimsa::test {
namespace {

// What a child that could not start reports through its pipe before it ends.
struct Failure {
  int step = 0;  // 1 unshare, 2 making the mounts private, 3 a bind mount (index in `mount`), 4 exec, 5 the user map
  int mount = 0;
  int error = 0;
};

}  // namespace

pid_t spawnWithMounts(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::vector<BindMount>& mounts, int in, int out, int err, std::string& whyNot,
                      std::optional<Identity> inside) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    whyNot = "no pipe to the child";
    return -1;
  }
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t parent = ::getpid();
  // Root makes the mount namespace alone. Anyone else makes it with a user namespace of the
  // child's own, where the child may mount until its exec.
  const bool ownUsers = ::geteuid() != 0;
  const Identity as = inside.value_or(Identity{::geteuid(), ::getegid()});
  const std::string uidMap = std::to_string(as.uid) + " " + std::to_string(::geteuid()) + " 1";
  const std::string gidMap = std::to_string(as.gid) + " " + std::to_string(::getegid()) + " 1";
  const auto put = [](const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return whole;
  };
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    const auto fail = [&](int step, int mount) {
      const Failure failure{step, mount, errno};
      [[maybe_unused]] const auto written = ::write(report[1], &failure, sizeof failure);
      ::_exit(126);
    };
    // Every descriptor goes above the three before they are put in place, so that one
    // given as another's number is not closed by the first dup2.
    const int from[3] = {in >= 0 ? in : null, out >= 0 ? out : null, err >= 0 ? err : null};
    int high[3];
    for (int i = 0; i < 3; ++i) high[i] = ::fcntl(from[i], F_DUPFD, 10);
    for (int i = 0; i < 3; ++i) ::dup2(high[i], i);
    const int pipeEnd = ::fcntl(report[1], F_DUPFD_CLOEXEC, 3);
    report[1] = pipeEnd;
    ::close_range(static_cast<unsigned>(pipeEnd) + 1, ~0U, 0);
    ::close_range(3, static_cast<unsigned>(pipeEnd) - 1, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    if (!mounts.empty()) {
      if (::unshare(ownUsers ? CLONE_NEWUSER | CLONE_NEWNS : CLONE_NEWNS) != 0) fail(1, 0);
      if (ownUsers && (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", uidMap) ||
                       !put("/proc/self/gid_map", gidMap))) {
        fail(5, 0);
      }
      // Mounts made here never travel back to the machine's namespace.
      if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail(2, 0);
      for (std::size_t i = 0; i < mounts.size(); ++i) {
        if (::mount(mounts[i].folder.c_str(), mounts[i].over.c_str(), nullptr, MS_BIND, nullptr) != 0) {
          fail(3, static_cast<int>(i));
        }
      }
    }
    ::execve(args[0], args.data(), envp.data());
    fail(4, 0);
  }
  ::close(report[1]);
  if (null >= 0) ::close(null);
  if (pid < 0) {
    ::close(report[0]);
    whyNot = "fork failed";
    return -1;
  }
  // The pipe closes at exec; a child that failed wrote why first.
  Failure failure;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got != static_cast<ssize_t>(sizeof failure)) return pid;
  ::waitpid(pid, nullptr, 0);
  const std::string reason = std::strerror(failure.error);
  switch (failure.step) {
    case 1:
      whyNot = std::string("no mount namespace of its own for the child (unshare ") +
               (ownUsers ? "CLONE_NEWUSER | CLONE_NEWNS" : "CLONE_NEWNS") + "): " + reason;
      break;
    case 5: whyNot = "the child's user namespace could not be given its user and group: " + reason; break;
    case 2: whyNot = "the child's mounts could not be made private: " + reason; break;
    case 3: {
      const auto& m = mounts.at(static_cast<std::size_t>(failure.mount));
      whyNot = "the folder " + m.folder + " could not be bind-mounted over " + m.over + ": " + reason;
      break;
    }
    default: whyNot = "cannot start " + argv.front() + ": " + reason; break;
  }
  return -1;
}

}  // namespace plimsa::test
