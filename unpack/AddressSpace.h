// The helper's limit on its own address space. A damaged or hostile header makes libarchive
// ask for gigabytes, even terabytes, from a few hundred bytes; under the limit such a request
// fails at once as an answer the reader reports, whatever the machine's overcommit setting
// would have granted.
#pragma once

#include <cstdint>

namespace plimsa::unpack {

// What the readers may take on top of what the program holds once it runs: the largest
// dictionary LZMA, LZMA2 and xz data is written with (1.5 GiB), the ZIP reader's central
// directory (1 GiB at most) with its entries, and the buffers.
inline constexpr std::uint64_t kWorkAddressSpace = std::uint64_t{3} << 30;

// Limits the process's address space to what it holds now plus `work` bytes; a lower limit
// already in place stays. Does nothing when the space in use cannot be read.
void limitAddressSpace(std::uint64_t work);

}  // namespace plimsa::unpack
