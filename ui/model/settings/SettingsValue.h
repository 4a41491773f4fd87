// SettingsValue: one value kept under a settings key, of the kinds a settings store holds:
// numbers (whole, real and flags alike: a flag read as a number is 0 or 1, a number read as
// a flag is true unless 0), texts, data (bytes), arrays and dictionaries. The settings say
// which kind each key needs and fall back when a stored value has another.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plimsa::ui {

class SettingsValue {
 public:
  using Array = std::vector<SettingsValue>;
  using Dictionary = std::map<std::string, SettingsValue, std::less<>>;
  // Bytes, kept apart from texts so that the keys that must hold data can tell them.
  struct Data {
    std::string bytes;
    bool operator==(const Data&) const = default;
  };

  SettingsValue() : value_(std::int64_t{0}) {}
  SettingsValue(bool flag) : value_(flag) {}
  SettingsValue(int number) : value_(std::int64_t{number}) {}
  SettingsValue(std::int64_t number) : value_(number) {}
  SettingsValue(double number) : value_(number) {}
  SettingsValue(std::string text) : value_(std::move(text)) {}
  SettingsValue(const char* text) : value_(std::string(text)) {}
  SettingsValue(Data data) : value_(std::move(data)) {}
  SettingsValue(Array array) : value_(std::move(array)) {}
  SettingsValue(Dictionary dictionary) : value_(std::move(dictionary)) {}

  bool isNumber() const noexcept;
  bool isFlag() const noexcept { return std::holds_alternative<bool>(value_); }
  bool isReal() const noexcept { return std::holds_alternative<double>(value_); }
  // The whole value of a number: a real loses its fraction and stops at the ends of the
  // 64-bit range; a flag is 0 or 1. None for every other kind.
  std::optional<std::int64_t> integer() const noexcept;
  // The flag of a number: true unless it is 0. None for every other kind.
  std::optional<bool> flag() const noexcept;
  // The real value of a number. None for every other kind.
  std::optional<double> real() const noexcept;
  const std::string* text() const noexcept { return std::get_if<std::string>(&value_); }
  const Data* data() const noexcept { return std::get_if<Data>(&value_); }
  const Array* array() const noexcept { return std::get_if<Array>(&value_); }
  const Dictionary* dictionary() const noexcept { return std::get_if<Dictionary>(&value_); }

  bool operator==(const SettingsValue&) const = default;

 private:
  std::variant<bool, std::int64_t, double, std::string, Data, Array, Dictionary> value_;
};

}  // namespace plimsa::ui
