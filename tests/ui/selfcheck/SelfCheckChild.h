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

}  // namespace plimsa::ui::test
