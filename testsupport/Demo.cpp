#include "testsupport/Demo.h"

#include "core/base/Clock.h"
#include "core/base/RandomUUID.h"
#include "core/base/Brand.h"
#include "core/base/text/Decimal.h"
#include "core/engine/Engine.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/Synthetic.h"
#include "testsupport/ZipFixtures.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace plimsa::testsupport::Demo {

namespace fs = std::filesystem;

namespace {

// Three pieces of 210,000 bytes make exactly 630,000. scenario() cuts three pieces and no more, so
// a larger archive would lose its tail unless both constants and the list of piece names change
// together.
constexpr std::size_t kArchiveBytes = 630000;
constexpr std::size_t kPieceBytes = 210000;

std::vector<HolidayFile> makeHolidayFiles() {
  const std::string readmeText = std::string("Made-up files for ") + Brand::appName + "'s demo mode.\n";
  const Bytes readme(readmeText.begin(), readmeText.end());
  const std::vector<std::string> names = {"holiday/day-one.mkv", "holiday/day-two.mkv", "holiday/readme.txt"};
  // What remains for the two videos. Overhead and readme length are computed from the real names
  // and text, so a renamed file or another app name still ends at the same total. An odd remainder
  // gives its extra byte to the second video: 101 would split into 50 and 51.
  const std::size_t e = kArchiveBytes - ZipFixtures::overhead(names) - readme.size();
  return {
      {names[0], Synthetic::bytes(e / 2, 100)},
      {names[1], Synthetic::bytes(e - e / 2, 101)},
      {names[2], readme},
  };
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Starts with a space because it is appended directly to the quoted name; part 2 of 5 gives " yEnc
// (2/5)".
std::string yEncCounter(std::int64_t part, std::int64_t parts) {
  return " yEnc (" + decimal(part) + "/" + decimal(parts) + ")";
}

const char* stateName(DownloadState state) {
  switch (state) {
    case DownloadState::queued: return "queued";
    case DownloadState::running: return "running";
    case DownloadState::paused: return "paused";
    case DownloadState::done: return "done";
    case DownloadState::doneDamaged: return "doneDamaged";
    case DownloadState::cancelled: return "cancelled";
    case DownloadState::waitingForDoor: return "waitingForDoor";
    case DownloadState::failed: return "failed";
  }
  // Reached only by a value outside the enumerators above. Leaving out a default label lets
  // compilers warn when a new state has no case.
  return "unknown";
}

const char* phaseName(HeaderProgress::Phase::Kind kind) {
  using Kind = HeaderProgress::Phase::Kind;
  switch (kind) {
    case Kind::failed: return "failed";
    case Kind::diskLow: return "diskLow";
    case Kind::waitingForNetwork: return "waitingForNetwork";
    case Kind::running: return "running";
    case Kind::finished: return "finished";
    case Kind::cancelled: return "cancelled";
    case Kind::capReached: return "capReached";
  }
  return "unknown";
}

// A phase in the plain form of a case: its name, and the values a case carries.
std::string phaseText(const HeaderProgress::Phase& phase) {
  using Kind = HeaderProgress::Phase::Kind;
  std::string text = phaseName(phase.kind);
  if (phase.kind == Kind::failed) text += "(\"" + phase.sentence + "\")";
  if (phase.kind == Kind::diskLow || phase.kind == Kind::waitingForNetwork) {
    text += "(" + decimal(phase.value) + ")";
  }
  return text;
}

// An absent result means the file could not be read, whereas an empty file gives empty Bytes.
std::optional<Bytes> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Stream buffer iterators skip no whitespace and binary mode translates no line ends; either
  // would spoil the byte comparison in run().
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// Only the text is lowered, so the word must already be lower case: "holiday" finds "Holiday set",
// but "Holiday" would find nothing. Bytes other than A to Z stay as they are.
bool containsCaseless(std::string text, std::string_view word) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text.find(word) != std::string::npos;
}

// The folder and the server of a run go whatever way the run ends.
struct RunScope {
  fs::path folder;
  FakeNNTPServer server;
  ~RunScope() {
    server.stop();
    // The overload with an error code does not throw for file system errors; an exception leaving
    // this destructor would terminate the program.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

}  // namespace

const std::vector<HolidayFile>& holidayFiles() {
  // Initialised on the first call, even when threads race for it, and kept until the process ends,
  // so callers may hold the reference.
  static const std::vector<HolidayFile> files = makeHolidayFiles();
  return files;
}

Scenario scenario(std::int64_t now) {
  Scenario result;
  result.group = std::make_shared<SyntheticGroup>(std::string(Brand::demoGroupStem) + ".demo", 5000000000);
  SyntheticGroup& group = *result.group;

  std::vector<ZipFixtures::Entry> entries;
  for (const auto& file : holidayFiles()) entries.push_back({file.name, file.data});
  const Bytes archive = ZipFixtures::stored(entries);
  const std::vector<std::string> names = {"holiday.zip.001", "holiday.zip.002", "holiday.zip.003", "holiday.par2",
                                          "holiday.vol00+01.par2"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    Bytes data;
    if (i < 3) {
      // With 630,000 bytes the third piece spans 420,000 to 630,000. The clamps keep both
      // iterators inside a shorter archive, where a late piece would come out short or empty.
      const std::size_t from = std::min(kPieceBytes * i, archive.size());
      const std::size_t to = std::min(kPieceBytes * (i + 1), archive.size());
      data.assign(archive.begin() + static_cast<std::ptrdiff_t>(from), archive.begin() + static_cast<std::ptrdiff_t>(to));
    } else {
      // Filler bytes that are PAR2 by name only. With i at 3 and 4 the second argument is 103 and
      // 104, apart from the 100 and 101 of the videos.
      data = Synthetic::bytes(40000, 100 + i);
    }
    // The name is the key by which run() finds the original again, so names must be unique across
    // both sets.
    result.originals[names[i]] = data;
    const std::string& name = names[i];
    group.addFile(name, data, 50000, poster, now - 7200 + 60 * static_cast<std::int64_t>(i), {}, std::nullopt, 1,
                  [&](std::int64_t part, std::int64_t parts) {
                    // The file counter is one-based: the first file's second part of five reads
                    // Holiday set [1/5] - "holiday.zip.001" yEnc (2/5).
                    return "Holiday set [" + decimal(i + 1) + "/" + decimal(names.size()) + "] - " +
                           quoted(name) + yEncCounter(part, parts);
                  });
  }

  for (int p = 1; p <= 4; ++p) {
    const std::string name = "beach" + decimal(p) + ".png";
    // The fourth picture is the odd one out, with its own generator, larger dimensions and a
    // larger size argument in addFile below.
    const Bytes png = p == 4 ? Synthetic::brightPNG(240, 180) : Synthetic::png(96, 64, static_cast<std::uint64_t>(200 + p));
    result.originals[name] = png;
    result.pictureNames.push_back(name);
    group.addFile(name, png, p == 4 ? 60000 : 8000, poster, now - 3600 + 30 * p, {}, std::nullopt, 1,
                  [&](std::int64_t part, std::int64_t parts) {
                    return "Beach pictures [" + decimal(p) + "/4] - " + quoted(name) + yEncCounter(part, parts);
                  });
  }
  return result;
}

std::string doorText(const DoorStatus& status) {
  const auto text = [](const std::string& value) { return "\"" + value + "\""; };
  switch (status.kind) {
    case DoorStatus::Kind::ready:
      return std::string("ready(posting: ") + (status.posting ? "true" : "false") + ", text: " + text(status.text) + ")";
    case DoorStatus::Kind::refused:
      return "refused(code: " + decimal(status.code) + ", text: " + text(status.text) + ")";
    case DoorStatus::Kind::failed: return "failed(" + text(status.text) + ")";
    case DoorStatus::Kind::notRunning: return "notRunning";
    case DoorStatus::Kind::busy: return "busy";
  }
  return "notRunning";
}

std::string setLine(const SetRow& set) {
  // Takes the larger number, so a missing or too small announced total never yields a line such as
  // "5 of 3 files".
  const std::int64_t expected = std::max(set.fileTotal, set.filesSeen);
  std::int64_t percent = 0;
  // Both divisors must be positive; otherwise the percentage stays 0.
  if (set.partsTotal >= 1 && expected >= 1) {
    // Multiplies the share of parts by the share of files, so files not yet seen lower the result.
    // 30 of 40 parts and 2 of 4 files give 0.75 * 0.5 = 0.375, cut to 37. The cap holds it at 100
    // when more parts are seen than announced.
    const double share = static_cast<double>(set.partsSeen) / static_cast<double>(set.partsTotal) *
                         static_cast<double>(set.filesSeen) / static_cast<double>(expected);
    percent = static_cast<std::int64_t>(100 * std::min(1.0, share));
  }
  // The size is shown 3 percent lower. Multiplying before the integer division keeps precision:
  // 150 gives 145, while dividing first would give 97.
  return "set: " + set.name + " | " + decimal(set.filesSeen) + " of " + decimal(expected) + " files | " +
         decimal(percent) + " % | par2 " + (set.par2Files > 0 ? "yes" : "no") + " | about " +
         decimal(set.bytes * 97 / 100) + " bytes";
}

Task<Summary> run() { co_return co_await run(RunSeams{}); }

// The seams are taken by value so that they live in the coroutine's frame across suspensions,
// whatever happens to the caller's object.
Task<Summary> run(RunSeams seams) {
  Summary summary;
  auto& lines = summary.lines;

  RunScope scope;
  // The UUID gives each run its own folder, so parallel runs do not share data and the cleanup
  // removes nothing else.
  scope.folder = seams.temporaryFolder.value_or(fs::temp_directory_path()) / ("plimsa-demo-" + randomUUID());
  fs::create_directories(scope.folder);
  // Must come before the engine is configured: with port 0 the real number is known only once the
  // server has started, and the configuration reads it from there.
  scope.server.start(std::nullopt, seams.port);

  const auto now =
      unixSeconds();
  const Scenario demo = seams.scenario ? seams.scenario(now) : scenario(now);
  demo.group->install(scope.server);

  EngineConfig config((scope.folder / "data").string());
  config.servers = {ServerConfig::direct("Stand-in News", "127.0.0.1", scope.server.port(), false, "", 4, "demo")};
  config.retryDelays = {0.1, 0.2, 0.4};
  config.freeSpace = std::move(seams.freeSpace);
  auto engine = Engine::make(std::move(config), std::make_shared<InMemoryCredentialStore>());

  lines.push_back("door: 127.0.0.1:" + decimal(scope.server.port()) + " (fake server, synthetic data)");
  lines.push_back("door check: " + doorText(co_await engine->doorCheck(true)));

  std::int64_t listed = 0;
  auto list = engine->refreshGroupList(std::nullopt);
  while (auto progress = co_await list.pop()) listed = progress->groups;
  lines.push_back("groups listed: " + decimal(listed));

  const auto found =
      co_await engine->searchGroups(std::string(Brand::demoGroupWord) + ".demo", GroupListSort::name, false, 200);
  if (found.empty()) {
    lines.push_back("FAIL: group not found");
    // Summary starts out with ok set to true, so each early exit has to clear it.
    summary.ok = false;
    // The engine ends its connections before it goes, on every way out.
    co_await engine->shutdown(false);
    co_return summary;
  }
  const GroupRow group = found.front();
  co_await engine->setSubscribed(group.id, true);

  const auto headers = co_await engine->refreshHeadersAndWait(group.id, RefreshMode::newest());
  lines.push_back("headers: " + phaseText(headers.phase) + ", " + decimal(headers.counts.lines) + " lines, " +
                  decimal(headers.counts.stored) + " segments, " + decimal(headers.counts.newFiles) +
                  " files, " + decimal(headers.counts.newSets) + " sets");

  const auto window = co_await engine->openSetWindow(group.id, SetQuery{});
  const auto sets = co_await engine->rows(window, 0, 50);
  for (const auto& set : sets) lines.push_back(setLine(set));

  // Returns an iterator to the first match, or the end. It points into sets, which stays unchanged
  // until the run ends, so holiday and beach remain valid across the awaits below.
  const auto named = [&](std::string_view word) {
    return std::find_if(sets.begin(), sets.end(), [word](const SetRow& s) { return containsCaseless(s.name, word); });
  };
  const auto holiday = named("holiday");
  const auto beach = named("beach");
  if (holiday == sets.end() || beach == sets.end()) {
    lines.push_back("FAIL: expected sets not found");
    summary.ok = false;
    // The engine ends its connections before it goes, on every way out.
    co_await engine->shutdown(false);
    co_return summary;
  }

  const auto download =
      co_await engine->enqueue({holiday->id}, {}, (scope.folder / "downloads").string(), true, PostOptions{});
  const DownloadRow row = co_await engine->waitForDownload(download);
  lines.push_back(std::string("download: ") + stateName(row.state) + ", " + decimal(row.filesDone) + " of " +
                  decimal(row.filesTotal) + " files, " + decimal(row.bytesDone) + " bytes");

  // Counts only files that have a final path, a known original and identical bytes. Anything else
  // is passed over without an error, which leaves the count short of the total and so fails the
  // verdict.
  std::int64_t exact = 0;
  for (const auto& file : co_await engine->downloadFiles(download)) {
    if (!file.finalPath) continue;
    const auto original = demo.originals.find(file.name);
    if (original == demo.originals.end()) continue;
    const auto data = readWhole(*file.finalPath);
    if (data && *data == original->second) ++exact;
  }
  lines.push_back("byte-exact files: " + decimal(exact) + " of " + decimal(row.filesTotal));

  const fs::path nzb = scope.folder / "holiday.nzb";
  co_await engine->exportNZB(holiday->id, nzb.string());
  // With the error code a missing file does not end the run; the line then shows 0 bytes.
  std::error_code sizeError;
  const auto nzbSize = fs::file_size(nzb, sizeError);
  lines.push_back("nzb: " + decimal(sizeError ? 0 : nzbSize) + " bytes");

  bool verdict = row.state == DownloadState::done && exact == row.filesTotal;
  const auto pictures = co_await engine->files(beach->id, 0, 500);
  if (!pictures.empty()) {
    const FileRow& first = pictures.front();
    const PreviewImage image = co_await engine->preview(first.id);
    const auto original = demo.originals.find(first.name);
    // The preview has to hand back the posted bytes themselves; a re-encoded picture would fail
    // even if it looked the same.
    const bool equal = original != demo.originals.end() && original->second == image.data;
    lines.push_back("preview: " + first.name + ", " + decimal(image.data.size()) + " bytes, " +
                    decimal(image.pixelWidth.value_or(0)) + "x" + decimal(image.pixelHeight.value_or(0)) +
                    ", equal to original: " + (equal ? "true" : "false"));
    verdict = verdict && equal;
  }

  co_await engine->closeSetWindow(window);
  co_await engine->shutdown(false);

  // Read after the engine's shutdown, so the counters cover its closing traffic too, and before
  // RunScope stops the server.
  const int early = scope.server.pipelineViolations();
  const int beforeGreeting = scope.server.bytesBeforeGreeting();
  lines.push_back("server saw " + decimal(scope.server.connectionCount()) + " connections, at most " +
                  decimal(scope.server.maxOpenConnections()) + " at once, " + decimal(early) +
                  " early commands, " + decimal(beforeGreeting) + " bytes before a greeting");
  // A perfect download is not enough: one command sent too early, or one byte before the greeting,
  // also fails the run.
  summary.ok = verdict && early == 0 && beforeGreeting == 0;
  lines.push_back(summary.ok ? "DEMO OK" : "DEMO FAILED");
  co_return summary;
}

}  // namespace plimsa::testsupport::Demo
