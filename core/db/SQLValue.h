// SQLValue: one value bound to a statement parameter.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace plimsa {

struct SQLNull {
  friend bool operator==(SQLNull, SQLNull) = default;
};

// The cases in their fixed order: integer, text, double, blob, null.
using SQLValue = std::variant<std::int64_t, std::string, double, std::vector<std::uint8_t>, SQLNull>;

}  // namespace plimsa
