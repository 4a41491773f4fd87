// One ZIP entry: local header, ZipCrypto or WinZip AES, decoding, and the checks against the
// central directory. Every cryptographic call is checked; one that fails makes the entry
// unreadable rather than passing undecrypted or unauthenticated bytes on.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "core/base/CRC32.h"
#include "unpack/Answers.h"
#include "unpack/Zip.h"
#include "unpack/LittleEndian.h"

namespace plimsa::unpack {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kKeyStreamBlocks = 256;

// Traditional PKWARE encryption, as the ZIP application note publishes it.
class ZipCrypto {
 public:
  explicit ZipCrypto(const std::string& password) {
    for (const char c : password) update(static_cast<std::uint8_t>(c));
  }
  std::uint8_t decrypt(std::uint8_t byte) {
    const std::uint32_t temp = (keys_[2] | 2) & 0xFFFF;
    const auto plain = static_cast<std::uint8_t>(byte ^ (((temp * (temp ^ 1)) >> 8) & 0xFF));
    update(plain);
    return plain;
  }

 private:
  static std::uint32_t crcByte(std::uint32_t crc, std::uint8_t byte) {
    return CRC32::tables()[0][(crc ^ byte) & 0xFF] ^ (crc >> 8);
  }
  void update(std::uint8_t byte) {
    keys_[0] = crcByte(keys_[0], byte);
    keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
    keys_[2] = crcByte(keys_[2], static_cast<std::uint8_t>(keys_[1] >> 24));
  }
  std::array<std::uint32_t, 3> keys_ = {0x12345678u, 0x23456789u, 0x34567890u};
};

// WinZip AES: AES in counter mode with a little-endian counter starting at 1, and
// HMAC-SHA1 over the stored (encrypted) bytes.
class WinZipAes {
 public:
  ~WinZipAes() {
    EVP_CIPHER_CTX_free(cipher_);
    EVP_MAC_CTX_free(hmac_);
    EVP_MAC_free(mac_);
    OPENSSL_cleanse(keyStream_.data(), keyStream_.size());
  }

  // False when a cryptographic call fails. `derived` is 2k + 2 bytes: the AES key, the HMAC
  // key and the password verifier.
  bool start(const std::uint8_t* derived, int keyLength) {
    const EVP_CIPHER* type = keyLength == 16   ? EVP_aes_128_ecb()
                             : keyLength == 24 ? EVP_aes_192_ecb()
                                               : EVP_aes_256_ecb();
    cipher_ = EVP_CIPHER_CTX_new();
    if (cipher_ == nullptr || EVP_EncryptInit_ex(cipher_, type, nullptr, derived, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(cipher_, 0) != 1)
      return false;
    mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac_ == nullptr) return false;
    hmac_ = EVP_MAC_CTX_new(mac_);
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    return hmac_ != nullptr &&
           EVP_MAC_init(hmac_, derived + keyLength, static_cast<std::size_t>(keyLength), params) == 1;
  }

  bool authenticate(const std::uint8_t* data, std::size_t n) { return EVP_MAC_update(hmac_, data, n) == 1; }

  bool decrypt(std::uint8_t* data, std::size_t n) {
    while (n > 0) {
      if (used_ == keyStream_.size() && !nextKeyStream()) return false;
      const std::size_t take = std::min(n, keyStream_.size() - used_);
      const std::uint8_t* key = keyStream_.data() + used_;
      for (std::size_t i = 0; i < take; ++i) data[i] ^= key[i];
      data += take;
      n -= take;
      used_ += take;
    }
    return true;
  }

  // The first 10 bytes of the HMAC; false when it cannot be computed.
  bool code(std::uint8_t out[10]) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    std::size_t length = 0;
    if (EVP_MAC_final(hmac_, digest.data(), &length, digest.size()) != 1 || length < 10) return false;
    std::memcpy(out, digest.data(), 10);
    return true;
  }

