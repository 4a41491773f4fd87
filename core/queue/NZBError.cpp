/*
 * Turns each kind of import or unpacking failure into its sentence once, at construction, and
 * keeps the kind and raw values beside it for callers that branch on them.
 */
#include "core/queue/NZBError.h"

#include "core/db/QuerySupport.h"

namespace plimsa {
namespace {

constexpr const char* kNothingAdded = " Nothing was added.";

// `number` is used only for notAnNZB, and there only from 1 up; `text` is a fragment for tooLarge,
// a title for duplicate and the entire sentence for unreadable.
std::string sentenceFor(NZBError::Kind kind, std::int64_t number, const std::string& text) {
  switch (kind) {
    case NZBError::Kind::notAnNZB:
      if (number < 1) return std::string("This is not an NZB file Veldrian can read.") + kNothingAdded;
      return "This is not an NZB file Veldrian can read: it stops making sense at line " + query::decimal(number) + "." +
             kNothingAdded;
    case NZBError::Kind::tooLarge: return "This NZB is too large for Veldrian (" + text + ")." + kNothingAdded;
    case NZBError::Kind::unreadable: return text;
    case NZBError::Kind::duplicate: return "\u201C" + text + "\u201D is in Downloads already.";
    case NZBError::Kind::empty: return "This NZB lists nothing that can be downloaded.";
  }
  // Reached only by a value outside the enumeration, since each named kind returns above.
  return text;
}

const char* gunzipSentence(GunzipError::Kind kind) {
  switch (kind) {
    case GunzipError::Kind::notGzip: return "The file is not gzip-compressed.";
    case GunzipError::Kind::damaged: return "The compressed data is damaged.";
    case GunzipError::Kind::truncated: return "The compressed data is incomplete.";
    case GunzipError::Kind::tooLarge: return "The compressed data unpacks to more than the allowed size.";
  }
  return "The compressed data is damaged.";
}

}  // namespace

// The base class is initialised first, so sentenceFor reads `text` before it is moved into text_.
NZBError::NZBError(Kind kind, std::int64_t number, std::string text)
    : Error(sentenceFor(kind, number, text)), kind_(kind), number_(number), text_(std::move(text)) {}

NZBError NZBError::notAnNZB(std::int64_t line) { return {Kind::notAnNZB, line, {}}; }
NZBError NZBError::tooLarge(std::string what) { return {Kind::tooLarge, 0, std::move(what)}; }
NZBError NZBError::unreadable(std::string sentence) { return {Kind::unreadable, 0, std::move(sentence)}; }
// The existing download's id goes into the field that holds the line for notAnNZB, so kind()
// decides which of line() and existing() has meaning.
NZBError NZBError::duplicate(std::int64_t existing, std::string title) {
  return {Kind::duplicate, existing, std::move(title)};
}
NZBError NZBError::empty() { return {Kind::empty, 0, {}}; }

GunzipError::GunzipError(Kind kind) : Error(gunzipSentence(kind)), kind_(kind) {}

}  // namespace plimsa
