#include "unpack/Request.h"

#include <cerrno>

#include <unistd.h>

#include "unpack/Text.h"

namespace plimsa::unpack {

bool takeRequestLine(const std::string& line, Request& request) {
  const std::size_t space = line.find(' ');
  const std::string key = line.substr(0, space);
  const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
  if (key == "go") return true;
  if (key == "format") {
    request.format = value;
  } else if (key == "vol") {
    request.volumes.push_back(unb64(value));
  } else if (key == "out") {
    request.out = unb64(value);
  } else if (key == "name") {
    request.name = unb64(value);
  } else if (key == "pw") {
    request.passwords.push_back(unb64(value));
  }
  return false;
}

bool readRequest(int fd, Request& request) {
  std::string line;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Whatever follows "go" in the same read is dropped, as the input watcher drops what
    // comes later: the application writes nothing after it that matters.
    for (ssize_t i = 0; i < n; ++i) {
      const char byte = buffer[i];
      if (byte != '\n') {
        if (line.size() < kRequestLineLimit) line += byte;
        continue;
      }
      if (takeRequestLine(line, request)) return true;
      line.clear();
    }
  }
}

}  // namespace plimsa::unpack
