/*
 * Takes logind's name on the given bus and answers Inhibit from a thread of its own. The
 * constructor finishes the bus setup before starting that thread, which then drives the connection
 * until the destructor joins it. Recorded calls and pipe read ends are shared with the test's
 * thread under one mutex and are added together, so an index into calls() also finds that call's
 * pipe.
 */
#include "support/LogindDouble.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace plimsa::test {

LogindDouble::LogindDouble(const std::string& address) {
  // sd-bus keeps a pointer to this table, not a copy, so it must outlive the constructor.
  static const sd_bus_vtable manager[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", &LogindDouble::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  if (sd_bus_new(&bus_) < 0) return;
  if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
      sd_bus_negotiate_fds(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
    return;
  }
  if (sd_bus_add_object_vtable(bus_, &slot_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", manager,
                               this) < 0) {
    return;
  }
  if (sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) return;
  ready_ = true;
  server_ = std::thread([this] { serve(); });
}

LogindDouble::~LogindDouble() {
  stop_ = true;
  // No thread exists if the constructor returned early. The join precedes the releases below
  // because serve() uses the bus.
  if (server_.joinable()) server_.join();
  sd_bus_slot_unref(slot_);
  if (bus_) sd_bus_flush_close_unref(bus_);
  for (int fd : readEnds_) ::close(fd);
}

void LogindDouble::serve() {
  while (!stop_) {
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0) return;
    // A positive result means something was processed and more may be queued, so it goes round
    // again before waiting.
    if (r > 0) continue;
    // Wakes at least every 20 ms to see the stop flag.
    if (sd_bus_wait(bus_, 20000) < 0) return;
  }
}

int LogindDouble::inhibit(sd_bus_message* message, void* self, sd_bus_error*) {
  auto& double_ = *static_cast<LogindDouble*>(self);
  const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
  const int r = sd_bus_message_read(message, "ssss", &what, &who, &why, &mode);
  if (r < 0) return r;
  int ends[2];
  // sd-bus turns a negative errno from a handler into an error reply to the caller.
  if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
  {
    std::lock_guard guard(double_.lock_);
    double_.calls_.push_back({what, who, why, mode});
    double_.readEnds_.push_back(ends[0]);
  }
  // The reply carries its own copy of the write end; ours goes at once.
  const int replied = sd_bus_reply_method_return(message, "h", ends[1]);
  ::close(ends[1]);
  return replied;
}

std::vector<LogindDouble::Call> LogindDouble::calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

bool LogindDouble::isLockOf(std::size_t index, int descriptor) const {
  int readEnd = -1;
  {
    std::lock_guard guard(lock_);
    if (index >= readEnds_.size()) return false;
    readEnd = readEnds_[index];
  }
  struct stat ours {}, theirs {};
  if (descriptor < 0 || ::fstat(descriptor, &ours) != 0 || ::fstat(readEnd, &theirs) != 0) return false;
  // Both ends of a pipe share one inode, so the caller's write end matches the read end kept here.
  return S_ISFIFO(ours.st_mode) && ours.st_ino == theirs.st_ino && ours.st_dev == theirs.st_dev;
}

bool LogindDouble::released(std::size_t index, std::chrono::milliseconds limit) const {
  int readEnd = -1;
  {
    std::lock_guard guard(lock_);
    if (index >= readEnds_.size()) return false;
    readEnd = readEnds_[index];
  }
  // The bus daemon may still be letting go of its copy: wait for the hang-up, bounded.
  pollfd watch{readEnd, POLLIN, 0};
  // poll reports POLLHUP without being asked, once the last copy of the write end is closed in
  // whatever process held it; a timeout gives false.
  return ::poll(&watch, 1, static_cast<int>(limit.count())) == 1 && (watch.revents & POLLHUP) != 0;
}

}  // namespace plimsa::test
