/*
 * Plays the server side of a news connection: serve() sends the greeting, then answers one CR LF
 * line at a time until QUIT, the end of the stream or a stop. The greeting rule and the password
 * are shared with the test's thread under lock_, while the counters are atomics that can be read
 * without it.
 */
#include "support/NewsPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace plimsa::test {

namespace {

void sendAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const auto n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test program.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

NewsPeer::NewsPeer()
    : greeting_([](int) { return std::string("200 ready"); }),
      acceptor_([this](int fd, int n) { serve(fd, n); }) {}

NewsPeer::~NewsPeer() { acceptor_.stop(); }

void NewsPeer::setGreeting(Greeting greeting) {
  std::lock_guard g(lock_);
  greeting_ = std::move(greeting);
}

void NewsPeer::setPassword(std::string password) {
  std::lock_guard g(lock_);
  password_ = std::move(password);
}

void NewsPeer::serve(int fd, int n) {
  ++open_;
  Greeting rule;
  std::string password;
  {
    // Copied so that neither the rule nor the sending runs under lock_. A connection keeps the
    // password it began with; setPassword() reaches later ones only.
    std::lock_guard g(lock_);
    rule = greeting_;
    password = password_;
  }
  const std::string greeting = rule(n);
  sendAll(fd, greeting + "\r\n");
  std::string pending;
  bool working = greeting.rfind("200", 0) == 0 || greeting.rfind("201", 0) == 0;
  while (working && !acceptor_.stopping()) {
    const auto end = pending.find("\r\n");
    if (end == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      // The short wait brings the loop back to the stop flag every 20 ms on a silent connection.
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[4096];
      const auto got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    const std::string line = pending.substr(0, end);
    // Commands that arrived in the same read stay in pending and are answered in turn.
    pending.erase(0, end + 2);
    if (line == "DATE") {
      ++dates_;
      sendAll(fd, "111 20261214000000\r\n");
    } else if (line == "QUIT") {
      ++quits_;
      sendAll(fd, "205 bye\r\n");
      working = false;
    } else if (line.rfind("AUTHINFO USER ", 0) == 0) {
      sendAll(fd, "381 password please\r\n");
    } else if (line.rfind("AUTHINFO PASS ", 0) == 0) {
      if (line.substr(14) == password) {
        ++logins_;
        sendAll(fd, "281 welcome\r\n");
      } else {
        sendAll(fd, "481 rejected\r\n");
      }
    } else if (line.rfind("GROUP ", 0) == 0) {
      sendAll(fd, "211 3 1 3 " + line.substr(6) + "\r\n");
    } else if (line.rfind("LIST", 0) == 0) {
      sendAll(fd, "215 list follows\r\nalt.test 3 1 y\r\n.\r\n");
    } else {
      sendAll(fd, "500 what\r\n");
    }
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  --open_;
}

}  // namespace plimsa::test
