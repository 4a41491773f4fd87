// libFuzzer target: the ZIP reader (end record, ZIP64, central directory, password trial,
// ZipCrypto and WinZip AES, every decoder) on any bytes, listed and then extracted into a
// scratch folder. Answers go to /dev/null; files may grow to 16 MiB at most.
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "unpack/Answers.h"
#include "unpack/Output.h"
#include "unpack/Readers.h"
#include "unpack/Request.h"

namespace {

std::string scratch;

int removeEntry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

void emptyScratch() {
  ::nftw(scratch.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  ::mkdir(scratch.c_str(), 0700);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit fileSize{16 << 20, 16 << 20};
  ::setrlimit(RLIMIT_FSIZE, &fileSize);
  char pattern[] = "/tmp/plimsa-zip-fuzz-XXXXXX";
  scratch = ::mkdtemp(pattern);
  plimsa::unpack::setAnswerDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  plimsa::unpack::Request request;
  request.format = "zip";
  request.volumes = {"/proc/self/fd/" + std::to_string(fd)};
  request.out = scratch;
  request.passwords = {"", "password"};
  {
    plimsa::unpack::Output output(scratch);
    plimsa::unpack::runZip(request, output);
  }
  request.extract = true;
  {
    plimsa::unpack::Output output(scratch);
    plimsa::unpack::runZip(request, output);
  }
  ::close(fd);
  emptyScratch();
  return 0;
}
