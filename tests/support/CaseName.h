// Readable names for the cases of parameterized tests, so that test lists and CTest show
// "Table/OverviewRanges.AnswerTheClampedRange/OVER_18_30" rather than a dump of the
// parameter's bytes:
//   INSTANTIATE_TEST_SUITE_P(Table, OverviewRanges, ::testing::Values(...),
//                            [](const auto& info) { return test::caseName(info.param.command); });
#pragma once

#include <string>
#include <string_view>

namespace plimsa::test {

// The text's ASCII letters and digits, every other byte as "_"; "empty" for no text.
inline std::string caseName(std::string_view text) {
  if (text.empty()) return "empty";
  std::string name;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += plain ? c : '_';
  }
  return name;
}

}  // namespace plimsa::test
