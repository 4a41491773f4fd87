// What the fuzz targets of the helper's archive readers share: answers go to /dev/null, no
// file grows beyond 16 MiB, the address space is limited as the helper limits its own (here
// below libFuzzer's malloc limit, so a header asking for gigabytes meets a failed allocation,
// as it does in the helper), and every input's output lands in one scratch folder that must
// hold nothing else afterwards.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "unpack/AddressSpace.h"
#include "unpack/Answers.h"
#include "unpack/Output.h"
#include "unpack/Request.h"
#include "unpack/Status.h"

// A failed allocation stays an answer of the reader, as in the helper program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace plimsa::fuzz {

class HelperReader {
 public:
  using Run = int (*)(const unpack::Request&, unpack::Output&);

  HelperReader() {
    // A write past the file-size limit fails (as on a full disk) instead of killing the run.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize{16 << 20, 16 << 20};
    ::setrlimit(RLIMIT_FSIZE, &fileSize);
    unpack::limitAddressSpace(std::uint64_t{3} << 29);
    char pattern[] = "/tmp/plimsa-reader-fuzz-XXXXXX";
    scratch_ = ::mkdtemp(pattern);
    unpack::setAnswerDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  }

  // Lists, then extracts, the volume with the reader; checks the promises every reader makes.
  void listAndExtract(Run run, const std::string& format, const std::string& volume) const {
    unpack::Request request;
    request.format = format;
    request.volumes = {volume};
    request.out = scratch_;
    request.name = "unnamed";
    request.passwords = {"", "password"};
    for (const bool extract : {false, true}) {
      request.extract = extract;
      unpack::Output output(scratch_);
      const int status = run(request, output);
      require(status >= 0 && status <= 7, "the reader answers with a status of the protocol");
      require(extract || (output.written() == 0 && output.bad() == 0), "listing writes nothing");
    }
    require(::nftw(scratch_.c_str(), plainEntry, 16, FTW_PHYS) == 0, "only files and folders are made");
    empty();
  }

 private:
  static int plainEntry(const char*, const struct stat* st, int, FTW*) {
    return S_ISREG(st->st_mode) || S_ISDIR(st->st_mode) ? 0 : 1;
  }
  static int removeEntry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

  void empty() const {
    ::nftw(scratch_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    ::mkdir(scratch_.c_str(), 0700);
  }

  std::string scratch_;
};

}  // namespace plimsa::fuzz
