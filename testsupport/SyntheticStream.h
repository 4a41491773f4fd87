// SyntheticStream: a very large made-up group described by six numbers; every overview line
// is computed on demand, so a group of any size costs no memory. It has no bodies.
#pragma once

#include "testsupport/FakeNNTPServer.h"

#include <cstdint>
#include <optional>
#include <string>

namespace plimsa::testsupport {

struct SyntheticStream {
  std::string name;
  std::int64_t base = 1;  // first article number
  std::int64_t count = 0;
  std::int64_t partsPerFile = 1;  // taken as 1 when below
  std::int64_t filesPerSet = 1;   // taken as 1 when below
  std::int64_t startDate = 0;     // seconds since 1970 of the first article

  static constexpr const char* posterDomain = "posters.veldrian.invalid";
  static constexpr const char* messageIDDomain = "stream.veldrian.invalid";

  std::int64_t files() const;
  std::int64_t sets() const;
  // The overview line of article n, or none outside base ... base + count - 1.
  std::optional<Bytes> line(std::int64_t n) const;
  // The server group of the stream.
  FakeNNTPServer::Group group() const;
};

}  // namespace plimsa::testsupport