 private:
  bool nextKeyStream() {
    std::array<std::uint8_t, kKeyStreamBlocks * 16> counters{};
    for (std::size_t b = 0; b < kKeyStreamBlocks; ++b) {
      ++counter_;
      for (int k = 0; k < 8; ++k) counters[b * 16 + k] = static_cast<std::uint8_t>(counter_ >> (8 * k));
    }
    int length = 0;
    if (EVP_EncryptUpdate(cipher_, keyStream_.data(), &length, counters.data(), static_cast<int>(counters.size())) != 1 ||
        length != static_cast<int>(counters.size()))
      return false;
    used_ = 0;
    return true;
  }

  EVP_CIPHER_CTX* cipher_ = nullptr;
  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* hmac_ = nullptr;
  std::uint64_t counter_ = 0;
  std::array<std::uint8_t, kKeyStreamBlocks * 16> keyStream_{};
  std::size_t used_ = kKeyStreamBlocks * 16;
};

struct Wiped {
  std::array<std::uint8_t, 66> bytes{};
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

int unpackEntry(const Zip& zip, const ZipEntry& entry, const std::string* password, const Writer& writer,
                Tried& tried, std::uint64_t* progress) {
  const Volumes& volumes = zip.volumes;
  std::uint8_t header[30];
  if (volumes.read(entry.headerOffset, header, sizeof header) != 30 || le32(header) != kLocalSignature) {
    tried = Tried::unreadable;
    return kEntryBad;
  }
  std::uint64_t position = entry.headerOffset + 30 + le16(header + 26) + le16(header + 28);
  std::uint64_t remaining = entry.packedSize;

  std::unique_ptr<ZipCrypto> zipCrypto;
  std::unique_ptr<WinZipAes> aes;
  std::uint8_t storedCode[10] = {};
  tried = Tried::passed;
  if (entry.encrypted) {
    if (password == nullptr) {
      tried = Tried::failed;
      return kEntryBad;
    }
    if (entry.aesStrength > 3) {
      tried = Tried::unreadable;
      return kEntryBad;
    }
    if (entry.aesStrength > 0) {
      const int keyLength = 8 * entry.aesStrength + 8;
      const int saltLength = keyLength / 2;
      std::uint8_t salt[18];
      if (entry.packedSize < static_cast<std::uint64_t>(saltLength) + 12 ||
          volumes.read(position, salt, static_cast<std::size_t>(saltLength) + 2) != saltLength + 2) {
        tried = Tried::unreadable;
        return kEntryBad;
      }
      Wiped derived;
      const int derivedLength = 2 * keyLength + 2;
      if (PKCS5_PBKDF2_HMAC(password->data(), static_cast<int>(password->size()), salt, saltLength, 1000, EVP_sha1(),
                            derivedLength, derived.bytes.data()) != 1) {
        tried = Tried::unreadable;
        return kEntryBad;
      }
      if (std::memcmp(derived.bytes.data() + 2 * keyLength, salt + saltLength, 2) != 0) {
        tried = Tried::failed;
        return kEntryBad;
      }
      aes = std::make_unique<WinZipAes>();
      if (!aes->start(derived.bytes.data(), keyLength)) {
        tried = Tried::unreadable;
        return kEntryBad;
      }
      position += static_cast<std::uint64_t>(saltLength) + 2;
      remaining -= static_cast<std::uint64_t>(saltLength) + 12;
      if (volumes.read(position + remaining, storedCode, sizeof storedCode) != 10) {
        tried = Tried::unreadable;
        return kEntryBad;
      }
    } else {
      zipCrypto = std::make_unique<ZipCrypto>(*password);
      std::uint8_t encryptionHeader[12];
      if (entry.packedSize < 12 || volumes.read(position, encryptionHeader, 12) != 12) {
        tried = Tried::unreadable;
        return kEntryBad;
      }
      std::uint8_t check = 0;
      for (const std::uint8_t byte : encryptionHeader) check = zipCrypto->decrypt(byte);
      position += 12;
      remaining -= 12;
      // One wrong password in 256 passes this check; the CRC at the end catches it.
      const bool passes = check == static_cast<std::uint8_t>(entry.crc >> 24) ||
                          ((entry.flags & 0x08) != 0 && check == static_cast<std::uint8_t>(entry.dosTime >> 8));
      if (!passes) {
        tried = Tried::failed;
        return kEntryBad;
      }
    }
  }

  bool codeDone = false;
  bool codeMatches = true;
  // Reads and authenticates what is left of the payload, then compares the codes.
  auto finishCode = [&]() {
    std::uint8_t piece[4096];
    while (remaining > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, sizeof piece));
      const std::int64_t got = volumes.read(position, piece, want);
      if (got < 1 || !aes->authenticate(piece, static_cast<std::size_t>(got))) {
        codeMatches = false;
        codeDone = true;
        return;
      }
      position += static_cast<std::uint64_t>(got);
      remaining -= static_cast<std::uint64_t>(got);
    }
    std::uint8_t computed[10];
    codeMatches = aes->code(computed) && std::memcmp(computed, storedCode, 10) == 0;
    codeDone = true;
  };

  // Every decoder asks for more only once it has taken in all it was given: all the stored
  // bytes it was handed but the last read's are known to have gone into its stream.
  std::uint64_t handed = 0;
  std::uint64_t lastRead = 0;
  const Reader reader = [&](std::uint8_t* buffer, std::uint64_t capacity) -> std::int64_t {
    lastRead = 0;
    const std::size_t n = static_cast<std::size_t>(std::min(capacity, remaining));
    if (n == 0) {
      if (aes && !codeDone) finishCode();
      return 0;
    }
    const std::int64_t got = volumes.read(position, buffer, n);
    if (got < 1) return -1;
    const auto count = static_cast<std::size_t>(got);
    handed += count;
    lastRead = count;
    position += count;
    remaining -= count;
    if (aes) {
      if (!aes->authenticate(buffer, count) || !aes->decrypt(buffer, count)) return -1;
    } else if (zipCrypto) {
      for (std::size_t i = 0; i < count; ++i) buffer[i] = zipCrypto->decrypt(buffer[i]);
    }
    if (progress != nullptr) {
      *progress += count;
      sayRead(*progress);
    }
    return got;
  };

  std::uint32_t crc = 0;
  std::uint64_t written = 0;
  const Writer checked = [&](const std::uint8_t* data, std::size_t length) {
    crc = CRC32::checksumRaw(data, length, crc);
    written += length;
    // Data beyond the declared size is never passed on: a lying size cannot fill the disk.
    if (written > entry.size) return false;
    return writer(data, length);
  };

  const auto verdict = [&](DecodeResult decoded) {
    switch (decoded) {
      case DecodeResult::stopped:
        return written <= entry.size ? kEntryStopped : kEntryBad;
      case DecodeResult::damaged:
        return kEntryBad;
      case DecodeResult::unsupported:
        return kEntryUnsupported;
      case DecodeResult::done:
        break;
    }
    if (written != entry.size) return kEntryBad;
    if (entry.crcChecked && crc != entry.crc) return kEntryBad;
    if (aes) {
      if (!codeDone) finishCode();
      if (!codeMatches) return kEntryBad;
    }
    return kEntryGood;
  };
  const int result = verdict(decode(entry.method, reader, checked, entry.size));
  // An empty entry checks out under any password that passes the check.
  const bool checkedOut = result == kEntryGood && entry.size > 0;
  const bool heldTogether = result != kEntryUnsupported && entry.method != 0 && handed - lastRead >= kHeldTogether;
  if (entry.encrypted && (checkedOut || heldTogether)) tried = Tried::proven;
  return result;
}

}  // namespace plimsa::unpack
