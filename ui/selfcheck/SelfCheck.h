// SelfCheck: the built-in self-check ("--selfcheck --demo"). It drives the real application
// models and engine, headless, against the news server built into the program on 127.0.0.1
// in throw-away folders, and prints one line per check. The run is one task on the main
// executor: every round awaits the models' own operations, so nothing blocks the event loop.
//
// It never touches the user's settings, logins or folders: settings over in-memory stores,
// in-memory credential stores, and folders named "plimsa-…" or "veldrian-selfcheck-…" in the
// temporary folder, each removed when its round ends.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/base/concurrency/Task.h"
#include "core/db/DownloadRecords.h"
#include "core/net/activity/ActivityRecords.h"
#include "ui/model/base/LoopWatchdog.h"
#include "ui/model/base/ModelRuntime.h"
#include "ui/selfcheck/CheckReport.h"

namespace plimsa::ui::SelfCheck {

// What every round is handed: where models run and the one reporter.
struct Run {
  ModelRuntime runtime;
  CheckReport& report;
};

// The first line, after the product's name.
inline constexpr const char* firstLineTail =
    " self-check: stand-in news server on 127.0.0.1, made-up posts, temp folders. No real server is contacted.";

// The check of the event loop's longest stall over all rounds; a stall past the limit fails
// the run, or is a "WARN" line as the verdict asks (LoopWatchdog::Verdict): with "shared" a
// stall with more than LoopWatchdog::diskLimit in calls to the disk still fails.
inline constexpr const char* loopCheck = "The event loop never stalls for more than 50 ms";
void reportLoopStalls(CheckReport& report, const LoopWatchdog& watchdog, LoopWatchdog::Verdict verdict);

// The whole run: first line, rounds, summary and verdict on `out`; true when no check failed.
// `snapshots` is the folder for the snapshot round (none: nothing is written).
Task<bool> run(ModelRuntime runtime, std::optional<std::string> snapshots, std::FILE* out);

// Rounds, in the order the run takes them.
Task<void> serversRound(Run& run);
Task<void> sampleServerRound(Run& run);
void statusTextChecks(CheckReport& report);
void downloadLineChecks(CheckReport& report);
Task<void> demoRound(Run& run, std::optional<std::string> snapshots);
Task<void> unreachableRound(Run& run);
Task<void> refusedLoginRound(Run& run);
Task<void> newPostsRound(Run& run);
Task<void> menuKeysRound(Run& run);
Task<void> textFieldKeysRound(Run& run);
// Every interface text the self-check draws or names, in a fixed order.
std::vector<std::string> renderedTexts();
// Writes that list into the snapshot folder's "rendered-texts.txt" (made with its parents when
// missing) and reports it; without a folder nothing is written or printed.
void writeRenderedTexts(CheckReport& report, const std::optional<std::string>& snapshots);

// Fixtures the snapshot round draws too: sixty busy connections, and one download per stage.
ActivitySnapshot busyActivity();
std::vector<DownloadRow> stageRows();

}  // namespace plimsa::ui::SelfCheck
