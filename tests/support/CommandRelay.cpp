/*
 * Ferries bytes between each accepted client and its own connection to the server, in one loop
 * that watches both sockets. What the client sends is also cut into lines at CR LF and kept in two
 * parallel lists, one plain and one with connection numbers. Relay threads and the test share
 * these lists and the connection counter, so lock_ guards them.
 */
#include "support/CommandRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace plimsa::test {

namespace {

bool sendAll(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // A send may take only part of the bytes, so the loop goes on from `done`. MSG_NOSIGNAL makes
    // a vanished peer a false result instead of a SIGPIPE.
    const auto n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

CommandRelay::CommandRelay(int serverPort)
    : serverPort_(serverPort), acceptor_([this](int fd, int) { relay(fd); }) {}

CommandRelay::~CommandRelay() { acceptor_.stop(); }

std::vector<std::string> CommandRelay::commands() const {
  std::lock_guard hold(lock_);
  return commands_;
}

std::vector<std::pair<int, std::string>> CommandRelay::connectionCommands() const {
  std::lock_guard hold(lock_);
  return numbered_;
}

// Leaves accepted_ alone: after two connections, the next is still number 3.
void CommandRelay::clear() {
  std::lock_guard hold(lock_);
  commands_.clear();
  numbered_.clear();
}

void CommandRelay::relay(int client) {
  int number = 0;
  {
    std::lock_guard hold(lock_);
    number = ++accepted_;
  }
  const int server = connectLoopback(serverPort_);
  std::string pending;  // the client's bytes not yet ended by a line end
  pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  while (server >= 0 && !acceptor_.stopping()) {
    // The 20 ms limit lets an idle connection notice stopping().
    if (::poll(p, 2, 20) <= 0) continue;
    bool open = true;
    for (int side = 0; side < 2 && open; ++side) {
      if ((p[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[65536];
      const auto got = ::recv(p[side].fd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        open = false;
        break;
      }
      const auto size = static_cast<std::size_t>(got);
      if (side == 0) {
        pending.append(buffer, size);
        // Recorded before forwarding, so a test that has the server's answer finds the command.
        // From "GROUP a\r\nLI", "GROUP a" is stored and "LI" waits for the next read.
        std::lock_guard hold(lock_);
        for (auto end = pending.find("\r\n"); end != std::string::npos; end = pending.find("\r\n")) {
          commands_.push_back(pending.substr(0, end));
          numbered_.emplace_back(number, commands_.back());
          pending.erase(0, end + 2);
        }
      }
      open = sendAll(p[1 - side].fd, buffer, size);
    }
    if (!open) break;
  }
  if (server >= 0) ::close(server);
  ::close(client);
}

}  // namespace plimsa::test
