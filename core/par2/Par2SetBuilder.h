// Par2SetBuilder: collects the intact packets of any number of PAR2 files, per recovery
// set, and builds the usable sets from them. The first packet of a kind wins; `build`
// adds the cross-checks that make a set usable.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/par2/Par2Set.h"

namespace plimsa {

struct Par2SetBuilder {
  std::int64_t damagedPackets = 0;
  std::int64_t refusedMains = 0;
  std::map<Par2Hash, Par2Main> mains;
  std::vector<Par2Hash> order;  // sets in the order their Main packet was accepted
  std::map<Par2Hash, std::map<Par2Hash, Par2FileDesc>> descs;
  std::map<Par2Hash, std::map<Par2Hash, std::vector<Par2SliceSum>>> sums;
  std::map<Par2Hash, std::map<std::uint32_t, Par2RecoveryRef>> recovery;
  std::map<Par2Hash, std::string> creators;
  std::map<Par2Hash, std::vector<std::string>> sources;

  // Intake of one intact packet: the set ID and the body (bytes 64 to the end).
  void addMain(const Par2Hash& set, std::span<const std::uint8_t> body, const std::string& file);
  void addFileDesc(const Par2Hash& set, std::span<const std::uint8_t> body, const std::string& file);
  void addSliceSums(const Par2Hash& set, std::span<const std::uint8_t> body, const std::string& file);
  void addRecovery(const Par2Hash& set, Par2RecoveryRef reference);
  void addCreator(const Par2Hash& set, std::span<const std::uint8_t> body);
  void noteSource(const Par2Hash& set, const std::string& file);

  struct Built {
    std::vector<Par2Set> sets;
    std::int64_t unusable = 0;
  };
  // The usable sets, in the order their Main packets were accepted; incomplete or
  // contradictory sets are left out and counted.
  Built build() const;

  static constexpr std::int64_t kMaxSliceSize = std::int64_t{1} << 30;
  static constexpr std::int64_t kMaxFileLength = std::int64_t{1} << 45;
  static constexpr std::size_t kMaxNameBytes = 4096;
};

}  // namespace plimsa
