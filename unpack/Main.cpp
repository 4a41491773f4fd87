// plimsa-unpack: the helper the application starts to list and extract archives.
#include "unpack/Helper.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The helper limits its address space and counts on a request beyond it failing as an
// answer (unsupported, damaged), as it does in the plain build; the sanitizer's allocator
// would otherwise end the process on it.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif
#if __has_feature(thread_sanitizer)
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
#endif
#endif

int main(int argc, char** argv) { plimsa::unpack::runHelper(argc, argv); }
