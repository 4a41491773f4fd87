/*
 * Runs one list or extract request from start to exit status. The process is set up and the
 * arguments checked, then the request is read from standard input, which a background thread
 * watches from then on. The format's reader sends its files through Output, whose counts and
 * failure flag can override the status the reader returned.
 */
#include "unpack/Helper.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <string_view>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "unpack/AddressSpace.h"
#include "unpack/Answers.h"
#include "unpack/Readers.h"
#include "unpack/Status.h"
#include "unpack/Text.h"

namespace plimsa::unpack {
namespace {

constexpr std::string_view kUsage = "plimsa-unpack: only the app uses this program\n";

// The application keeps our standard input open while it waits for us; when it ends, the
// application has gone and nothing more is wanted.
void watchInput() {
  std::thread([] {
    for (;;) {
      char byte;
      const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      // Bytes that still arrive are dropped; end of input or a read error ends the whole process
      // from this thread, even in the middle of an extraction.
      if (n <= 0) endProcess(status::failed);
    }
  }).detach();
}

void prepareProcess() {
  // With both signals ignored, a write to a closed pipe or past the file size limit fails with an
  // error the caller can handle instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // libarchive converts entry names through the character-type locale.
  if (std::setlocale(LC_CTYPE, "en_US.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "C.UTF-8");
  ::umask(077);
}

}  // namespace

int runRequest(const Request& request, Output& output) {
  int result;
  try {
    if (request.format == "rar") {
      result = runRar(request, output);
    } else if (request.format == "7z") {
      result = run7z(request, output);
    } else if (request.format == "zip") {
      result = runZip(request, output);
    } else {
      result = runSingle(request, output);
    }
  } catch (...) {
    // A failure no reader handled (memory ran out): the archive could not be unpacked.
    result = status::damaged;
  }
  // Removes a file left open when a reader stopped early or threw, so no partial file stays
  // behind.
  output.abandon();
  int exitStatus = result;
  // A failed output outranks the reader's result. Bad entries only turn a finished run into
  // damaged; an unsupported result, for example, stays as it is.
  if (output.failed()) {
    exitStatus = status::noSpace;
  } else if (request.extract && result == status::finished && output.bad() > 0) {
    exitStatus = status::damaged;
  }
  if (request.extract) {
    say("done", decimal(static_cast<std::uint64_t>(output.written())) + " " +
                    decimal(static_cast<std::uint64_t>(output.bad())));
  }
  return exitStatus;
}

void runHelper(int argc, char** argv) {
  prepareProcess();
  if (argc != 2 || (std::strcmp(argv[1], "list") != 0 && std::strcmp(argv[1], "extract") != 0)) {
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kUsage.data(), kUsage.size());
    endProcess(status::failed);
  }
  Request request;
  request.extract = std::strcmp(argv[1], "extract") == 0;
  if (!readRequest(STDIN_FILENO, request)) endProcess(status::failed);
  if (request.volumes.empty() || (request.extract && request.out.empty())) endProcess(status::failed);
  // Must follow readRequest: both read standard input, and the thread would swallow parts of the
  // request.
  watchInput();
  limitAddressSpace(kWorkAddressSpace);
  Output output(request.out);
  endProcess(runRequest(request, output));
}

}  // namespace plimsa::unpack
