/*
 * Prepares a certificate with two openssl runs, then starts s_server on a free port and returns
 * once its log shows that it accepts connections. The greeting waits in a pipe that serves as the
 * server's standard input. The object keeps the write end of that pipe and the process id, and its
 * destructor stops the server before closing the pipe. A clash over the port leads to another
 * attempt with a new pipe, port and log, while the certificate is kept.
 */
#include "support/TlsServer.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/ChildProcess.h"
#include "support/ScriptedPeer.h"

namespace plimsa::test {
namespace {

const std::vector<std::string> kEnvironment = {"PATH=/usr/bin:/bin", "HOME=/tmp", "LANG=C"};

}  // namespace

std::unique_ptr<TlsServer> TlsServer::start(std::vector<std::string> extraArgs, std::string& whyNot) {
  const std::string openssl = "/usr/bin/openssl";
  if (!std::filesystem::exists(openssl)) {
    whyNot = "openssl is not installed";
    return nullptr;
  }
  std::unique_ptr<TlsServer> s(new TlsServer());
  const std::string log = s->dir_ + "/openssl.out";
  auto& cert = s->certificate_;
  cert.certFile = s->dir_ + "/cert.pem";
  cert.keyFile = s->dir_ + "/key.pem";
  const std::string derFile = s->dir_ + "/cert.der";
  // -nodes leaves the key without a passphrase, which nobody could type here. The subjectAltName
  // entry matters because clients that connect to an IP address look for it there.
  if (runProcess({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", cert.keyFile, "-out", cert.certFile, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                  "subjectAltName=IP:127.0.0.1"},
                 kEnvironment, log) != 0 ||
      runProcess({openssl, "x509", "-in", cert.certFile, "-outform", "DER", "-out", derFile}, kEnvironment, log) != 0) {
    whyNot = "the test certificate could not be made: " + readWholeFile(log);
    return nullptr;
  }
  // The DER form gives tests the certificate's exact bytes without having to decode PEM.
  const std::string der = readWholeFile(derFile);
  cert.der.assign(der.begin(), der.end());

  // The port is free when chosen, but another test may bind it before s_server does: a
  // server that could not bind is started again on another port.
  for (int attempt = 1;; ++attempt) {
    // A new pipe for each attempt, since a server that failed had the read end of the previous
    // one.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
      whyNot = "no pipe";
      return nullptr;
    }
    // What s_server reads from its input it sends after the handshake: the greeting.
    const std::string greeting = "200 encrypted news ready\n";
    // Written before a reader exists. These 25 bytes fit in the pipe's buffer, so the write does
    // not block.
    if (::write(pipeFds[1], greeting.data(), greeting.size()) != static_cast<ssize_t>(greeting.size())) {
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
      whyNot = "no greeting";
      return nullptr;
    }
    // Closes the write end left by a failed attempt. The new one stays open, so that the server's
    // input does not end right after the greeting.
    if (s->stdinWrite_ >= 0) ::close(s->stdinWrite_);
    s->stdinWrite_ = pipeFds[1];
    s->port_ = freeLoopbackPort();
    // The attempt's number in the name keeps an earlier server's output from being taken for this
    // one's.
    const std::string serverLog = s->dir_ + "/server-" + std::to_string(attempt) + ".out";
    std::vector<std::string> argv = {openssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(s->port_),
                                     "-cert", cert.certFile, "-key", cert.keyFile, "-naccept", "1"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    s->pid_ = spawnProcess(argv, kEnvironment, serverLog, pipeFds[0]);
    ::close(pipeFds[0]);
    if (s->pid_ < 0) {
      whyNot = "openssl s_server could not be started";
      return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool started = true;
    while (readWholeFile(serverLog).find("ACCEPT") == std::string::npos) {
      // A wait of zero milliseconds only asks whether the server has already exited, so the loop
      // keeps polling the log every 10 ms.
      if (waitForExit(s->pid_, std::chrono::milliseconds(0)) || std::chrono::steady_clock::now() > deadline) {
        s->pid_ = -1;
        started = false;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (started) break;
    const std::string said = readWholeFile(serverLog);
    // Only a taken port is worth another try, up to five in all; other failures end at once with
    // the server's own words.
    if (attempt >= 5 || said.find("Address already in use") == std::string::npos) {
      whyNot = "openssl s_server did not start: " + said;
      return nullptr;
    }
  }
  return s;
}

TlsServer::~TlsServer() {
  stopProcess(pid_);
  if (stdinWrite_ >= 0) ::close(stdinWrite_);
}

}  // namespace plimsa::test
