// Header refreshes through the engine: an engine over a fresh data folder, a made-up group
// of multi-part posts on the built-in news server, and small readers of what the refresh
// left in the library and in the group's archive.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/archive/store/ArchiveStore.h"
#include "core/db/Database.h"
#include "core/net/ArticleNumbers.h"
#include "core/refresh/library/FetchJobs.h"
#include "support/Eventually.h"
#include "testsupport/SyntheticStream.h"
#include "EngineKit.h"

namespace plimsa::test {

// The engine of a child process started by a kill test, over the built-in server at `port`.
inline EngineConfig childEngineConfig(const std::string& folder, int port) {
  EngineConfig c(folder);
  c.servers = {newsServer("main", port)};
  c.stopDrainSeconds = 0;
  c.retryDelays = {0.01, 0.01, 0.01};
  c.freeSpace = roomyDisk;
  return c;
}

class RefreshEngineTest : public EngineTest {
 public:
  static constexpr const char* kGroup = "alt.binaries.engine.refresh";

 protected:

  static testsupport::SyntheticStream stream(std::int64_t count, const std::string& name = kGroup) {
    testsupport::SyntheticStream s;
    s.name = name;
    s.count = count;
    s.partsPerFile = 10;
    s.filesPerSet = 5;
    s.startDate = 1700000000;
    return s;
  }

  // Settings that keep a small refresh quick and independent of the build machine's disk.
  EngineConfig refreshConfig(bool archives = false) {
    auto c = config({newsServer("main", news.port())});
    c.headersInArchives = archives;
    c.overviewWindow = 500;
    c.freeSpace = roomyDisk;
    return c;
  }

  // The group on the server and subscribed in the library.
  std::int64_t serve(const testsupport::SyntheticStream& s) {
    news.addGroup(s.group());
    const auto row = run(engine->addGroup(s.name, false));
    run(engine->setSubscribed(row.id, true));
    return row.id;
  }

  std::int64_t count(const std::string& sql) {
    return run(engine->db()->perform([sql](Database& d) { return d.intValue(sql); }));
  }

  std::vector<FetchJob> jobs() {
    return run(engine->db()->perform([](Database& d) {
      std::vector<FetchJob> all;
      Statement& s = d.prepared("SELECT id FROM fetch_jobs ORDER BY id");
      std::vector<std::int64_t> ids;
      while (s.step()) ids.push_back(s.columnInt(0));
      s.reset();
      for (const auto id : ids)
        if (auto job = fetchJob(d, id)) all.push_back(*job);
      return all;
    }));
  }

  // Every record of a refresh stream, in order, until it closes.
  std::vector<HeaderProgress> drain(AsyncQueue<HeaderProgress> queue) {
    std::vector<HeaderProgress> records;
    run([](AsyncQueue<HeaderProgress> q, std::vector<HeaderProgress>* out) -> Task<void> {
      while (auto p = co_await q.pop()) out->push_back(std::move(*p));
    }(queue, &records));
    return records;
  }

  // No range the server was asked for overlaps one of `covered` (stored before).
  void expectNoneAskedOf(const std::vector<ArticleRange>& covered) const {
    for (const auto& range : askedRanges()) {
      const auto dash = range.find('-');
      ASSERT_NE(dash, std::string::npos) << range;
      const std::int64_t lo = std::stoll(range.substr(0, dash)), hi = std::stoll(range.substr(dash + 1));
      for (const auto& r : covered) EXPECT_TRUE(hi < r.lo || lo > r.hi) << range << " was stored before";
    }
  }

  // The ranges the server was asked for with OVER/XOVER/XZVER, as "lo-hi".
  std::vector<std::string> askedRanges() const {
    std::vector<std::string> asked;
    for (const auto& line : news.commandLog()) {
      for (const char* verb : {"XZVER ", "XOVER ", "OVER "}) {
        if (line.rfind(verb, 0) == 0) asked.push_back(line.substr(std::string(verb).size()));
      }
    }
    return asked;
  }

  std::vector<std::string> groupCommands() const {
    std::vector<std::string> asked;
    for (const auto& line : news.commandLog())
      if (line.rfind("GROUP ", 0) == 0) asked.push_back(line);
    return asked;
  }

  // Rows stored in the group's archive, by number (each number once).
  std::int64_t archivedRows(std::int64_t group) {
    const auto row = run(engine->db()->perform([group](Database& d) { return d.archiveGroup(group); }));
    if (!row) return -1;
    ArchiveStore store(row->path, row->libraryID, group, true);
    std::int64_t n = store.intValue("SELECT coalesce(sum(rows), 0) FROM staging");
    for (const auto& block : store.blocks()) n += block.rows;
    return n;
  }
};

}  // namespace plimsa::test
