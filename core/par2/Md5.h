// Md5: a running MD5 digest through OpenSSL's EVP interface. PAR2 names slices, files and
// packets by their MD5, so verification and repair hash every byte they look at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/par2/Par2Hash.h"

struct evp_md_ctx_st;

namespace plimsa {

class Md5 {
 public:
  Md5();
  ~Md5();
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
  evp_md_ctx_st* context_;
};

// 64 KiB of zero bytes shared by everything that pads a slice.
const std::uint8_t* sharedZeros() noexcept;
inline constexpr std::size_t kSharedZerosSize = 65536;

}  // namespace plimsa
