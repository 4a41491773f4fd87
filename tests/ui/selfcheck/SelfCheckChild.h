// The environment a test runs the program's self-check in as a child: home and desktop
// folders on `home`, its temporary folder `temporary`, offscreen, the sanitizers' settings
// passed on, and the loop's verdict for a shared machine: the child runs beside every other
// test (in CI beside two sanitizer legs on as few as two cores), where its loop is held now
// and then by no work of its own and a window's first paint takes two to three times its
// quiet processor time, so a stall past the limit is said on the WARN line; one seen in
// calls to the disk still fails.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace plimsa::ui::test {

inline std::vector<std::string> selfCheckEnvironment(const std::string& home, const std::string& temporary) {
  std::vector<std::string> env = {"HOME=" + home,          "XDG_CONFIG_HOME=" + home, "XDG_DATA_HOME=" + home,
                                  "XDG_CACHE_HOME=" + home, "XDG_STATE_HOME=" + home,  "XDG_RUNTIME_DIR=" + home,
                                  "TMPDIR=" + temporary,    "QT_QPA_PLATFORM=offscreen", "PLIMSA_LOOP_STALLS=shared"};
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  return env;
}

// The command that runs the program's self-check (`veldrian` with `arguments`) with its
// standard output and error leaving through pipes, as to a terminal or the journal, the
// error into the file `errors` and the output to wherever the command's own goes; it exits
// as the program does. The program writes both on its loop, and a write straight into a file
// on a disk that other builds keep busy would hold the loop for the harness's sake.
inline std::vector<std::string> selfCheckCommand(const std::string& veldrian, const std::vector<std::string>& arguments,
                                                 const std::string& errors) {
  const std::string script =
      "set -o pipefail; errors=$1; shift; "
      "\"$0\" \"$@\" 2> >(exec cat >\"$errors\") | cat";
  std::vector<std::string> argv = {"/bin/bash", "-c", script, veldrian, errors};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

}  // namespace plimsa::ui::test
