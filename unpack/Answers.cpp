/*
 * Formats answers as lines and writes them to one descriptor. The other functions that answer end
 * in say(), which builds the line first and holds the lock until its last byte is out.
 */
#include "unpack/Answers.h"

#include <cerrno>
#include <mutex>
#include <string>

#include <sys/time.h>
#include <unistd.h>

#include "unpack/Text.h"

namespace plimsa::unpack {
namespace {

std::mutex answerLock;
int answerFd = STDOUT_FILENO;
double lastRead = 0;

}  // namespace

void setAnswerDescriptor(int fd) { answerFd = fd; }
void resetReadClock() { lastRead = 0; }

[[noreturn]] void endProcess(int status) { _exit(status); }

void say(std::string_view word, std::string_view text) {
  std::string line;
  line.reserve(word.size() + text.size() + 2);
  line.append(word);
  if (!text.empty()) {
    line += ' ';
    line.append(text);
  }
  line += '\n';
  std::lock_guard lock(answerLock);
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(answerFd, p, left);
    if (n < 0 && errno == EINTR) continue;
    // The application reads every line; when it cannot take one it has gone away.
    if (n <= 0) endProcess(1);
    // A write may take only part of the line, so the loop goes on from the first byte not yet
    // written.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void sayEntry(std::string_view path, std::uint64_t size, bool link) {
  std::string text = decimal(size);
  text += link ? " 1 " : " 0 ";
  text += b64(cleanUTF8(path));
  say("entry", text);
}

void sayReadAt(std::uint64_t count, double now) {
  // After a line at 10.0, a call at 10.2 is dropped and one at 10.3 is written. Dropped calls
  // leave lastRead alone, so frequent calls cannot put off the next line.
  if (now - lastRead < 0.25) return;
  lastRead = now;
  say("read", decimal(count));
}

void sayRead(std::uint64_t count) {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  sayReadAt(count, static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1'000'000.0);
}

}  // namespace plimsa::unpack
