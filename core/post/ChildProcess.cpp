#include "core/post/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/base/concurrency/OneShot.h"
#include "core/base/text/Utf8.h"
#include "core/post/ExtractError.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace plimsa::ChildProcess {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBlock = 65'536;
constexpr std::size_t kFeedBlock = 1'048'576;
constexpr std::size_t kErrorKept = 65'536;
constexpr std::size_t kLineLimit = 262'144;

// A descriptor closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const noexcept { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  return {Fd(fds[0]), Fd(fds[1])};
}

std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The one running program, shared by the operation, its supervisor and the cancellation
// handler. Signals are sent only under the lock and only while the child is not reaped:
// until then neither its pid nor its process group can belong to anyone else.
struct Handle {
  std::mutex mutex;
  pid_t pid = -1;
  Fd pidfd;
  Fd wake;  // eventfd that wakes the supervisor
  bool launched = false;
  bool reaped = false;
  bool stop = false;
  bool timedOut = false;
  std::optional<Clock::time_point> killAt;
  std::atomic<std::int64_t> lastActivity{0};

  void signalLocked(int sig) {
    if (!launched || reaped) return;
    ::kill(-pid, sig);
    ::syscall(SYS_pidfd_send_signal, pidfd.get(), sig, nullptr, 0);
  }

  void wakeSupervisor() {
    const std::uint64_t one = 1;
    if (wake.get() >= 0) [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
  }

  // Asks the program and its group to end, and arms the kill that follows 2 s later.
  void requestStop(bool fromTimeout) {
    {
      std::lock_guard lock(mutex);
      stop = true;
      if (!launched || reaped) return;
      if (fromTimeout) timedOut = true;
      if (!killAt) {
        signalLocked(SIGTERM);
        killAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kKillDelaySeconds));
      }
    }
    wakeSupervisor();
  }
};

// The program's standard streams as the operation wants them: a pipe end or the null device.
struct Streams {
  std::optional<Pipe> in;
  std::optional<Pipe> out;
  std::optional<Pipe> err;
};

std::string launchFailure(const std::string& executable) {
  const auto slash = executable.rfind('/');
  return (slash == std::string::npos ? executable : executable.substr(slash + 1)) + " could not be started";
}

// Starts the program; throws ExtractError::failed when it cannot. It is forked rather than
// spawned because its limits must hold before it runs (a limit set from outside after the
// start would race its first allocation). Between fork and exec the child only makes
// system calls, everything it needs having been prepared before the fork.
void launch(Handle& handle, const std::string& executable, const std::vector<std::string>& arguments,
            Streams& streams, const Limits& limits) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  char localeVariable[] = "LC_ALL=C.UTF-8";
  char pathVariable[] = "PATH=/usr/bin:/bin";
  char* environment[] = {localeVariable, pathVariable, nullptr};
  const Fd nullDevice(::open("/dev/null", O_RDWR | O_CLOEXEC));
  // The child writes the error of a failed exec here; a successful exec closes it empty.
  Pipe report = makePipe();
  const int in = streams.in ? streams.in->read.get() : nullDevice.get();
  const int out = streams.out ? streams.out->write.get() : nullDevice.get();
  const int err = streams.err ? streams.err->write.get() : nullDevice.get();
  const int reportFd = report.write.get();
  if (nullDevice.get() < 0 || reportFd < 0) throw ExtractError::failed(launchFailure(executable));
  struct rlimit addressSpace {};
  struct rlimit fileSize {};
  if (limits.addressSpace) addressSpace.rlim_cur = addressSpace.rlim_max = rlim_t(*limits.addressSpace);
  if (limits.fileSize) fileSize.rlim_cur = fileSize.rlim_max = rlim_t(*limits.fileSize);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &standard, nullptr);
    if (limits.fileSize) {
      struct sigaction ignored {};
      ignored.sa_handler = SIG_IGN;
      ::sigaction(SIGXFSZ, &ignored, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Each source first moves above 2, so that one that is itself 0, 1 or 2 (a parent
    // started without them) is neither overwritten nor left to close at the exec.
    const int high[3] = {::fcntl(in, F_DUPFD_CLOEXEC, 3), ::fcntl(out, F_DUPFD_CLOEXEC, 3), ::fcntl(err, F_DUPFD_CLOEXEC, 3)};
    bool ready = high[0] >= 0 && high[1] >= 0 && high[2] >= 0 && ::dup2(high[0], 0) == 0 && ::dup2(high[1], 1) == 1 &&
                 ::dup2(high[2], 2) == 2 && ::chdir("/") == 0;
    // Every other descriptor goes at the exec, the report pipe with them.
    ready = ready && ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0;
    if (ready && limits.addressSpace) ready = ::setrlimit(RLIMIT_AS, &addressSpace) == 0;
    if (ready && limits.fileSize) ready = ::setrlimit(RLIMIT_FSIZE, &fileSize) == 0;
    int error = EPERM;
    if (ready) {
      ::execve(executable.c_str(), argv.data(), environment);
      error = errno;
    }
    [[maybe_unused]] const ssize_t n = ::write(reportFd, &error, sizeof error);
    ::_exit(127);
  }
  // The child's ends belong to the child alone.
  if (streams.in) streams.in->read.reset();
  if (streams.out) streams.out->write.reset();
  if (streams.err) streams.err->write.reset();
  report.write.reset();
  if (pid < 0) throw ExtractError::failed(launchFailure(executable));
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report.read.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    throw ExtractError::failed(launchFailure(executable));
  }

  bool stopAtOnce = false;
  {
    std::lock_guard lock(handle.mutex);
    handle.pid = pid;
    handle.pidfd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    handle.launched = true;
    stopAtOnce = handle.stop;
  }
  handle.lastActivity.store(nowNanos());
  if (stopAtOnce) handle.requestStop(false);
}

