#include "core/base/text/Decimal.h"

namespace plimsa {

namespace {

// The digits of `n` without its sign, the minus sign below zero put into `out`.
std::string_view signInto(std::string& out, std::int64_t n, DecimalBuffer& buffer) {
  std::string_view digits = decimal(n, buffer);
  if (digits.front() == '-') {
    out.push_back('-');
    digits.remove_prefix(1);
  }
  return digits;
}

}  // namespace

std::string paddedDecimal(std::int64_t n, std::size_t width) {
  std::string out;
  DecimalBuffer buffer;
  const std::string_view digits = signInto(out, n, buffer);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out.append(digits);
  return out;
}

std::string groupedDecimal(std::int64_t n) {
  std::string out;
  DecimalBuffer buffer;
  const std::string_view digits = signInto(out, n, buffer);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string countedDecimal(std::int64_t n, std::string_view one, std::string_view many) {
  return decimal(n) + " " + std::string(n == 1 ? one : many);
}

std::string fixedDecimal(double value, int decimals) {
  // Room for the largest double written out in full.
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return "0";
  return std::string(text, result.ptr);
}

}  // namespace plimsa
