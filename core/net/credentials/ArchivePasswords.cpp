/*
 * Turns free text into a bounded password list and keeps that list as a single login in a
 * CredentialStore. Both directions run through clean(): list() cleans what it reads, save() cleans
 * what it writes, and add() puts a new entry before the cleaned saved ones and hands them to
 * save(). Order carries meaning, since the first of two equal entries survives.
 */
#include "core/net/credentials/ArchivePasswords.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>
#include <set>

#include "core/base/text/Unicode.h"
#include "core/base/text/Utf8.h"

namespace plimsa::ArchivePasswords {

namespace {

// LF, VT, FF, CR, NEL, LS, PS; CR LF counts as one.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = unicode::nextCodePoint(text, i);
    const bool breakHere = c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
    if (!breakHere) {
      current.append(text.substr(at, i - at));
      continue;
    }
    if (c == U'\r' && i < text.size() && text[i] == '\n') ++i;
    // Empty lines are dropped here: "a", CR LF, LF, "b" gives just "a" and "b".
    if (!current.empty()) out.push_back(std::move(current));
    current.clear();
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// The first `count` grapheme clusters of the line.
std::string firstCharacters(const std::string& line, std::size_t count) {
  if (line.size() <= count) return line;  // fewer bytes than characters asked for
  const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(line.data(), static_cast<std::int32_t>(line.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) return line;
  breaks->setText(text);
  std::int32_t end = breaks->first();
  // Offsets count UTF-16 units, hence the cut on the ICU string. With count 2, the text e, U+0301,
  // x, y has boundaries at 2 and 3, so it is cut after the x.
  for (std::size_t n = 0; n < count; ++n) {
    const auto next = breaks->next();
    if (next == icu::BreakIterator::DONE) return line;
    end = next;
  }
  std::string out;
  text.tempSubString(0, end).toUTF8String(out);
  return out;
}

std::string joinLines(const std::vector<std::string>& passwords) {
  std::string joined;
  for (std::size_t i = 0; i < passwords.size(); ++i) {
    if (i) joined += '\n';
    joined += passwords[i];
  }
  return joined;
}

}  // namespace

std::vector<std::string> clean(std::string_view text) {
  const std::string repaired = repairUtf8(text);
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (auto& line : lines(repaired)) {
    auto cut = firstCharacters(line, longest);
    // Only the test uses the trimmed form: an entry keeps its outer spaces, which may belong to
    // the password.
    if (unicode::trimSpaceSeparators(cut).empty()) continue;
    // Composed and decomposed spellings count as equal; the one met first is kept as it was
    // written.
    if (!seen.insert(unicode::nfc(cut)).second) continue;
    kept.push_back(std::move(cut));
    if (kept.size() == most) break;
  }
  return kept;
}

std::vector<std::string> list(CredentialStore& store) {
  try {
    auto login = store.login(account);
    if (!login) return {};
    return clean(login->password);
  } catch (...) {
    // Without the saved list the unpack asks for a password as it would without one.
    return {};
  }
}

void save(const std::vector<std::string>& passwords, CredentialStore& credentials) {
  const auto cleaned = clean(joinLines(passwords));
  if (cleaned.empty())
    credentials.remove(account);
  else
    credentials.save(DoorLogin{user, joinLines(cleaned), std::nullopt}, account);
}

void add(const std::string& password, CredentialStore& credentials) {
  // Read with the failure passed on: a list that could not be read is never overwritten.
  const auto login = credentials.login(account);
  // A password already in the list moves to the front, because clean() drops its later copy. With
  // 200 others saved, the last one falls off.
  std::vector<std::string> passwords{password};
  if (login) {
    auto current = clean(login->password);
    passwords.insert(passwords.end(), current.begin(), current.end());
  }
  save(passwords, credentials);
}

}  // namespace plimsa::ArchivePasswords
