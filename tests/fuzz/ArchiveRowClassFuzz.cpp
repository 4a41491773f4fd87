// A subject classified from the reading of the poster's last one against the same subject
// read whole: the input is a subject, a zero byte, and edits (a place and a byte each) that
// make the next subject from it. Most edits put one digit for another, as the next part or
// file of a post does; an edit with its top bit set puts any byte.
#include <string>

#include "core/refresh/archive/ArchiveLine.h"
#include "core/refresh/archive/ArchiveRowClass.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

using namespace plimsa;

std::string lineOf(std::int64_t number, const std::string& subject) {
  return std::to_string(number) + "\t" + subject + "\tp@x\tWed, 15 Nov 2023 10:00:00 +0000\t<m@x>\t\t1000\t10";
}

// The subject made safe for its overview field: no tab or line end.
std::string fieldOf(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

void classifyBoth(ArchiveRowClass::Memo& memo, const std::string& subject) {
  const auto read = ArchiveLine::fields(lineOf(8192, subject));
  if (!read.row) return;
  ArchiveRow whole = *read.row;
  ArchiveRow fromLast = whole;
  const ArchiveRowClass expected = ArchiveRowClass::classify(whole);
  fuzz::require(ArchiveRowClass::classify(fromLast, memo) == expected, "reading from the last subject decides alike");
  fuzz::require(fromLast == whole, "reading from the last subject writes the same row");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  const std::size_t cut = input.find('\0');
  const std::string first = fieldOf(input.substr(0, cut));
  if (first.empty()) return 0;
  std::string next = first;
  if (cut != std::string_view::npos) {
    const std::string_view edits = input.substr(cut + 1);
    for (std::size_t i = 0; i + 1 < edits.size(); i += 2) {
      const std::size_t at = static_cast<unsigned char>(edits[i]) % next.size();
      const auto byte = static_cast<unsigned char>(edits[i + 1]);
      if ((byte & 0x80) != 0) {
        next[at] = static_cast<char>(byte & 0x7F);
      } else if (next[at] >= '0' && next[at] <= '9') {
        next[at] = static_cast<char>('0' + byte % 10);
      }
    }
    next = fieldOf(next);
  }
  ArchiveRowClass::Memo memo;
  classifyBoth(memo, first);
  classifyBoth(memo, next);
  classifyBoth(memo, first);
  return 0;
}
