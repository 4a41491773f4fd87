#include "ui/model/settings/SettingsDocument.h"

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/text/Base64.h"

namespace plimsa::ui::SettingsDocument {
namespace {

using Json = nlohmann::json;

constexpr const char* kDataMember = "$data";

// Keys starting with "$" are written with one "$" more, so that no dictionary is ever
// written in the form of data: {"$data": "AA=="} as a dictionary is {"$$data": "AA=="}.
std::string keyRead(const std::string& key) { return key.starts_with("$$") ? key.substr(1) : key; }
std::string keyWritten(const std::string& key) { return key.starts_with('$') ? "$" + key : key; }

// Builds the settings straight from the parser's events, one pass over the text with its
// depth counted as it opens: no tree of the parser's own is made and then copied, which for
// a file near the largest read was two thirds of its loading time.
class Reader final : public nlohmann::json_sax<Json> {
 public:
  std::optional<SettingsValue::Dictionary> result;

  bool null() override {
    if (open_.empty()) return false;
    Open& into = open_.back();
    if (!into.object) return true;  // a null element is left out
    // Left out, but counted as a member (and a later one of the same key wins).
    into.dictionary.erase(into.key);
    into.nullKeys.insert(std::move(into.key));
    return true;
  }
  bool boolean(bool flag) override { return put(flag); }
  bool number_integer(number_integer_t number) override { return put(static_cast<std::int64_t>(number)); }
  bool number_unsigned(number_unsigned_t number) override {
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return put(static_cast<std::int64_t>(number));
    return put(static_cast<double>(number));
  }
  bool number_float(number_float_t number, const string_t&) override { return put(static_cast<double>(number)); }
  bool string(string_t& text) override { return put(std::move(text)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return opened(true); }
  bool key(string_t& key) override {
    Open& into = open_.back();
    if (key.starts_with("$$")) into.escapedKeys = true;
    into.key = std::move(key);
    return true;
  }
  bool end_object() override {
    Open closed = std::move(open_.back());
    open_.pop_back();
    SettingsValue::Dictionary dictionary = std::move(closed.dictionary);
    if (closed.escapedKeys) {
      // In the order of the keys as they stand, so that of "$$a" and "$a" the key written as
      // "$a" wins wherever each stood.
      SettingsValue::Dictionary read;
      for (auto& [key, member] : dictionary) read.insert_or_assign(keyRead(key), std::move(member));
      dictionary = std::move(read);
    }
    if (open_.empty()) {
      result = std::move(dictionary);
      return true;
    }
    // Data: the one member "$data" (before its key is read back), a text of strict Base64.
    if (!closed.escapedKeys && closed.nullKeys.empty() && dictionary.size() == 1 &&
        dictionary.begin()->first == kDataMember) {
      if (const std::string* text = dictionary.begin()->second.text()) {
        if (auto bytes = Base64::decodeStrict(*text)) return put(SettingsValue::Data{std::move(*bytes)});
      }
    }
    return put(std::move(dictionary));
  }
  bool start_array(std::size_t) override { return opened(false); }
  bool end_array() override {
    SettingsValue::Array array = std::move(open_.back().array);
    open_.pop_back();
    return put(std::move(array));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Open {
    bool object = false;
    SettingsValue::Dictionary dictionary;
    SettingsValue::Array array;
    std::string key;
    // Keys whose last member was null: members of the object, though none is kept.
    std::set<std::string, std::less<>> nullKeys;
    bool escapedKeys = false;
  };

  bool opened(bool object) {
    if (open_.size() >= deepest) return false;
    // The top of the document must be an object.
    if (open_.empty() && !object) return false;
    open_.push_back(Open{});
    open_.back().object = object;
    return true;
  }
  bool put(SettingsValue value) {
    if (open_.empty()) return false;  // a top that is no object
    Open& into = open_.back();
    if (!into.object) {
      into.array.push_back(std::move(value));
    } else {
      if (!into.nullKeys.empty()) into.nullKeys.erase(into.key);
      into.dictionary.insert_or_assign(std::move(into.key), std::move(value));
    }
    return true;
  }

  std::vector<Open> open_;
};

Json jsonOf(const SettingsValue& value) {
  if (value.isFlag()) return *value.flag();
  if (value.isReal()) {
    // A real that is not finite has no JSON form; 0 keeps the key a number.
    const double d = *value.real();
    return std::isfinite(d) ? d : 0.0;
  }
  if (value.isNumber()) return *value.integer();
  if (const auto* text = value.text()) return *text;
  if (const auto* data = value.data()) return Json{{kDataMember, Base64::encode(data->bytes)}};
  if (const auto* array = value.array()) {
    Json out = Json::array();
    for (const auto& element : *array) out.push_back(jsonOf(element));
    return out;
  }
  Json out = Json::object();
  for (const auto& [key, member] : *value.dictionary()) out[keyWritten(key)] = jsonOf(member);
  return out;
}

std::string textOf(const Json& document) { return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

}  // namespace

std::optional<SettingsValue::Dictionary> read(std::string_view text) {
  Reader reader;
  if (!Json::sax_parse(text.begin(), text.end(), &reader) || !reader.result) return std::nullopt;
  return std::move(reader.result);
}

std::string write(const SettingsValue::Dictionary& values) {
  Json out = Json::object();
  for (const auto& [key, value] : values) out[keyWritten(key)] = jsonOf(value);
  return textOf(out);
}

std::string write(const SharedValues& values) {
  Json out = Json::object();
  for (const auto& [key, value] : values) {
    if (value) out[keyWritten(key)] = jsonOf(*value);
  }
  return textOf(out);
}

}  // namespace plimsa::ui::SettingsDocument
