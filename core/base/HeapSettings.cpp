#include "core/base/HeapSettings.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace plimsa::HeapSettings {
namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
// Set only between the start and the start again: what GLIBC_TUNABLES held before, after a
// '+', or '-' for nothing. Its presence also says the process has started again already.
constexpr const char* kBefore = "PLIMSA_TUNABLES_BEFORE";

#if defined(PLIMSA_SANITIZED)
constexpr bool kOwnHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kOwnHeap = true;
#else
constexpr bool kOwnHeap = false;
#endif
#else
constexpr bool kOwnHeap = false;
#endif

void putBack(const char* before) noexcept {
  if (before[0] == '+') {
    ::setenv(kTunables, before + 1, 1);
  } else {
    ::unsetenv(kTunables);
  }
  ::unsetenv(kBefore);
}

}  // namespace

void ensure(char** argv) noexcept {
  if (kOwnHeap || argv == nullptr || argv[0] == nullptr) return;
  if (const char* before = std::getenv(kBefore)) {
    // Started again: the settings are in force, and they stay so whatever the environment
    // says from now on.
    const std::string saved = before;
    putBack(saved.c_str());
    return;
  }
  const char* own = std::getenv(kTunables);
  // Heap settings the user chose are theirs to keep.
  if (own && std::strstr(own, "glibc.malloc.")) return;
  try {
    const std::string before = own ? std::string("+") + own : std::string("-");
    std::string wanted(tunables);
    if (own && own[0] != '\0') wanted = std::string(own) + ":" + wanted;
    if (::setenv(kBefore, before.c_str(), 1) != 0 || ::setenv(kTunables, wanted.c_str(), 1) != 0) {
      putBack(before.c_str());
      return;
    }
    ::execv("/proc/self/exe", argv);
    // Not started again (no /proc, say): run on as it is.
    putBack(before.c_str());
  } catch (...) {
    // Only building the strings can throw, before anything is set: run on as it is.
  }
}

}  // namespace plimsa::HeapSettings
