/*
 * Turns a post's message-id and References field into thread hashes: ends slices out the first and
 * last entries, key hashes them, and hashes combines them with the post's own id.
 */
#include "core/headers/References.h"

#include <algorithm>

#include "core/headers/FileKey.h"
#include "core/base/text/HeaderDecoding.h"

namespace plimsa::References {

std::int64_t articleKey(std::string_view id) noexcept {
  if (!id.empty() && id.front() == '<') id.remove_prefix(1);
  if (!id.empty() && id.back() == '>') id.remove_suffix(1);
  return FileKey::asStored(FileKey::fnv1aAppend(FileKey::kOffsetBasis, id));
}

Ends ends(std::string_view field) noexcept {
  Ends out;
  const auto firstOpen = field.find('<');
  if (firstOpen == std::string_view::npos) {
    out.cut = std::any_of(field.begin(), field.end(), [](char c) { return c != ' ' && c != '\t'; });
    return out;
  }
  const auto firstClose = field.find('>', firstOpen);
  if (firstClose == std::string_view::npos) {
    out.cut = true;
    return out;
  }
  const auto rootOpen = field.rfind('<', firstClose);
  out.root = field.substr(rootOpen + 1, firstClose - rootOpen - 1);
  const auto lastClose = field.rfind('>');
  const auto parentOpen = field.rfind('<', lastClose);
  out.parent = field.substr(parentOpen + 1, lastClose - parentOpen - 1);
  // In "<a@x> <b@x> <c" the root is "a@x" and the parent "b@x"; the "<" after the last ">" marks
  // the field as cut.
  out.cut = field.find('<', lastClose) != std::string_view::npos;
  return out;
}

std::int64_t key(std::optional<std::string_view> slice) {
  // An empty entry "<>" counts as none instead of getting a hash of its own.
  if (!slice || slice->empty()) return 0;
  return articleKey(HeaderDecoding::decodeText(*slice));
}

Hashes hashes(std::string_view messageID, std::string_view references) {
  Hashes h;
  h.msg = articleKey(messageID);
  if (references.empty()) return h;
  const auto e = ends(references);
  const auto p = key(e.parent);
  const auto r = key(e.root);
  const std::int64_t cut = e.cut ? cutShort : 0;
  // A post naming itself as parent keeps parent 0, so it never links to itself. The root survives
  // only if it is another post.
  if (p != 0 && p == h.msg) {
    h.root = r == h.msg ? 0 : r;
    h.flags = selfParent + cut;
  } else {
    h.parent = p;
    h.root = r;
    h.flags = cut;
  }
  return h;
}

}  // namespace plimsa::References
