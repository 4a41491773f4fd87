#include "core/base/text/ByteText.h"

#include <gtest/gtest.h>

#include <string>

namespace plimsa {

namespace {

std::size_t eitherByLoop(std::string_view s, std::size_t from, char a, char b) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] == a || s[i] == b) return i;
  }
  return s.size();
}

std::size_t digitByLoop(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') return i;
  }
  return s.size();
}

}  // namespace

// The scans that look at sixteen bytes a step find exactly what a byte-by-byte loop finds:
// at every start, with the byte sought at every place of a text longer than two steps, at
// none, and among bytes that differ from it only in their high bit or by one.
TEST(ByteText, StepScansFindWhatAByteLoopFinds) {
  const std::string fillers[] = {
      std::string(40, 'x'),
      std::string(40, '\xA8'),                                   // '(' with the high bit set
      std::string("/:/:/:/:\xB0\xB9\xBA\xAF") + std::string(28, '\xFF'),  // next to the digits, and high
  };
  for (const auto& filler : fillers) {
    for (std::size_t length = 0; length <= filler.size(); ++length) {
      for (const char sought : {'(', '[', '0', '9', '\0'}) {
        for (std::size_t place = 0; place <= length; ++place) {
          std::string s = filler.substr(0, length);
          if (place < length) s[place] = sought;
          for (std::size_t from = 0; from <= length; ++from) {
            ASSERT_EQ(bytetext::findEither(s, from, '(', '['), eitherByLoop(s, from, '(', '['))
                << "length " << length << " place " << place << " from " << from;
            ASSERT_EQ(bytetext::findDigit(s, from), digitByLoop(s, from))
                << "length " << length << " place " << place << " from " << from;
          }
        }
      }
    }
  }
}

}  // namespace plimsa
