// A child process for the placement tests: it judges a folder from inside a chroot whose
// disk the mount table does not show, the way a build chroot or a container sees its own
// root. In a mount namespace of its own it prepares <disk>, changes its root to <disk>/root,
// mounts /proc there (so the table holds /proc alone) and says what it found:
//   PlaceChecker tmpfs <disk> <folder>     a fresh tmpfs on <disk>
//   PlaceChecker disk <disk> <folder>      <disk> as it is
//   PlaceChecker disk-ro <disk> <folder>   <disk> bound onto itself read-only
// Lines: "table shows" or "table hides" (whether the table holds a mount for <folder>), then
// "place\t<file system>\t<volume name>" or "refused\t<sentence>". Run by an ordinary user, it
// first makes a user namespace to be root in. Exit 77 when this process may not make the
// namespaces or mount.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "core/archive/store/ArchivePlace.h"
#include "core/platform/Volumes.h"
#include "tests/children/ChildLines.h"

using plimsa::test::say;

namespace {

int cannot(const std::string& what) {
  say("unprivileged: " + what + ": " + std::strerror(errno));
  return 77;
}

bool put(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return whole;
}

// An ordinary user becomes root of user, mount and process namespaces of its own (mounting
// /proc takes a process namespace that user namespace owns): this process waits for the
// child that is the new namespace's first process; the child goes on (true) and is the
// checker. False when it went on itself, with the outcome in `status`.
bool ownNamespaces(int& status) {
  if (::geteuid() == 0) return true;
  const std::string uid = std::to_string(::geteuid()), gid = std::to_string(::getegid());
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID) != 0 || !put("/proc/self/setgroups", "deny") ||
      !put("/proc/self/uid_map", "0 " + uid + " 1") || !put("/proc/self/gid_map", "0 " + gid + " 1")) {
    status = cannot("user namespace");
    return false;
  }
  const pid_t child = ::fork();
  if (child == 0) return true;
  int result = 0;
  if (child < 0 || ::waitpid(child, &result, 0) != child) {
    status = cannot("fork");
    return false;
  }
  status = WIFEXITED(result) ? WEXITSTATUS(result) : 1;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string how = argv[1];
  const std::string disk = argv[2];
  const std::string folder = argv[3];
  if (how != "tmpfs" && how != "disk" && how != "disk-ro") return 2;
  if (int status = 0; !ownNamespaces(status)) return status;
  if (::unshare(CLONE_NEWNS) != 0) return cannot("unshare");
  // Nothing done here may reach the test's own namespace. Where "/" is no mount point (the
  // test itself runs in a chroot), each mount this process sees is made private instead,
  // and the one that holds <disk> must be among them.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    if (errno != EINVAL) return cannot("private mounts");
    const auto table = plimsa::Volumes::mounts();
    for (const auto& m : table) ::mount(nullptr, m.mountPoint.c_str(), nullptr, MS_PRIVATE, nullptr);
    if (!plimsa::Volumes::mountOf(disk, table)) {
      errno = EINVAL;
      return cannot("no mount of " + disk + " to keep private");
    }
  }
  if (how == "tmpfs" && ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) return cannot("tmpfs");
  if (how == "disk-ro" && ::mount(disk.c_str(), disk.c_str(), nullptr, MS_BIND, nullptr) != 0) return cannot("bind");
  const std::string root = disk + "/root";
  ::mkdir(root.c_str(), 0755);
  ::mkdir((root + "/proc").c_str(), 0755);
  if (how == "disk-ro" && ::mount(nullptr, disk.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    return cannot("read-only");
  }
  if (::chroot(root.c_str()) != 0) return cannot("chroot");
  if (::chdir("/") != 0) return 1;
  if (::mount("proc", "/proc", "proc", 0, nullptr) != 0) return cannot("proc");
  try {
    const auto table = plimsa::Volumes::mounts();
    say(plimsa::Volumes::mountOf(folder, table) ? "table shows" : "table hides");
    const auto place = plimsa::ArchivePlace::check(folder);
    say("place\t" + place.fileSystem + "\t" + place.volumeName);
  } catch (const plimsa::ArchivePlace::Refusal& refusal) {
    say(std::string("refused\t") + refusal.what());
  } catch (const std::exception& e) {
    say(std::string("error\t") + e.what());
    return 1;
  }
  return 0;
}
