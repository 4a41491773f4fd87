// ArticleRef: which article to fetch, from which group, and what the connection activity
// calls it while it is fetched. ArticleThread: a text post's parent and its replies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/db/HeaderProgress.h"

namespace plimsa {

struct ArticleRef {
  std::int64_t group = 0;   // library group id; 0 when no group was found
  std::string groupName;    // empty when the group was not found
  std::int64_t number = 0;  // article number in the group; 0: find it by message-id only
  std::string messageID;    // normalised, without angle brackets; empty when none or unusable
  std::int64_t bytes = 0;   // the size the overview gave
  std::string label;        // a subject or a file name

  ArticleRef() = default;
  // The message-id is normalised (MessageID::normalize); one that is not usable is dropped.
  ArticleRef(std::int64_t group, std::string groupName, std::int64_t number, std::string_view messageID,
             std::int64_t bytes, std::string label);

  // The message-id with the number and size it was listed under ("a@b 12 10"), else group
  // id "#" article number ("7#12"). A server that files an article again under a new
  // number or gives it another size (a caching server once it holds the body it answered
  // with a notice before) lists another article: its body is asked for again.
  std::string cacheKey() const;

  friend bool operator==(const ArticleRef&, const ArticleRef&) = default;
};

struct ArticleThread {
  std::optional<TextPost> parent;
  bool parentMissing = false;  // the post names a parent that is not stored
  std::vector<TextPost> replies;  // oldest first

  friend bool operator==(const ArticleThread&, const ArticleThread&) = default;
};

}  // namespace plimsa

template <>
struct std::hash<plimsa::ArticleRef> {
  std::size_t operator()(const plimsa::ArticleRef& ref) const noexcept;
};
