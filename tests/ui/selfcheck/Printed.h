// What a self-check report printed, read back from a memory stream.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace plimsa::ui::test {

// Gives a report a FILE* that writes into memory, and flushes it before each reading, because
// buffer_ and size_ are up to date only after a flush or close.
class Printed {
 public:
  Printed() : stream_(::open_memstream(&buffer_, &size_)) {}
  ~Printed() {
    // Closing comes first: it may still write to the buffer, which the caller of open_memstream
    // must free.
    std::fclose(stream_);
    std::free(buffer_);
  }
  Printed(const Printed&) = delete;
  Printed& operator=(const Printed&) = delete;

  std::FILE* stream() const { return stream_; }
  std::string text() {
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }
  std::vector<std::string> lines() {
    std::vector<std::string> all;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

}  // namespace plimsa::ui::test
