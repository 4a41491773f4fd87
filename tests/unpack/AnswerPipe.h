// Catches the answer lines of the helper's parts when a test calls them directly.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "unpack/Answers.h"

namespace plimsa::unpack::test {

class AnswerPipe {
 public:
  AnswerPipe() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) == 0) setAnswerDescriptor(fds_[1]);
    resetReadClock();
  }
  ~AnswerPipe() {
    setAnswerDescriptor(STDOUT_FILENO);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  AnswerPipe(const AnswerPipe&) = delete;
  AnswerPipe& operator=(const AnswerPipe&) = delete;

  // The lines written since the last call.
  std::vector<std::string> lines() {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) pending_.append(buffer, static_cast<std::size_t>(n));
    std::vector<std::string> out;
    std::size_t start = 0, end;
    while ((end = pending_.find('\n', start)) != std::string::npos) {
      out.push_back(pending_.substr(start, end - start));
      start = end + 1;
    }
    pending_.erase(0, start);
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
  std::string pending_;
};

}  // namespace plimsa::unpack::test