// Waits for the program to end while it enforces the time-out, the stall limit and the kill
// after a stop; then reaps it under the lock and gives its raw wait information.
siginfo_t supervise(Handle& handle, std::optional<double> timeout, std::optional<double> stall,
                    const std::function<void()>& onStall) {
  const auto toDuration = [](double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  std::optional<Clock::time_point> timeoutAt;
  if (timeout) timeoutAt = Clock::now() + toDuration(*timeout);
  for (;;) {
    const auto now = Clock::now();
    std::optional<Clock::time_point> next = timeoutAt;
    std::optional<Clock::time_point> killAt;
    bool stopping = false;
    {
      std::lock_guard lock(handle.mutex);
      killAt = handle.killAt;
      stopping = handle.stop;
    }
    if (killAt && (!next || *killAt < *next)) next = killAt;
    std::optional<Clock::time_point> stallAt;
    if (stall && !stopping) {
      stallAt = Clock::time_point(std::chrono::nanoseconds(handle.lastActivity.load())) + toDuration(*stall);
      if (!next || *stallAt < *next) next = stallAt;
    }
    int waitMs = -1;
    if (next) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count() + 1;
      waitMs = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
    }
    pollfd fds[2] = {{handle.pidfd.get(), POLLIN, 0}, {handle.wake.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, waitMs);
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) break;
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto n = ::read(handle.wake.get(), &count, sizeof count);
    }
    const auto after = Clock::now();
    if (timeoutAt && after >= *timeoutAt) {
      timeoutAt.reset();
      handle.requestStop(true);
    }
    if (stallAt && after >= *stallAt &&
        Clock::time_point(std::chrono::nanoseconds(handle.lastActivity.load())) + toDuration(*stall) <= after) {
      if (onStall) onStall();
      handle.requestStop(false);
    }
    if (killAt && after >= *killAt) {
      std::lock_guard lock(handle.mutex);
      handle.signalLocked(SIGKILL);
      handle.killAt.reset();
    }
  }
  siginfo_t info{};
  std::lock_guard lock(handle.mutex);
  // The program has ended but is not reaped yet, so its group id is still its own: what
  // the group still holds (children it left running) goes with it.
  ::kill(-handle.pid, SIGKILL);
  int result;
  do {
    result = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(handle.pidfd.get()), &info, WEXITED);
  } while (result != 0 && errno == EINTR);
  handle.reaped = true;
  return info;
}

// Reads a descriptor until end of file in 64 KiB blocks; `take` sees every block.
template <class Take>
void drain(int fd, Take take) {
  std::vector<char> buffer(kReadBlock);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    take(std::string_view(buffer.data(), std::size_t(got)));
  }
}

// Writes all of `bytes`; false at an error other than an interruption or a write of nothing.
bool writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= std::size_t(put);
  }
  return true;
}

// A writer thread never takes a broken-pipe signal: it is blocked there, and a signal that a
// write raised stays pending on that thread and goes with it.
void ignoreBrokenPipeOnThisThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void feed(int fd, const std::vector<std::string>& files, const std::function<void(std::int64_t)>& fed) {
  ignoreBrokenPipeOnThisThread();
  std::vector<char> buffer(kFeedBlock);
  std::int64_t total = 0;
  for (const std::string& path : files) {
    Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return;
    for (;;) {
      const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return;
      if (got == 0) break;
      if (!writeAll(fd, buffer.data(), std::size_t(got))) return;
      total += got;
      if (fed) fed(total);
    }
  }
}

Handle* newHandle(std::shared_ptr<Handle>& holder) {
  holder = std::make_shared<Handle>();
  holder->wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return holder.get();
}

}  // namespace

