// The application's side of the unpack helper's wire protocol: the request written to the
// helper's standard input, and the reading of its answer lines ("entry", "read", "try",
// "bad", "skip", "part", "opened", "done").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/post/Extractor.h"

namespace plimsa::HelperProtocol {

inline constexpr std::size_t kMaxBadNames = 100'000;

// What the answer lines of one run told.
struct Held {
  std::vector<ArchiveEntry> entries;
  std::vector<std::string> bad;  // at most kMaxBadNames
  std::int64_t left = 0;         // "skip" lines
  std::int64_t good = 0;         // first number of "done"
  std::int64_t part = 0;         // last "part"
  std::int64_t opened = -1;      // last "opened"
};

// Standard Base64 with "=" padding and no line breaks.
std::string base64(std::string_view bytes);
// Strict Base64: the alphabet, a length that is a multiple of four, "=" only as padding.
std::optional<std::string> decodeBase64Strict(std::string_view text);

// The request text: format, vol..., out, name, pw..., go.
std::string request(const std::string& formatWord, const std::vector<std::string>& volumes,
                    const std::optional<std::string>& out, const std::string& name,
                    const std::vector<std::string>& passwords);

// Reads one answer line into `held`; "read" and "try" lines go to `progress` instead ("try"
// of password i as -(i + 1)). Unknown words are ignored.
void readLine(std::string_view line, Held& held, const std::function<void(std::int64_t)>& progress);

}  // namespace plimsa::HelperProtocol
