// libFuzzer target: the ZIP reader (end record, ZIP64, central directory, password trial,
// ZipCrypto and WinZip AES, every decoder) on any bytes, listed and then extracted into a
// scratch folder. Answers go to /dev/null; files may grow to 16 MiB at most.
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "MemoryFile.h"
#include "unpack/Answers.h"
#include "unpack/Output.h"
#include "unpack/Readers.h"
#include "unpack/Request.h"
#include "unpack/Status.h"

namespace {

std::string scratch;

int removeEntry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

// Everything written lies inside the scratch folder; nothing else may be there afterwards.
void emptyScratch() {
  ::nftw(scratch.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  ::mkdir(scratch.c_str(), 0700);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A write past the limit fails (as on a full disk) instead of killing the run.
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit fileSize{16 << 20, 16 << 20};
  ::setrlimit(RLIMIT_FSIZE, &fileSize);
  char pattern[] = "/tmp/plimsa-zip-fuzz-XXXXXX";
  scratch = ::mkdtemp(pattern);
  plimsa::unpack::setAnswerDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const plimsa::fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  plimsa::unpack::Request request;
  request.format = "zip";
  request.volumes = {file.path()};
  request.out = scratch;
  request.passwords = {"", "password"};
  for (const bool extract : {false, true}) {
    request.extract = extract;
    plimsa::unpack::Output output(scratch);
    const int status = plimsa::unpack::runZip(request, output);
    plimsa::fuzz::require(status >= 0 && status <= 7, "the reader answers with a status of the protocol");
    plimsa::fuzz::require(extract || (output.written() == 0 && output.bad() == 0), "listing writes nothing");
  }
  emptyScratch();
  return 0;
}
