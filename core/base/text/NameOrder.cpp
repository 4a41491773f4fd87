#include "core/base/text/NameOrder.h"

#include <algorithm>
#include <memory>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

namespace plimsa::NameOrder {
namespace {

// Secondary strength ignores case but keeps accents apart; numeric collation compares
// digit runs by value. A collator ICU cannot make leaves the byte order.
std::unique_ptr<icu::Collator> makeCollator() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !made) return nullptr;
  made->setStrength(icu::Collator::SECONDARY);
  made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  if (U_FAILURE(status)) return nullptr;
  return made;
}

icu::Collator* collator() {
  // A collator is not made for sharing between threads; each thread clones the first.
  static const std::unique_ptr<icu::Collator> prototype = makeCollator();
  thread_local const std::unique_ptr<icu::Collator> own(prototype ? prototype->clone() : nullptr);
  return own.get();
}

// ICU takes 32-bit lengths, and reads a negative one as "up to a NUL"; no name is that long.
icu::StringPiece piece(std::string_view text) {
  constexpr std::size_t kLongest = 0x7FFFFFFF;
  return icu::StringPiece(text.data(), static_cast<std::int32_t>(std::min(text.size(), kLongest)));
}

int byteOrder(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int compare(std::string_view a, std::string_view b) {
  auto* c = collator();
  if (!c) return byteOrder(a, b);
  UErrorCode status = U_ZERO_ERROR;
  const auto result = c->compareUTF8(piece(a), piece(b), status);
  if (U_FAILURE(status)) return byteOrder(a, b);
  return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

}  // namespace plimsa::NameOrder
