// Demo: the demo newsgroup (a split holiday archive with two PAR2-named files and four beach
// pictures) and a complete run of the core against the built-in news server with it, in a
// throw-away folder: door check, group list, subscription, headers, set list, download,
// byte-for-byte comparison, NZB export and a picture preview, reported as text lines with
// one verdict. Everything is deterministic apart from the current time, the folder's UUID
// and the server's port.
//
//   auto summary = co_await Demo::run();   // summary.lines.back() == "DEMO OK"
#pragma once

#include "core/base/concurrency/Task.h"
#include "core/db/SetRecords.h"
#include "core/engine/EngineConfig.h"
#include "core/net/door/DoorStatus.h"
#include "testsupport/SyntheticGroup.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plimsa::testsupport::Demo {

struct Summary {
  std::vector<std::string> lines;
  bool ok = true;
};

struct Scenario {
  std::shared_ptr<SyntheticGroup> group;
  // The exact bytes of all nine posted files (five holiday files, four pictures).
  std::map<std::string, Bytes> originals;
  // "beach1.png" to "beach4.png", in posting order.
  std::vector<std::string> pictureNames;
};

struct HolidayFile {
  std::string name;
  Bytes data;
};

// The three files of the holiday archive, sized so that their stored ZIP is exactly
// 630,000 bytes. Built once per process.
const std::vector<HolidayFile>& holidayFiles();

// The demo group with both sets posted; a new group on every call. `now` is whole seconds
// since 1970 and must be a present-day time.
Scenario scenario(std::int64_t now);

// The whole run. Throws the first error of a folder operation, the server start, the engine
// start or a throwing engine step (after stopping the server and removing the folder).
Task<Summary> run();

// What a test may change of a run: where its folder goes, the server's port, and the
// scenario it installs.
struct RunSeams {
  std::optional<std::filesystem::path> temporaryFolder;  // the system's when absent
  std::uint16_t port = 0;                                 // any free port
  std::function<Scenario(std::int64_t now)> scenario;     // Demo::scenario when absent
  FreeSpaceSource freeSpace;                              // the system's when absent
};
Task<Summary> run(RunSeams seams);

// The texts of single lines of the run.
// "ready(posting: true, text: \"...\")", "refused(code: 502, text: \"...\")", "failed(\"...\")".
std::string doorText(const DoorStatus& status);
// "set: <name> | <seen> of <expected> files | <percent> % | par2 yes | about <bytes> bytes".
std::string setLine(const SetRow& set);

// The poster of every demo post.
inline constexpr const char* poster = "sunny@demo.veldrian.invalid (Sunny Demo)";

}  // namespace plimsa::testsupport::Demo
