// The modes of finished files and folders: what any program the user runs would make, 0666
// and 0777 less the user's umask, whatever an archive or a poster asked for. Work files may
// stay private (0600, 0700) until they are finished.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>

namespace plimsa::FileModes {

// The process's umask, read without changing it (Linux lists it in /proc/self/status);
// where that cannot be read, it is set and put back at once.
inline mode_t userMask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask & 0777;
}

// The owner keeps reading and writing (and entering folders) whatever the umask says, so
// that the program can still check, move and tidy away what it made.
inline mode_t forFile(mode_t mask) { return (0666 & ~mask) | 0600; }
inline mode_t forFolder(mode_t mask) { return (0777 & ~mask) | 0700; }

}  // namespace plimsa::FileModes
