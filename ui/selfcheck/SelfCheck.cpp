#include "ui/selfcheck/SelfCheck.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QStyle>

#include "core/base/Brand.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/base/LoopWatchdog.h"

namespace plimsa::ui::SelfCheck {

namespace {

// Qt's own first use of the system's fonts (fontconfig reads its configuration and every
// font's description, a quarter of a second on a loaded machine) and of its image plugins
// (the style's first icon is a picture file): one-time costs inside Qt, paid on the GUI thread
// wherever the first widget is made. The program pays them before its first window shows,
// outside the event loop; the self-check makes its first widgets halfway through, so it pays
// them here, said apart from the program's stalls.
void qtFirstUse() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  const LoopWatchdog::Unwatched firstUse("Qt's own first loading of the fonts and image plugins");
  QFontDatabase::families();
  QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("Aa 0123456789"));
  if (QStyle* style = QApplication::style()) style->standardIcon(QStyle::SP_LineEditClearButton).pixmap(16, 16);
}

}  // namespace

void reportLoopStalls(CheckReport& report, const LoopWatchdog& watchdog, LoopWatchdog::Verdict verdict) {
  const bool passes = watchdog.withinLimit() && watchdog.withinDiskLimit();
  const bool fails = verdict == LoopWatchdog::Verdict::fail ||
                     (verdict == LoopWatchdog::Verdict::shared && !watchdog.withinDiskLimit());
  if (passes || fails) {
    report.check(loopCheck, passes, watchdog.report());
  } else {
    report.line(std::string("WARN  ") + loopCheck + "  [" + watchdog.report() + "]");
  }
}

Task<bool> run(ModelRuntime runtime, std::optional<std::string> snapshots, std::FILE* out) {
  // The expected texts are English ("1,740", "1.6 TB"), whatever the machine's language.
  setInterfaceLocale("en_US");
  CheckReport report(out);
  Run round{std::move(runtime), report};
  report.line(std::string(Brand::appName) + firstLineTail);
  // Watches the event loop through every round: the models' work, the engine's answers and
  // the views drawn must each leave the loop free within the limit.
  LoopWatchdog watchdog(round.runtime.main);
  watchdog.note(std::string(Brand::appName) + firstLineTail);
  report.printed = [&watchdog](std::string_view line) { watchdog.note(std::string(line)); };
  qtFirstUse();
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
  reportLoopStalls(report, watchdog, LoopWatchdog::verdict());
  writeRenderedTexts(report, snapshots);
  co_return report.finish();
}

}  // namespace plimsa::ui::SelfCheck
