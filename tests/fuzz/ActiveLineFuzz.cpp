// The lines of a server's group list (LIST ACTIVE): every line of the input read as one group
// line. A group read from a line has a plain name and numbers that survive being written out
// and read again, and its count estimate never wraps around.
#include <cstdint>
#include <limits>
#include <string>

#include "FuzzInput.h"
#include "core/base/text/Decimal.h"
#include "core/base/text/Utf8.h"
#include "core/base/text/HeaderDecoding.h"
#include "core/net/nntp/ActiveLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  using fuzz::require;
  std::string_view rest = fuzz::text(data, size);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto group = ActiveLine::parse(line);
    if (!group) continue;
    require(!group->name.empty() && group->name.find(' ') == std::string::npos, "a group name is one word");
    require(isValidUtf8(group->name) && !HeaderDecoding::hasControl(group->name), "a group name is clean text");
    require(group->high >= 0 && group->low >= 0, "article numbers are not negative");
    const std::int64_t estimate = group->countEstimate();
    require(estimate >= 0, "a count estimate is not negative");
    if (group->high < group->low) {
      require(estimate == 0, "a group whose high is below its low is empty");
    } else {
      require(estimate - 1 <= group->high - group->low, "a count estimate spans the numbers");
    }
    const auto again = ActiveLine::parse(group->name + " " + decimal(group->high) + " " + decimal(group->low) + " y");
    require(again == group, "a group written as a line reads back the same");
  }
  return 0;
}
