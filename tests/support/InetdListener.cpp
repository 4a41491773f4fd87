#include "support/InetdListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/ChildProcess.h"

namespace plimsa::test {

std::unique_ptr<InetdListener> InetdListener::start(std::vector<std::string> argv, std::vector<std::string> env,
                                                    const std::string& log, std::vector<BindMount> mounts,
                                                    std::string& whyNot, std::optional<Identity> inside) {
  std::unique_ptr<InetdListener> l(new InetdListener());
  l->argv_ = std::move(argv);
  l->env_ = std::move(env);
  l->mounts_ = std::move(mounts);
  l->inside_ = inside;
  l->log_ = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  l->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (l->log_ < 0 || l->listener_ < 0 || ::bind(l->listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(l->listener_, 16) != 0 || ::getsockname(l->listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
      ::pipe2(l->stopPipe_, O_CLOEXEC) != 0) {
    whyNot = "no listening socket on 127.0.0.1";
    return nullptr;
  }
  l->port_ = ntohs(a.sin_port);
  l->acceptor_ = std::thread([listener = l.get()] { listener->accept(); });
  return l;
}

void InetdListener::accept() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // Counted before its program starts: the program may serve a whole exchange before the
    // spawn returns here, and a test that counts connections after an exchange must see it.
    // Until the spawn returns it is also open, though it has no process to wait for yet.
    {
      std::lock_guard guard(lock_);
      ++accepted_;
      ++starting_;
    }
    // Nothing else of the test process goes with the connection: a client's socket held
    // open by the server would keep that connection from ever ending. A program that could
    // not start leaves the connection closed, which its client sees at once.
    std::string whyNot;
    const pid_t pid = spawnWithMounts(argv_, env_, mounts_, connection, connection, log_, whyNot, inside_);
    ::close(connection);
    if (pid < 0 && log_ >= 0) {
      whyNot += "\n";
      [[maybe_unused]] const auto written = ::write(log_, whyNot.data(), whyNot.size());
    }
    std::lock_guard guard(lock_);
    --starting_;
    if (pid > 0) children_.push_back(pid);
  }
}

int InetdListener::connections() const {
  std::lock_guard guard(lock_);
  return accepted_;
}

int InetdListener::connectionsOpen() {
  std::lock_guard guard(lock_);
  std::erase_if(children_, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
  return static_cast<int>(children_.size()) + starting_;
}

InetdListener::~InetdListener() {
  if (acceptor_.joinable()) {
    const char stop = 1;
    [[maybe_unused]] const auto written = ::write(stopPipe_[1], &stop, 1);
    acceptor_.join();
  }
  for (const int fd : {listener_, stopPipe_[0], stopPipe_[1], log_}) {
    if (fd >= 0) ::close(fd);
  }
  std::lock_guard guard(lock_);
  for (const pid_t pid : children_) stopProcess(pid, std::chrono::milliseconds(500));
}

}  // namespace plimsa::test
