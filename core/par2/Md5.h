// Md5: a running MD5 digest. PAR2 names slices, files and packets by their MD5, so
// verification and repair hash every byte they look at. It runs the same compression as
// Md5Lanes' one-lane fallback (checked against OpenSSL by the tests) rather than OpenSSL's
// EVP interface: the first EVP digest loads OpenSSL's configuration and providers, about
// 2 MiB of code and tables, more than a whole verification of a small set otherwise holds,
// and a digest of one stream gains nothing from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/par2/Md5Lanes.h"
#include "core/par2/Par2Hash.h"

namespace plimsa {

class Md5 {
 public:
  Md5() { reset(); }
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void update(const void* data, std::size_t count);
  void update(std::span<const std::uint8_t> bytes) { update(bytes.data(), bytes.size()); }
  // Feeds `count` zero bytes.
  void updateZeros(std::int64_t count);
  // The digest of everything fed since the last reset; the object is then ready again.
  Par2Hash finish();
  void reset();

  static Par2Hash of(const void* data, std::size_t count);
  static Par2Hash of(std::span<const std::uint8_t> bytes) { return of(bytes.data(), bytes.size()); }

 private:
  Md5Lanes::State state_{};
  std::uint64_t length_ = 0;
  // The bytes of a block begun and not yet whole: length_ % 64 of them.
  std::uint8_t pending_[Md5Lanes::kBlock]{};
};

// 64 KiB of zero bytes shared by everything that pads a slice.
const std::uint8_t* sharedZeros() noexcept;
inline constexpr std::size_t kSharedZerosSize = 65536;

}  // namespace plimsa
