// ArchiveTitleBuilder: the record from which titles of an archived group are formed. Two
// posts share a title exactly when their title keys are equal: the likely-title key of
// subject and poster, or, for a post whose subject names no title, a key of its own made
// from its article number. An entry carries the key, the post's totals and the leading key
// words of its title text and of both poster strings, 168 bytes with no padding, written to
// run files byte for byte (little-endian, in field order).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/archive/format/ArchiveSetTotals.h"

namespace plimsa {

class ArchiveTitleBuilder {
 public:
  struct Entry {
    std::uint64_t hash = 0;  // the title key, never 0
    std::int64_t number = 0;
    std::int64_t dateMin = 0;
    std::int64_t dateMax = 0;
    std::int64_t bytes = 0;
    std::int64_t partsSeen = 0;
    std::int64_t partsTotal = 0;
    std::uint32_t fileTotal = 0;
    std::uint32_t filesSeen = 0;
    std::uint32_t filesComplete = 0;
    std::uint16_t par2 = 0;
    std::uint16_t archives = 0;
    std::uint64_t name0 = 0, name1 = 0;  // the folded title text from bytes 0 and 8
    std::uint64_t pname0 = 0, pname1 = 0, pname2 = 0, pname3 = 0;
    std::uint64_t pnameHash = 0;  // of the poster's name key alone
    std::uint64_t pemail0 = 0, pemail1 = 0, pemail2 = 0, pemail3 = 0;
    std::uint64_t pemailHash = 0;  // of the poster's e-mail key alone
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  static constexpr std::size_t entrySize = 168;

  // The entry of one listed post. `set` is the aggregate of the post's set when the post has
  // several parts or files and its block stores one. Pure; safe on any thread.
  static Entry entry(std::int64_t number, std::uint32_t flags, std::int64_t date, std::int64_t bytes,
                     std::uint32_t setTotal, const ArchiveSetAggregate* set, std::string_view subject,
                     std::string_view poster);

  // The key of a post whose subject names no title: the SplitMix64 output function of its
  // number, made odd so it never meets 0.
  static std::uint64_t ownKey(std::int64_t number) noexcept;
  // The folded text a title sorts by (the source of name0 and name1).
  static std::string titleText(std::string_view subject, std::string_view poster);
  // The 8 bytes from `offset`, big-endian, missing bytes 0.
  static std::uint64_t keyWord(std::string_view bytes, std::size_t offset) noexcept;

  // The hash of an archive source's mark kept in the title file (fnv1aHash64).
  static std::uint64_t markHash(std::span<const std::int64_t> mark) noexcept;

  // The entry as stored, and back.
  static void encode(const Entry& entry, std::span<std::uint8_t, entrySize> out) noexcept;
  static Entry decode(std::span<const std::uint8_t, entrySize> in) noexcept;
};

}  // namespace plimsa
