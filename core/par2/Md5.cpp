#include "core/par2/Md5.h"

#include <openssl/evp.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace plimsa {

namespace {
// Fetched once: an implicit fetch on every EVP_DigestInit_ex would cost a lookup per slice.
const EVP_MD* md5Method() {
  static EVP_MD* method = EVP_MD_fetch(nullptr, "MD5", nullptr);
  if (method == nullptr) throw std::runtime_error("OpenSSL offers no MD5");
  return method;
}
}  // namespace

const std::uint8_t* sharedZeros() noexcept {
  static const std::uint8_t zeros[kSharedZerosSize] = {};
  return zeros;
}

Md5::Md5() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr) throw std::bad_alloc();
  reset();
}

Md5::~Md5() { EVP_MD_CTX_free(context_); }

void Md5::reset() {
  if (EVP_DigestInit_ex(context_, md5Method(), nullptr) != 1) throw std::runtime_error("MD5 could not start");
}

void Md5::update(const void* data, std::size_t count) {
  if (count > 0) EVP_DigestUpdate(context_, data, count);
}

void Md5::updateZeros(std::int64_t count) {
  while (count > 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(count, kSharedZerosSize));
    EVP_DigestUpdate(context_, sharedZeros(), piece);
    count -= static_cast<std::int64_t>(piece);
  }
}

Par2Hash Md5::finish() {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_, digest, &length);
  reset();
  return Par2Hash::fromBytes(digest);
}

Par2Hash Md5::of(const void* data, std::size_t count) {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data, count, digest, &length, md5Method(), nullptr);
  return Par2Hash::fromBytes(digest);
}

}  // namespace plimsa
