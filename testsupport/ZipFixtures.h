// ZipFixtures: small ZIP archives whose entries are stored (not compressed), byte-exact, for
// the unpacking step to open. No ZIP64: sizes and offsets stay below 2^32.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plimsa::testsupport {

using Bytes = std::vector<std::uint8_t>;

namespace ZipFixtures {

struct Entry {
  std::string name;
  Bytes data;
};

// The archive of the entries, in the order given.
Bytes stored(const std::vector<Entry>& entries);

// The archive bytes that are not file data: 22 plus, per name, 76 plus twice its length.
std::size_t overhead(const std::vector<std::string>& names);

}  // namespace ZipFixtures

}  // namespace plimsa::testsupport
