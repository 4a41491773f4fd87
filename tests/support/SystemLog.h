// The system log, as a test program sees it: the lines the program writes there with
// syslog are kept in memory so that a test can read them, and none reaches the real log.
// Any file may include this header to read the lines. Exactly one file of a test program
// defines PLIMSA_SYSTEM_LOG_HERE before it includes the header: that file defines the
// program's syslog.
#pragma once

#include <string>
#include <vector>

namespace plimsa::test {

// Every line written so far, oldest first.
std::vector<std::string> systemLogLines();

}  // namespace plimsa::test

#ifdef PLIMSA_SYSTEM_LOG_HERE

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace plimsa::test::system_log {

std::mutex lock;
std::vector<std::string> kept;

void keep(const char* format, va_list args) {
  char line[4096];
  std::vsnprintf(line, sizeof line, format, args);
  std::lock_guard hold(lock);
  kept.emplace_back(line);
}

}  // namespace plimsa::test::system_log

extern "C" void syslog(int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  plimsa::test::system_log::keep(format, args);
  va_end(args);
}

// What syslog becomes where the C library's fortified headers are in use.
extern "C" void __syslog_chk(int, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  plimsa::test::system_log::keep(format, args);
  va_end(args);
}

std::vector<std::string> plimsa::test::systemLogLines() {
  std::lock_guard hold(system_log::lock);
  return system_log::kept;
}

#endif
