// What a child program tells the test that started it: one line on standard output,
// written at once and unbuffered, so the test sees it even when the child is killed next.
#pragma once

#include <unistd.h>

#include <string>

namespace plimsa::test {

inline void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(1, text.data(), text.size());
}

}  // namespace plimsa::test
