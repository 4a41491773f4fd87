// A child process for the heap settings' tests: settles its heap settings as the program
// does, then says what it finds, one line each:
//   pid <its process id>
//   in force <"yes" when the heap settings are in force, else "no">
//   env <GLIBC_TUNABLES as its environment says it now, which its own children get, or "none">
//   marker <the variable that carries the user's value over a start, or "none">
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/base/HeapSettings.h"

namespace {

// Whether the heap settings are in force, told by what they do: the heap grows 32 MB at a
// time and is marked for huge pages ("hg" in its flags).
bool inForce() {
  void* block = std::malloc(1000);  // the heap exists, whatever ran before main()
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool heap = false;
  bool large = false;
  while (std::getline(in, line)) {
    if (line.find('-') != std::string::npos && line.find(' ') != std::string::npos &&
        std::isxdigit(static_cast<unsigned char>(line[0])) && line.find(':') > line.find(' ')) {
      heap = line.size() >= 6 && line.compare(line.size() - 6, 6, "[heap]") == 0;
      if (heap) {
        const auto dash = line.find('-');
        const unsigned long from = std::stoul(line.substr(0, dash), nullptr, 16);
        const unsigned long to = std::stoul(line.substr(dash + 1, line.find(' ') - dash - 1), nullptr, 16);
        large = to - from >= (32ul << 20);
      }
    } else if (heap && line.rfind("VmFlags:", 0) == 0) {
      std::free(block);
      return large && line.find(" hg") != std::string::npos;
    }
  }
  std::free(block);
  return false;
}

std::string now(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "none";
}

}  // namespace

int main(int, char** argv) {
  plimsa::HeapSettings::ensure(argv);
  std::printf("pid %ld\n", static_cast<long>(::getpid()));
  std::printf("in force %s\n", inForce() ? "yes" : "no");
  std::printf("env %s\n", now("GLIBC_TUNABLES").c_str());
  std::printf("marker %s\n", now("PLIMSA_TUNABLES_BEFORE").c_str());
  return 0;
}
