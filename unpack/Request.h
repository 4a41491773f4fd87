// The request the application writes on standard input: "format", "vol", "out", "name",
// "pw" lines and a closing "go". Paths, names and passwords arrive in base64.
#pragma once

#include <string>
#include <vector>

namespace plimsa::unpack {

struct Request {
  bool extract = false;
  std::string format;
  std::vector<std::string> volumes;
  std::string out;
  std::string name;
  std::vector<std::string> passwords;
};

// Longer request lines are cut to this many bytes; the rest up to the line feed is dropped.
inline constexpr std::size_t kRequestLineLimit = 1'048'576;

// Reads up to and including the "go" line; anything after it is dropped. False at end of
// input or a read failure before "go".
bool readRequest(int fd, Request& request);

// Takes one request line (without its line feed) into the request; true for "go".
bool takeRequestLine(const std::string& line, Request& request);

}  // namespace plimsa::unpack
