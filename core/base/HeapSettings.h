// HeapSettings: the C library's heap settings the program runs with.
//
// A header fetch takes a working set of a few hundred megabytes from the heap, spread over
// the arenas of the threads that read, stage and pack it. Faulting that memory in a page of
// 4 KB at a time cost the first fetch of a fresh process a third more processor time than
// a later one (on a virtual machine, where every page table change is dear, 13 µs a page).
// With these settings the arenas grow 32 MB at a time and ask the kernel for transparent
// huge pages, which fault in 2 MB at once: the first fetch then costs what a later one does.
// The price is resident memory rounded up to 2 MB in each arena that is touched.
//
// glibc reads these settings from the environment only, as a process starts, so a process
// started without them starts itself again, once, with them, and then puts the environment
// back as it was, so that the programs it runs (par2, an archive tool, a browser) see the
// user's own.
#pragma once

#include <string_view>

namespace plimsa::HeapSettings {

// The settings, in the form of glibc's GLIBC_TUNABLES.
inline constexpr std::string_view tunables = "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=33554432";

// Returns once the process runs with the settings, or where it cannot or should not: the
// user set glibc's heap settings themself, the process runs on a sanitizer's own heap, or
// starting again failed. Otherwise replaces the process with itself, the same arguments
// given, and does not return. Call first in main(), before any thread starts.
void ensure(char** argv) noexcept;

}  // namespace plimsa::HeapSettings
