// A umask set for one test and put back when it ends: the modes of finished files follow
// the user's umask, so tests that check them choose it.
#pragma once

#include <sys/stat.h>

namespace plimsa::test {

class UserMask {
 public:
  explicit UserMask(mode_t mask) : before_(::umask(mask)) {}
  ~UserMask() { ::umask(before_); }
  UserMask(const UserMask&) = delete;
  UserMask& operator=(const UserMask&) = delete;

 private:
  mode_t before_;
};

}  // namespace plimsa::test
