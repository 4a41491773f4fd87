#include "ui/selfcheck/SelfCheck.h"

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
  report.printed = nullptr;
  const auto stall = watchdog.worst();
  report.check(loopCheck, stall.held <= LoopWatchdog::limit, LoopWatchdog::line(stall));
  writeRenderedTexts(report, snapshots);
  co_return report.finish();
}

}  // namespace plimsa::ui::SelfCheck
