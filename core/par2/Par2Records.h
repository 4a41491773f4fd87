// What the intact packets of a PAR2 file say: the Main packet of a recovery set, the
// description and slice checksums of each file, and references to recovery slices (whose
// data stays in the file until a repair reads it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/par2/Par2Hash.h"

namespace plimsa {

struct Par2RecoveryRef {
  std::uint32_t exponent = 0;
  std::string file;             // the PAR2 file, as the reader was given it
  std::int64_t dataOffset = 0;  // packet start + 68
  std::int64_t length = 0;      // packet length - 68

  friend bool operator==(const Par2RecoveryRef&, const Par2RecoveryRef&) = default;
};

struct Par2Main {
  std::int64_t sliceSize = 0;
  std::vector<Par2Hash> fileIDs;  // the recovery set's files in the packet's order

  friend bool operator==(const Par2Main&, const Par2Main&) = default;
};

struct Par2FileDesc {
  Par2Hash id;
  Par2Hash md5;
  Par2Hash md5First16k;
  std::int64_t length = 0;
  std::string rawName;  // as decoded from the packet
  std::string name;     // made safe for the file system

  friend bool operator==(const Par2FileDesc&, const Par2FileDesc&) = default;
};

struct Par2SliceSum {
  Par2Hash md5;
  std::uint32_t crc = 0;

  friend bool operator==(const Par2SliceSum&, const Par2SliceSum&) = default;
};

}  // namespace plimsa
