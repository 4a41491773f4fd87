// Par2Packets: reads a PAR2 file from disk into a Par2SetBuilder. PAR2 files are outside
// input: every length is checked against the packet and the file before use, a packet
// whose MD5 does not match is counted as damaged and never trusted, and the bytes hashed
// for damaged packets are bounded by a budget of the file's size. Recovery data is never
// loaded, only referenced.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "core/par2/Par2SetBuilder.h"

namespace plimsa::Par2Packets {

using Type = std::array<std::uint8_t, 16>;

extern const std::array<std::uint8_t, 8> magic;
extern const Type mainType;
extern const Type fileDescType;
extern const Type sliceSumsType;
extern const Type recoveryType;
extern const Type creatorType;

inline constexpr std::int64_t kHeaderSize = 64;
inline constexpr std::int64_t kWindowSize = 1 << 20;
inline constexpr std::int64_t kMaxPacketSize = 2 << 20;  // every packet but recovery slices

// Reads every packet of the file into `builder`. Throws Par2Error::unreadable (the last
// path component) when the file cannot be opened, is not a regular file or a window read
// fails, and Cancelled when `shouldStop` answers true; packets taken in before stay.
void read(const std::string& path, Par2SetBuilder& builder, const std::function<bool()>& shouldStop = {});

// Reads the files into `builder` exactly as `read` would one after the other in this order,
// with the recovery packets of all of them hashed ahead on `threads` threads (0: one per
// active processor). Entry i holds what reading paths[i] threw (empty when it was read);
// Cancelled is thrown.
std::vector<std::exception_ptr> readAll(const std::vector<std::string>& paths, Par2SetBuilder& builder,
                                        std::size_t threads, const std::function<bool()>& shouldStop = {});

}  // namespace plimsa::Par2Packets
