/*
 * Turns a listed article into a reference with a normalised message-id, and derives its cache key
 * and hash. Group name and label enter the hash but not the cache key, so references that differ
 * only there share one cache key.
 */
#include "core/article/ArticleRef.h"

#include "core/base/text/Decimal.h"
#include "core/net/MessageID.h"

namespace plimsa {

ArticleRef::ArticleRef(std::int64_t group, std::string groupName, std::int64_t number, std::string_view messageID,
                       std::int64_t bytes, std::string label)
    : group(group),
      groupName(std::move(groupName)),
      number(number),
      messageID(MessageID::normalize(messageID).value_or("")),
      bytes(bytes),
      label(std::move(label)) {}

std::string ArticleRef::cacheKey() const {
  if (!messageID.empty()) return messageID + " " + decimal(number) + " " + decimal(bytes);
  return decimal(group) + "#" + decimal(number);
}

}  // namespace plimsa

// Equal references hash alike, because the fields mixed in here are all compared by the equality
// operator.
std::size_t std::hash<plimsa::ArticleRef>::operator()(const plimsa::ArticleRef& ref) const noexcept {
  std::size_t h = std::hash<std::int64_t>{}(ref.group);
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>{}(ref.groupName));
  mix(std::hash<std::int64_t>{}(ref.number));
  mix(std::hash<std::string>{}(ref.messageID));
  mix(std::hash<std::int64_t>{}(ref.bytes));
  mix(std::hash<std::string>{}(ref.label));
  return h;
}
