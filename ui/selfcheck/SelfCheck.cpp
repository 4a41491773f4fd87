#include "ui/selfcheck/SelfCheck.h"

#include <cstdlib>
#include <string_view>

#include "core/engine/Brand.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/base/LoopWatchdog.h"

namespace plimsa::ui::SelfCheck {

Task<bool> run(ModelRuntime runtime, std::optional<std::string> snapshots, std::FILE* out) {
  // The expected texts are English ("1,740", "1.6 TB"), whatever the machine's language.
  setInterfaceLocale("en_US");
  CheckReport report(out);
  Run round{std::move(runtime), report};
  report.line(std::string(Brand::appName) + firstLineTail);
  // Watches the event loop through every round: the models' work, the engine's answers and
  // the views drawn must each leave the loop free within the limit.
  LoopWatchdog watchdog(round.runtime.main);
  report.printed = [&watchdog](std::string_view line) { watchdog.note(std::string(line)); };
  co_await serversRound(round);
  co_await sampleServerRound(round);
  statusTextChecks(report);
  downloadLineChecks(report);
  co_await demoRound(round, snapshots);
  co_await unreachableRound(round);
  co_await refusedLoginRound(round);
  co_await newPostsRound(round);
  co_await menuKeysRound(round);
  co_await textFieldKeysRound(round);
  report.printed = nullptr;
  const auto stall = watchdog.worst();
  // A stall past the limit fails the run only when asked for (PLIMSA_LOOP_STALLS=strict): on
  // a loaded machine one can come from the machine rather than the program, and the run's
  // verdict is no timing. Otherwise it is said on a line of its own.
  const char* mode = std::getenv("PLIMSA_LOOP_STALLS");
  if (stall.held <= LoopWatchdog::limit || (mode && std::string_view(mode) == "strict")) {
    report.check(loopCheck, stall.held <= LoopWatchdog::limit, LoopWatchdog::line(stall));
  } else {
    report.line(std::string("WARN  ") + loopCheck + "  [" + LoopWatchdog::line(stall) + "]");
  }
  writeRenderedTexts(report, snapshots);
  co_return report.finish();
}

}  // namespace plimsa::ui::SelfCheck
