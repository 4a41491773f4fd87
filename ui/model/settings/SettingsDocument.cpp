#include "ui/model/settings/SettingsDocument.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/base/Base64.h"
#include "ui/model/base/JsonWithin.h"

namespace plimsa::ui::SettingsDocument {
namespace {

using Json = nlohmann::json;

constexpr const char* kDataMember = "$data";

// Keys starting with "$" are written with one "$" more, so that no dictionary is ever
// written in the form of data: {"$data": "AA=="} as a dictionary is {"$$data": "AA=="}.
std::string keyRead(const std::string& key) { return key.starts_with("$$") ? key.substr(1) : key; }
std::string keyWritten(const std::string& key) { return key.starts_with('$') ? "$" + key : key; }

SettingsValue valueOf(const Json& json);

SettingsValue::Dictionary dictionaryOf(const Json& json) {
  SettingsValue::Dictionary out;
  for (const auto& [key, member] : json.items()) {
    if (member.is_null()) continue;
    out.insert_or_assign(keyRead(key), valueOf(member));
  }
  return out;
}

SettingsValue valueOf(const Json& json) {
  switch (json.type()) {
    case Json::value_t::boolean:
      return json.get<bool>();
    case Json::value_t::number_integer:
      return json.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = json.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
      return static_cast<double>(u);
    }
    case Json::value_t::number_float:
      return json.get<double>();
    case Json::value_t::string:
      return json.get<std::string>();
    case Json::value_t::array: {
      SettingsValue::Array out;
      out.reserve(json.size());
      for (const auto& element : json) {
        if (!element.is_null()) out.push_back(valueOf(element));
      }
      return out;
    }
    case Json::value_t::object: {
      if (json.size() == 1) {
        const auto it = json.find(kDataMember);
        if (it != json.end() && it->is_string()) {
          if (auto bytes = Base64::decodeStrict(it->get_ref<const std::string&>())) {
            return SettingsValue::Data{std::move(*bytes)};
          }
        }
      }
      return dictionaryOf(json);
    }
    default:
      return {};
  }
}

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
  const Json json = parseWithin(text, deepest);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return dictionaryOf(json);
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
