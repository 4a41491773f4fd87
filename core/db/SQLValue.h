// SQLValue: one value bound to a statement parameter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace plimsa {

struct SQLNull {
  friend bool operator==(SQLNull, SQLNull) = default;
};

// The cases in their fixed order: integer, text, double, blob, null.
using SQLValue = std::variant<std::int64_t, std::string, double, std::vector<std::uint8_t>, SQLNull>;

// The value, or NULL where there is none.
template <class T>
SQLValue orNull(const std::optional<T>& value) {
  return value ? SQLValue(*value) : SQLValue(SQLNull{});
}

}  // namespace plimsa