Task<Outcome> run(std::string executable, std::vector<std::string> arguments, std::vector<std::string> feedFiles,
                  std::int64_t captureOutput, std::optional<double> timeout,
                  std::function<void(std::int64_t)> fed, CancelToken token, Limits limits) {
  std::shared_ptr<Handle> handle;
  newHandle(handle);
  auto registration = token.onCancel([handle] { handle->requestStop(false); });
  OneShot<Outcome> done;
  std::thread([handle, done, executable = std::move(executable), arguments = std::move(arguments),
               feedFiles = std::move(feedFiles), captureOutput, timeout, fed = std::move(fed), limits]() mutable {
    try {
      Streams streams;
      if (!feedFiles.empty()) streams.in = makePipe();
      if (captureOutput > 0) streams.out = makePipe();
      streams.err = makePipe();
      launch(*handle, executable, arguments, streams, limits);

      std::vector<std::uint8_t> kept;
      bool cut = false;
      std::thread outReader;
      if (streams.out) {
        outReader = std::thread([&, fd = streams.out->read.get()] {
          drain(fd, [&](std::string_view block) {
            const std::size_t room = std::size_t(captureOutput) - std::min<std::size_t>(kept.size(), std::size_t(captureOutput));
            const std::size_t take = std::min(room, block.size());
            kept.insert(kept.end(), block.begin(), block.begin() + std::ptrdiff_t(take));
            if (take < block.size()) cut = true;
          });
        });
      }
      std::thread feeder;
      if (streams.in) {
        feeder = std::thread([&, pipe = std::move(streams.in->write)]() mutable {
          feed(pipe.get(), feedFiles, fed);
          pipe.reset();
        });
      }
      siginfo_t info{};
      std::thread supervisor([&] { info = supervise(*handle, timeout, std::nullopt, {}); });
      std::string error;
      drain(streams.err->read.get(), [&](std::string_view block) {
        error.append(block);
        if (error.size() > 2 * kErrorKept) error.erase(0, error.size() - kErrorKept);
      });
      if (error.size() > kErrorKept) error.erase(0, error.size() - kErrorKept);
      supervisor.join();
      if (outReader.joinable()) outReader.join();
      if (feeder.joinable()) feeder.join();

      Outcome outcome;
      outcome.status = info.si_code == CLD_EXITED ? info.si_status : -1;
      outcome.errorText = repairUtf8(error);
      outcome.output = std::move(kept);
      outcome.outputCutOff = cut;
      {
        std::lock_guard lock(handle->mutex);
        outcome.timedOut = handle->timedOut;
      }
      done.settle(std::move(outcome));
    } catch (...) {
      done.fail(std::current_exception());
    }
  }).detach();
  Outcome outcome = co_await done.wait();
  co_return outcome;
}

Task<std::int32_t> converse(std::string executable, std::vector<std::string> arguments, std::string request,
                            std::function<void(const std::string&)> onLine, CancelToken token,
                            std::optional<double> stallSeconds, std::function<void()> onStall, Limits limits) {
  std::shared_ptr<Handle> handle;
  newHandle(handle);
  auto registration = token.onCancel([handle] { handle->requestStop(false); });
  OneShot<std::int32_t> done;
  std::thread([handle, done, executable = std::move(executable), arguments = std::move(arguments),
               request = std::move(request), onLine = std::move(onLine), stallSeconds,
               onStall = std::move(onStall), limits]() mutable {
    try {
      Streams streams;
      streams.in = makePipe();
      streams.out = makePipe();
      launch(*handle, executable, arguments, streams, limits);

      // The request goes in on a thread of its own, so a program that answers before it
      // has read everything cannot block the conversation; its input stays open until it ends.
      Fd input = std::move(streams.in->write);
      std::thread writer([&] {
        ignoreBrokenPipeOnThisThread();
        writeAll(input.get(), request.data(), request.size());
      });
      siginfo_t info{};
      std::thread supervisor([&] { info = supervise(*handle, std::nullopt, stallSeconds, onStall); });
      std::string line;
      bool overlong = false;
      drain(streams.out->read.get(), [&](std::string_view block) {
        handle->lastActivity.store(nowNanos());
        for (const char c : block) {
          if (c == '\n') {
            onLine(repairUtf8(line));
            line.clear();
            overlong = false;
          } else if (line.size() < kLineLimit) {
            line.push_back(c);
          } else {
            overlong = true;
          }
        }
      });
      (void)overlong;
      supervisor.join();
      writer.join();
      input.reset();
      done.settle(info.si_code == CLD_EXITED ? info.si_status : -info.si_status);
    } catch (...) {
      done.fail(std::current_exception());
    }
  }).detach();
  const std::int32_t status = co_await done.wait();
  co_return status;
}

}  // namespace plimsa::ChildProcess
