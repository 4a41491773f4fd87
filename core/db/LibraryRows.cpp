#include "core/db/LibraryRows.h"

#include <algorithm>

#include "core/db/QuerySupport.h"

namespace plimsa {

std::string FetchAmount::stored() const {
  switch (kind) {
    case Kind::days: return "days:" + query::decimal(count);
    case Kind::newest: return "newest:" + query::decimal(count);
    case Kind::everything: break;
  }
  return "all";
}

std::optional<FetchAmount> FetchAmount::fromStored(std::string_view text) {
  if (text == "all") return all();
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  const auto n = query::parseDecimal(text.substr(colon + 1));
  if (!n || *n < 1) return std::nullopt;
  const std::string_view head = text.substr(0, colon);
  if (head == "days") return days(std::min(*n, maxDays));
  if (head == "newest") return newest(std::min(*n, maxHeaders));
  return std::nullopt;
}

bool SetRow::isGone() const noexcept {
  const std::int64_t data = filesSeen - par2Files;
  return goneParts > 0 && (goneParts >= partsSeen || (data > 0 && deadFiles >= data));
}

bool SetRow::isPartlyGone() const noexcept {
  const std::int64_t data = filesSeen - par2Files;
  return goneParts > 0 && goneParts < partsSeen && (data <= 0 || deadFiles < data);
}

}  // namespace plimsa
