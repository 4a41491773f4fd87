// TlsServer: `openssl s_server` on 127.0.0.1 for tests of encrypted connections, with a
// self-signed certificate made for the test. After the handshake it sends a greeting.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/ScratchFolder.h"

namespace plimsa::test {

class TlsServer {
 public:
  struct Certificate {
    std::string certFile, keyFile;
    std::vector<std::uint8_t> der;
  };

  // A self-signed certificate for the address 127.0.0.1 in a temporary folder owned by the
  // returned server set-up.
  static std::unique_ptr<TlsServer> start(std::vector<std::string> extraArgs, std::string& whyNot);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int port() const noexcept { return port_; }
  const Certificate& certificate() const noexcept { return certificate_; }

 private:
  TlsServer() = default;
  ScratchFolder folder_;
  std::string dir_ = folder_.path();
  Certificate certificate_;
  int port_ = 0;
  pid_t pid_ = -1;
  int stdinWrite_ = -1;
};

}  // namespace plimsa::test
