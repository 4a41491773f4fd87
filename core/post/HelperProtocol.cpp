/*
 * Builds the request text for the helper and turns each answer line into fields of Held or a
 * progress call. Lines are split at single spaces, so paths, names and passwords travel as Base64
 * and cannot break a line or a field. A number or name that cannot be read becomes zero or empty
 * text, not an error.
 */
#include "core/post/HelperProtocol.h"

#include <charconv>
#include <limits>

#include "core/base/text/Base64.h"
#include "core/base/text/Utf8.h"

namespace plimsa::HelperProtocol {
namespace {

// Even an empty line gives one (empty) field, so front() in readLine is valid for every line.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const auto space = line.find(' ', start);
    if (space == std::string_view::npos) {
      out.push_back(line.substr(start));
      return out;
    }
    out.push_back(line.substr(start, space - start));
    start = space + 1;
  }
}

// Gives 0 when the field is absent, not wholly digits or too large: "12x" reads as 0.
std::int64_t number(const std::vector<std::string_view>& f, std::size_t k) {
  if (k >= f.size()) return 0;
  std::int64_t value = 0;
  const auto text = f[k];
  // Unsigned numbers only: a sign makes the field unreadable.
  if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::string name(const std::vector<std::string_view>& f, std::size_t k) {
  if (k >= f.size()) return {};
  const auto decoded = decodeBase64Strict(f[k]);
  return decoded ? repairUtf8(*decoded) : std::string();
}

}  // namespace

std::string base64(std::string_view bytes) { return Base64::encode(bytes); }

std::optional<std::string> decodeBase64Strict(std::string_view text) { return Base64::decodeStrict(text); }

std::string request(const std::string& formatWord, const std::vector<std::string>& volumes,
                    const std::optional<std::string>& out, const std::string& name,
                    const std::vector<std::string>& passwords) {
  std::string text = "format " + formatWord + "\n";
  for (const std::string& volume : volumes) text += "vol " + base64(volume) + "\n";
  if (out) text += "out " + base64(*out) + "\n";
  text += "name " + base64(name) + "\n";
  for (const std::string& password : passwords) text += "pw " + base64(password) + "\n";
  text += "go\n";
  return text;
}

void readLine(std::string_view line, Held& held, const std::function<void(std::int64_t)>& progress) {
  const auto f = fields(line);
  const std::string_view word = f.front();
  if (word == "read") {
    if (progress) progress(number(f, 1));
  } else if (word == "try") {
    // Password 0 arrives as -1 and password 2 as -3, so the first password stays distinct from a
    // count of 0 read.
    if (progress) progress(-number(f, 1) - 1);
  } else if (word == "entry") {
    std::uint64_t size = 0;
    if (f.size() > 1) {
      const auto text = f[1];
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
      if (ec != std::errc() || end != text.data() + text.size()) size = 0;
    }
    // Sizes are parsed unsigned and capped here, so 2^63 becomes 2^63 - 1 instead of turning
    // negative.
    constexpr auto kMax = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    held.entries.push_back({name(f, 3), std::int64_t(std::min(size, kMax)), number(f, 2) == 1});
  } else if (word == "bad") {
    if (held.bad.size() < kMaxBadNames) held.bad.push_back(name(f, 1));
  } else if (word == "skip") {
    ++held.left;
  } else if (word == "part") {
    held.part = number(f, 1);
  } else if (word == "opened") {
    // number() never gives a negative value, so -1 remains only when no such line came.
    held.opened = number(f, 1);
  } else if (word == "done") {
    held.good = number(f, 1);
  }
}

}  // namespace plimsa::HelperProtocol
