// Whether this build runs under a sanitizer. Memory figures mean nothing there and large
// volumes take many times longer, so tests check memory only in the plain build and shrink
// their volumes under a sanitizer.
#pragma once

namespace plimsa::test {

#if defined(PLIMSA_SANITIZED)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif

// `plain` in the plain build, `underSanitizer` under a sanitizer.
template <class T>
constexpr T scaled(T plain, T underSanitizer) {
  return sanitized ? underSanitizer : plain;
}

}  // namespace plimsa::test
