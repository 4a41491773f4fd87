// A child process for the header archive's crash and lock tests.
//   ArchiveWriter hold <folder>               opens the folder as writer, says "ready", waits
//   ArchiveWriter seal <folder> [step iter]   stages and seals forever (CrashRows.h), saying
//                                             "sealed <i>" after each; with a step (written,
//                                             flushed, committed) and an iteration it stops
//                                             itself (SIGSTOP) at that point of that seal
//   ArchiveWriter sets <folder> [step n]      saves set totals forever (CrashRows.h), saying
//                                             "saved <i>" after each; with a step (piece,
//                                             folded, together) it stops itself (SIGSTOP)
//                                             the n-th time it comes to that write
// Lines go straight to standard output with write(2), so a kill loses none of them.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "core/archive/store/ArchiveStore.h"
#include "tests/core/archive/store/CrashRows.h"
#include "tests/children/ChildLines.h"

using plimsa::test::say;

int main(int argc, char** argv) {
  using plimsa::ArchiveStore;
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  try {
    ArchiveStore store(argv[2], "0123456789abcdef0123456789abcdef", 42, false);
    if (mode == "hold") {
      say("ready");
      for (;;) ::pause();
    }
    if (mode == "sets") {
      std::int64_t seen = 0;
      if (argc >= 5) {
        const std::string step = argv[3];
        const std::int64_t at = std::atoll(argv[4]);
        const ArchiveStore::SetsStep wanted = step == "piece"    ? ArchiveStore::SetsStep::pieceWritten
                                              : step == "folded" ? ArchiveStore::SetsStep::piecesFolded
                                                                 : ArchiveStore::SetsStep::putTogether;
        store.setsProbe = [&seen, wanted, at](ArchiveStore::SetsStep s) {
          if (s == wanted && ++seen == at) ::raise(SIGSTOP);
        };
      }
      for (std::int64_t i = 0;; ++i) {
        const auto sets = plimsa::crash::setsOf(i);
        store.saveSets(sets);
        say("saved " + std::to_string(i));
      }
    }
    if (mode != "seal") return 2;
    std::int64_t iteration = 0;
    if (argc >= 5) {
      const std::string step = argv[3];
      const std::int64_t at = std::atoll(argv[4]);
      const ArchiveStore::SealStep wanted = step == "written"   ? ArchiveStore::SealStep::packWritten
                                            : step == "flushed" ? ArchiveStore::SealStep::packFlushed
                                                                : ArchiveStore::SealStep::committed;
      store.sealProbe = [&, wanted, at](ArchiveStore::SealStep s) {
        if (s == wanted && iteration == at) ::raise(SIGSTOP);
      };
    }
    for (;; ++iteration) {
      const std::int64_t lo = plimsa::crash::windowLo(iteration);
      store.stage(lo, lo + plimsa::crash::kWindow - 1, plimsa::crash::windowRows(iteration),
                  ArchiveStore::WindowState::accepted);
      store.seal(plimsa::crash::blockOf(iteration));
      say("sealed " + std::to_string(iteration));
    }
  } catch (const std::exception& e) {
    say(std::string("error ") + e.what());
    return 1;
  }
}
